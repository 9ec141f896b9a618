#include "platform/durable_file.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace yat::platform {
namespace {

ReplaceFailure failed(ReplaceStep step, int err) {
    return ReplaceFailure{step, system_error_of(static_cast<std::uint32_t>(err)).coded_text()};
}

}  // namespace

std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary, std::string_view bytes) {
    // The temporary name is fixed and its folder may be writable by others:
    // a link or a FIFO planted there is removed, never written through or
    // waited on (one planted again meanwhile fails the open).
    struct stat st{};
    if (::lstat(temporary.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return failed(ReplaceStep::Create, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return failed(ReplaceStep::Write, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return failed(ReplaceStep::Sync, err);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(ReplaceStep::Commit, errno);
    // The rename itself reaches the disk with the folder's entry.
    std::filesystem::path folder = target.parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace yat::platform
