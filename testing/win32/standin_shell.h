#pragma once
// The desktop stand-in (testing/win32/desktop_standin.cpp) run by a Windows
// test in one of its layouts until the end of the scope. The test is built
// with YAT_STANDIN_EXE, the stand-in's path.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/desktop_tree.h"
#include "testing/patience.h"
#include "testing/win32/standin_marks.h"

namespace yat::testkit {

class StandinShell {
public:
    explicit StandinShell(const std::wstring& layout) {
        std::wstring exe = L"Z:" + std::wstring(YAT_STANDIN_EXE, YAT_STANDIN_EXE + sizeof YAT_STANDIN_EXE - 1);
        for (auto& c : exe)
            if (c == L'/') c = L'\\';
        std::wstring command = L"\"" + exe + L"\" " + layout;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &process_) != 0;
        if (started_) CloseHandle(process_.hThread);
    }
    ~StandinShell() {
        if (!started_) return;
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 30000);
        CloseHandle(process_.hProcess);
        // Its windows go with it; the next test finds no Progman.
        wait_for([] { return FindWindowW(L"Progman", nullptr) == nullptr; });
    }
    StandinShell(const StandinShell&) = delete;
    StandinShell& operator=(const StandinShell&) = delete;

    // Its Progman, once the tree stands.
    HWND progman() const {
        HWND found = nullptr;
        wait_for([&] { return started_ && (found = FindWindowW(L"Progman", L"Program Manager")) != nullptr; });
        return found;
    }
    // Until the shell has made its layer behind the icons (it marks that on
    // Progman: a loaded machine can keep it past the sender's time-out) and
    // this process sees the layer in place, the next WorkerW after the icon
    // view's window: under wine another process's new Z order can show here
    // a moment after that process has made it.
    void wait_for_layer() const {
        const HWND shell = progman();
        wait_for([&] {
            if (!GetPropW(shell, kStandinLayerMadeProperty)) return false;
            if (HWND view = FindWindowExW(shell, nullptr, L"SHELLDLL_DefView", nullptr))
                return next_workerw(view) != nullptr;
            for (HWND w = next_workerw(GetTopWindow(nullptr), true); w; w = next_workerw(w))
                if (FindWindowExW(w, nullptr, L"SHELLDLL_DefView", nullptr)) return next_workerw(w) != nullptr;
            return false;
        });
    }
    // Asks for the layer, as the wallpapers do, and waits until it stands.
    void make_layer() const {
        SendMessageTimeoutW(progman(), yat::platform::desktop::kSpawnWorkerMessage, 0, 0, SMTO_NORMAL,
                            static_cast<UINT>(yat::testkit::patience.count()), nullptr);
        wait_for_layer();
    }
    static void wait_for(const std::function<bool()>& ready) {
        const auto end = std::chrono::steady_clock::now() + yat::testkit::patience;
        while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    // The first WorkerW after `from` among its siblings (from itself on
    // with `inclusive`), walked: wine's FindWindowExW finds nothing after a
    // window of another class.
    static HWND next_workerw(HWND from, bool inclusive = false) {
        for (HWND w = inclusive ? from : GetWindow(from, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT)) {
            wchar_t name[16] = {};
            GetClassNameW(w, name, 16);
            if (std::wstring_view(name) == L"WorkerW") return w;
        }
        return nullptr;
    }

    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

}  // namespace yat::testkit
