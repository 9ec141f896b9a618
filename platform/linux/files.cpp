/*
 * Answers two questions about a path through statvfs and stat, passing on a system failure as an
 * error.
 */
#include "platform/files.h"
#include "platform/system_error.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace yat::platform {
Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
    struct statvfs vfs{};
    if (::statvfs(path.c_str(), &vfs) != 0) return os_error(errno);
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Result<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    using namespace std::chrono;
    // Summed in nanoseconds first; the cast then drops whatever is finer than the clock's tick.
    auto since = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
    return system_clock::time_point(duration_cast<system_clock::duration>(since));
}

}  // namespace yat::platform
