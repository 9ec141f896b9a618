// Native dialogs: GetOpenFileNameW with multiple selection, the shell's
// folder browser and MessageBoxW. A dialog that fails counts as a cancel.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include "platform/dialogs.h"
#include "platform/window.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {
namespace {

using win32::narrow;
using win32::widen;

// Shows modal Win32 dialogs and turns their outcome into narrow strings or a status. Each call
// blocks until its dialog closes and keeps nothing for the next one. Without a choice the file
// picker gives an empty list and the folder picker an empty optional; the message box alone can
// report an error.
class Win32Dialogs : public Dialogs {
public:
    std::vector<std::string> pick_files(const std::string& title) override {
        // Room for 65536 units shared by the folder and all the names. The zero at the start means
        // no file name is filled in beforehand.
        std::wstring buffer(64 * 1024, L'\0');
        const std::wstring caption = widen(title);
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        ofn.lpstrTitle = caption.c_str();
        ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        if (!GetOpenFileNameW(&ofn)) return {};
        // One file: its full path. Several: the folder, then each name, NUL-separated.
        std::vector<std::wstring> parts;
        // An empty string ends the list. Folder C:\a with x.txt and y.txt gives three parts, and
        // so two paths: C:\a\x.txt and C:\a\y.txt.
        for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
        std::vector<std::string> paths;
        if (parts.size() == 1) {
            paths.push_back(narrow(parts[0]));
        } else {
            for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(narrow(parts[0] + L"\\" + parts[i]));
        }
        return paths;
    }

    std::optional<std::string> pick_folder(const std::string& title) override {
        const std::wstring caption = widen(title);
        BROWSEINFOW info{};
        info.lpszTitle = caption.c_str();
        // The new dialog style needs COM initialised on the calling thread beforehand.
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
        if (!chosen) return std::nullopt;
        wchar_t path[MAX_PATH] = {};
        const bool ok = SHGetPathFromIDListW(chosen, path);
        // The shell allocated the item list and the caller frees it, here before the check so that
        // both outcomes release it.
        CoTaskMemFree(chosen);
        if (!ok) return std::nullopt;
        return narrow(path);
    }

    Status message_box(const std::string& text, const std::string& caption, std::uintptr_t owner,
                       MessageBoxIcon icon) override {
        UINT type = MB_OK;
        switch (icon) {
            case MessageBoxIcon::None: break;
            case MessageBoxIcon::Information: type |= MB_ICONINFORMATION; break;
            case MessageBoxIcon::Warning: type |= MB_ICONWARNING; break;
            case MessageBoxIcon::Error: type |= MB_ICONERROR; break;
        }
        // MessageBoxW returns 0 only when it fails. An `owner` of 0 shows the box without an owner
        // window.
        if (MessageBoxW(reinterpret_cast<HWND>(owner), widen(text).c_str(), widen(caption).c_str(), type) == 0)
            return os_error(GetLastError());
        return ok_status();
    }
};

}  // namespace

Dialogs& desktop_dialogs() {
    static Win32Dialogs dialogs;
    return dialogs;
}

}  // namespace yat::platform
