// Processes on Win32: the Toolhelp snapshot for the list, OpenProcess and
// GetExitCodeProcess for liveness, QueryFullProcessImageNameW to tell which
// file a process runs, CreateProcessW for detached children.
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>

#include "common/text.h"
#include "common/windows_command_line.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {
namespace {

using win32::narrow;
using win32::widen;

// Closes a kernel handle at the end of its scope. Two values count as no handle, because
// OpenProcess reports failure with null and CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The full path of the file a process runs, or empty when the process cannot be opened or asked.
// The buffer starts at 260 characters and doubles while the call finds it too small; at 33280, the
// first size past 32768, it gives up.
std::wstring image_path(ProcessId pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // Size is both input and output: the room on entry, the length without the terminator on
        // success. It is set anew in each round because the buffer has grown.
        DWORD size = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return buffer.substr(0, size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The full path with the system's own case rules applied (CompareStringOrdinal ignoring case).
bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Makes a path absolute against the current directory. The first call returns the room needed with
// the terminator, the second the length without it: for "C:\a.exe" 9, then 8, so the resize drops
// the terminator. On failure the path comes back as given.
std::wstring full_path(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

}  // namespace

ProcessId current_process_id() { return GetCurrentProcessId(); }

bool process_alive(ProcessId pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to open
    DWORD code = 0;
    // A process object stays openable after its process has ended while someone holds a handle to
    // it, so opening it proves nothing and the exit code decides.
    return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

Result<std::vector<RunningProcess>> running_processes() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return os_error(GetLastError());
    std::vector<RunningProcess> out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        out.push_back({entry.th32ProcessID, narrow(entry.szExeFile)});
    return out;
}

// Filters the snapshot by file name first, which spares opening every process, then compares full
// paths. A process whose path cannot be read is left out.
Result<std::vector<ProcessId>> find_processes_of_executable(const std::filesystem::path& exe) {
    auto all = running_processes();
    if (!all) return all.failure();
    const std::wstring wanted = full_path(exe.wstring());
    const std::wstring wanted_name = std::filesystem::path(wanted).filename().wstring();
    std::vector<ProcessId> out;
    for (const auto& p : *all) {
        // Only processes of the same file name can run the same file.
        if (!ascii_iequals(p.name, narrow(wanted_name))) continue;
        const auto path = image_path(p.pid);
        if (!path.empty() && same_path(path, wanted)) out.push_back(p.pid);
    }
    return out;
}

// The snapshot holds file names with their extension, so the name has to carry it too.
Result<std::vector<ProcessId>> find_processes_named(std::string_view name) {
    auto all = running_processes();
    if (!all) return all.failure();
    std::vector<ProcessId> out;
    for (const auto& p : *all)
        if (ascii_iequals(p.name, name)) out.push_back(p.pid);
    return out;
}

Status start_detached(const ProcessSpec& desc) {
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring line = widen(windows_command_line(desc.program, desc.args));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring program = widen(desc.program);
    // A bare name is searched for by CreateProcessW itself (no application name).
    const wchar_t* application = desc.search_path ? nullptr : program.c_str();
    if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE,
                        desc.no_window ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &info))
        return os_error(GetLastError());
    // Closing both handles only lets go of the child, which runs on; nothing here waits for it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ok_status();
}

}  // namespace yat::platform
