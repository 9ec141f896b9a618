#pragma once
// The desktop stand-in (testing/win32/desktop_standin.cpp) run by a Windows
// test in one of its layouts until the end of the scope. The test is built
// with YAT_STANDIN_EXE, the stand-in's path.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "testing/patience.h"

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
    static void wait_for(const std::function<bool()>& ready) {
        const auto end = std::chrono::steady_clock::now() + yat::testkit::patience;
        while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

}  // namespace yat::testkit
