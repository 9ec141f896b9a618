/*
 * Names the calling thread for debuggers, finding the system call at run time so that the program
 * still starts where it does not exist; the thread then simply stays unnamed.
 */
#include <windows.h>

#include "platform/thread_name.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {

void name_current_thread(const std::string& name) {
    // Windows 10 1607 and later; mingw's headers do not declare it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
    if (!found) return;
    const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
    (void)set_description(GetCurrentThread(), win32::widen(name).c_str());
}

}  // namespace yat::platform
