/*
 * Builds a mutex between processes from a lock file: create opens the file in the folder that
 * lock_folder picks and takes an flock on it without waiting. The open descriptor is the lock, so
 * the kernel releases it even when the process dies.
 */
#include "platform/named_mutex.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace yat::platform {
namespace {

Result<std::string> lock_folder() {
    for (const char* var : {"YAT_MUTEX_DIR", "XDG_RUNTIME_DIR"}) {
        const char* dir = std::getenv(var);
        // The first variable with a value wins; one set to an empty text counts as unset.
        if (dir && *dir) return std::string(dir);
    }
    // A folder of our own, so another user cannot take or block the name.
    std::string dir = "/tmp/yat-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    struct stat st{};
    // lstat, so a link under this name is not taken for the folder it points to.
    if (::lstat(dir.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return os_error(EACCES);
    return dir;
}

}  // namespace

Result<NamedMutex> NamedMutex::create(std::string_view name) {
    // The name becomes a single file name, so it must not hold a separator or a NUL.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        name == "." || name == "..")
        return os_error(EINVAL);
    auto folder = lock_folder();
    if (!folder) return Error{folder.error()};
    std::string path = *folder + "/" + std::string(name) + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        // Held elsewhere is a result, not an error: the object has no descriptor and the flag is
        // set.
        if (err == EWOULDBLOCK) return NamedMutex(-1, true);
        return os_error(err);
    }
    return NamedMutex(fd, false);
}

void NamedMutex::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace yat::platform
