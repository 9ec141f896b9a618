#include "platform/read_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace yat::platform {

namespace {

// Set once the kernel has shown it has no openat2 (before 5.6), or a filter
// forbids it: the calls are not tried again.
std::atomic<bool> no_openat2{false};

}  // namespace

Result<ReadFolder> ReadFolder::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{std::generic_category().message(errno)};
    return ReadFolder(File(fd));
}

ReadFolder::Opened ReadFolder::open_file(std::string_view relative, OpenOptions options) const {
    using Outcome = Opened::Outcome;
    if (no_openat2.load(std::memory_order_relaxed) || relative.empty() || !folder_.is_open()) return {};
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    if (options.no_follow) how.flags |= O_NOFOLLOW;
    if (options.no_wait) how.flags |= O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string name(relative);
    // A rename elsewhere racing the walk makes the kernel ask for a retry.
    for (int attempt = 0; attempt < 4; ++attempt) {
        long fd = ::syscall(SYS_openat2, static_cast<int>(folder_.native()), name.c_str(), &how, sizeof how);
        if (fd >= 0) return {Outcome::Opened, File(static_cast<std::intptr_t>(fd))};
        switch (errno) {
            case EINTR:
            case EAGAIN: continue;
            case ENOENT:
            case ENOTDIR: return {Outcome::Missing, {}};
            case ENOSYS:
            case E2BIG: no_openat2.store(true, std::memory_order_relaxed); return {};
            default: return {};
        }
    }
    return {};
}

}  // namespace yat::platform
