// Whole files and their removal through the wide Win32 calls, and files
// replaced durably (FlushFileBuffers, then MoveFileExW with write-through).
#include <windows.h>

#include <algorithm>

#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {
namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, SystemError* why) {
    auto fail = [why](DWORD code) -> Error {
        SystemError e = system_error_of(code);
        if (why) *why = e;
        return make_error(e.coded_text());
    };
    // A folder fails here (access denied); others may write or delete meanwhile.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(GetLastError());
    // A device (NUL, CON, COM1) or a pipe is no file to read whole.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_INVALID_PARAMETER);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail(GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) > kWholeFileLimit) return fail(ERROR_FILE_TOO_LARGE);
    std::string text;
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char block[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), block, sizeof block, &n, nullptr)) return fail(GetLastError());
        if (n == 0) break;
        text.append(block, n);
        // A file that grows while it is read is held to the same limit.
        if (text.size() > kWholeFileLimit) return fail(ERROR_FILE_TOO_LARGE);
    }
    return text;
}

namespace {

Status write_whole(const std::filesystem::path& path, bool append, std::string_view bytes, SystemError* why) {
    auto fail = [why](DWORD code) -> Error {
        SystemError e = system_error_of(code);
        if (why) *why = e;
        return make_error(e.coded_text());
    };
    // OPEN_ALWAYS, then emptied only once known to be a file on disk: a
    // device name (NUL, CON) or a pipe is refused untouched; a folder fails
    // to open.
    Handle file(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(GetLastError());
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ERROR_INVALID_PARAMETER);
    if (!append && !SetEndOfFile(file.get())) return fail(GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return fail(GetLastError());
        done += n;
    }
    return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why) {
    return write_whole(path, false, bytes, why);
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why) {
    return write_whole(path, true, bytes, why);
}

Status remove_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return os_error(GetLastError());
    return ok_status();
}

std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary, std::string_view bytes) {
    auto failed = [](ReplaceStep step, DWORD code) { return ReplaceFailure{step, system_error_of(code).coded_text()}; };
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return failed(ReplaceStep::Create, GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return failed(ReplaceStep::Write, GetLastError());
        done += n;
    }
    if (!FlushFileBuffers(file.get())) return failed(ReplaceStep::Sync, GetLastError());
    CloseHandle(file.release());
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(ReplaceStep::Commit, GetLastError());
    return std::nullopt;
}

}  // namespace yat::platform
