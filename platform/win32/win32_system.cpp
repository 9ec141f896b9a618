// What the programs ask of the system outside windows: the executable's
// path, file times, the single-instance mutex, the shell's opener, the
// clipboard, the mouse, the screen's pixels and the wallpaper setting.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/clipboard.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/opener.h"
#include "platform/pointer.h"
#include "platform/process_path.h"
#include "platform/screen.h"
#include "platform/wallpaper_setting.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {

using win32::narrow;
using win32::widen;

// GetModuleFileNameW cuts a path that does not fit and then returns the buffer's full size. A
// result below that size is therefore the whole path; otherwise the buffer doubles, 260 to 520 and
// so on, and the call is made again.
Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return os_error(GetLastError());
        if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return os_error(GetLastError());
    // 100-ns ticks since 1601-01-01.
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
    // Signed arithmetic keeps times before 1970 negative instead of wrapping. A tick count
    // 10000000 above the epoch value gives 1000000000 ns, one second after the start of 1970.
    const auto since = std::chrono::nanoseconds((static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpochTicks)) * 100);
    // The clock's own unit may be coarser than a nanosecond, hence the cast.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// The mutex handle is kept in the int the other backend keeps its file in:
// kernel handles carry 32 significant bits.
Result<NamedMutex> NamedMutex::create(std::string_view name) {
    // "Global\\" and "Local\\" name the namespace; the system judges the rest.
    if (name.empty() || name.find('\0') != std::string_view::npos) return os_error(ERROR_INVALID_NAME);
    // TRUE makes the creating thread the owner at once. The name goes over as a NUL-terminated
    // string, so one with a NUL inside, refused above, would have been cut short and named another
    // mutex.
    HANDLE h = CreateMutexW(nullptr, TRUE, widen(name).c_str());
    if (!h) return os_error(GetLastError());
    // An existing mutex still yields a valid handle, and only the last error tells the cases
    // apart, so it is read before any other call can change it. The handle is closed again so that
    // this process does not keep the other's mutex in being.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return NamedMutex(-1, true);
    }
    return NamedMutex(static_cast<int>(reinterpret_cast<std::intptr_t>(h)), false);
}

// Undoes create() by the reverse casts. A value of -1 means nothing is held, which makes a second
// close harmless and covers the object returned for an existing mutex. ReleaseMutex works only on
// the thread that owns the mutex.
void NamedMutex::close() {
    if (fd_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_));
    ReleaseMutex(h);
    CloseHandle(h);
    fd_ = -1;
}

namespace {

class ShellOpener : public Opener {
public:
    Status open(const std::string& target) override {
        // The returned handle is really a number: above 32 the target was opened, anything else is
        // an error code.
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteW(nullptr, L"open", widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // The last error is preferred, with the returned number used when no last error was set.
        if (result <= 32) return os_error(static_cast<std::uint32_t>(GetLastError() ? GetLastError() : result));
        return ok_status();
    }
};

class SystemClipboard : public Clipboard {
public:
    // Fills the memory before opening the clipboard, so that it is held open only briefly.
    // Ownership passes to the system only when SetClipboardData succeeds; the failure paths after
    // the allocation free the memory themselves.
    Status set_text(std::string_view utf8) override {
        const std::wstring text = widen(utf8);
        // Room for the terminator is included, which CF_UNICODETEXT requires: "ab" takes (2 + 1) *
        // 2 = 6 bytes.
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!memory) return os_error(GetLastError());
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!OpenClipboard(nullptr)) {
            // Read before GlobalFree, which could replace the code.
            const DWORD code = GetLastError();
            GlobalFree(memory);
            return os_error(code);
        }
        EmptyClipboard();
        if (!SetClipboardData(CF_UNICODETEXT, memory)) {
            const DWORD code = GetLastError();
            CloseClipboard();
            GlobalFree(memory);
            return os_error(code);
        }
        CloseClipboard();  // the clipboard owns the memory now
        return ok_status();
    }
};

class SystemPointer : public Pointer {
public:
    Point cursor_pos() override {
        // Zeroed, so a failed call reports 0, 0 instead of leftover stack values.
        POINT p{};
        GetCursorPos(&p);
        return {p.x, p.y};
    }
    void set_cursor_pos(Point p) override { SetCursorPos(p.x, p.y); }
    // The high bit says the button is down at this moment. This is the physical left button, even
    // when the user has swapped the two.
    bool left_button_down() override { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }
};

class SystemScreen : public Screen {
public:
    // The origin can be negative, when a monitor lies left of or above the primary one.
    ScreenArea virtual_screen() override {
        return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    }
    ScreenArea primary_screen() override { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
    // A point outside the screen gives CLR_INVALID, which is passed on as kInvalidColor.
    Colorref pixel(std::int32_t x, std::int32_t y) override {
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(nullptr, dc);
        return c == CLR_INVALID ? kInvalidColor : c;
    }
    // Copies the area into a 32-bit bitmap whose memory can be read directly, then converts pixel
    // by pixel. The result starts out as zeros, so a bitmap that cannot be made leaves a black
    // picture of the requested size.
    ScreenPixels capture(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
        ScreenPixels out{width, height, std::vector<Colorref>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0)};
        if (width <= 0 || height <= 0) return out;
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows top to bottom
        info.bmiHeader.biPlanes = 1;
        // With 4 bytes to a pixel the rows need no padding, so pixel i begins at byte i * 4 across
        // the whole picture.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
            // GDI may hold drawing calls back in a batch; the copy must be finished before the
            // bits are read.
            GdiFlush();
            // Each pixel lies as blue, green, red and an unused byte, while a COLORREF has red
            // lowest: bytes 10 20 30 00 in hex become 0x00102030.
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0; i < out.pixels.size(); ++i)
                out.pixels[i] = RGB(bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]);
            // A bitmap cannot be deleted while it is selected into a DC.
            SelectObject(memory, old);
            DeleteObject(bitmap);
        }
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return out;
    }
};

class SystemWallpaper : public WallpaperSetting {
public:
    std::optional<SystemError> set_desktop_wallpaper(const std::string& path) override {
        std::wstring wide = widen(path);
        // Cleared so that a failure that sets no code reports 0 and not the leftover of an earlier
        // call.
        SetLastError(0);
        // The flags store the setting in the user's profile and tell running programs of the
        // change.
        if (SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wide.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
            return std::nullopt;
        const DWORD code = GetLastError();
        return SystemError{code, system_error_of(code).text};
    }
};

}  // namespace

// Like the accessors below, returns one object built on the first call and shared by all callers;
// these classes have no fields, so there is no state to share.
Opener& desktop_opener() {
    static ShellOpener opener;
    return opener;
}
Clipboard& desktop_clipboard() {
    static SystemClipboard clipboard;
    return clipboard;
}
Pointer& desktop_pointer() {
    static SystemPointer pointer;
    return pointer;
}
Screen& desktop_screen() {
    static SystemScreen screen;
    return screen;
}
WallpaperSetting& native_wallpaper_setting() {
    static SystemWallpaper setting;
    return setting;
}

}  // namespace yat::platform
