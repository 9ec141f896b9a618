/*
 * Wraps a file descriptor in an owning File and adds helpers that read, write or query a file by
 * its path. A File closes its descriptor when it is destroyed or another is moved into it, and -1
 * marks one that holds nothing. Its reads and writes start again when a signal interrupts them.
 * The whole-file helpers and open_append check the path before opening and the descriptor
 * afterwards, so that they work on regular files only.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace yat::platform {
namespace {

// File's errors: the system's text alone.
Error plain_error(int err) { return Error{std::generic_category().message(err)}; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Inode numbers repeat from one volume to the next, so the device is part of the identity. Two
// hard links to one file compare equal.
FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the descriptor before release() could hand it
    // back.
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

File::~File() { close(); }

void File::close() {
    if (handle_ >= 0) ::close(fd_of(handle_));
    // Makes a second close harmless; the number may by then belong to another open file.
    handle_ = -1;
}

Result<File> File::open_read(const std::filesystem::path& path, OpenOptions options) {
    int flags = O_RDONLY | O_CLOEXEC;
    // Concerns the last name of the path only; links in the folders before it are still followed.
    if (options.no_follow) flags |= O_NOFOLLOW;
    if (options.no_wait) flags |= O_NONBLOCK;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return plain_error(errno);
    return File(fd);
}

Result<File> File::create(const std::filesystem::path& path) {
    // An existing file is emptied and keeps its permissions; 0644, less the umask, applies only to
    // a new one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return plain_error(errno);
    return File(fd);
}

namespace {

// Opens `path` for writing as a regular file only (created when missing):
// looked at before opening and again once open, as in read_file, and with
// O_NONBLOCK so a FIFO planted in between never waits for a reader. A
// folder gives EISDIR, anything else that is no regular file EINVAL.
int open_regular_for_writing(const std::filesystem::path& path, int flags, int& err) {
    // Gives 0 for a regular file, else the errno value to report.
    auto refusal = [](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        return 0;
    };
    struct stat st{};
    // ENOENT is the one failure that lets the open go ahead, since O_CREAT then makes the file.
    if (::stat(path.c_str(), &st) == 0) {
        if ((err = refusal(st))) return -1;
    } else if (errno != ENOENT) {
        err = errno;
        return -1;
    }
    // No O_TRUNC here: the caller empties the file after the second check. O_NOCTTY keeps a
    // terminal from becoming the controlling terminal of this process.
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    err = ::fstat(fd, &st) != 0 ? errno : refusal(st);
    if (err) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Result<File> File::open_append(const std::filesystem::path& path) {
    int err = 0;
    // With O_APPEND the kernel puts each write at the current end, even when another process has
    // lengthened the file.
    int fd = open_regular_for_writing(path, O_APPEND, err);
    if (fd < 0) return plain_error(err);
    return File(fd);
}

// May give fewer bytes than asked for; 0 for a non-zero size means the end of the file.
Result<std::size_t> File::read(char* buffer, std::size_t size) {
    while (true) {
        ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return plain_error(errno);
    }
}

// pread neither uses nor moves the file position, so it does not disturb read and seek on the same
// File.
Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    while (true) {
        ssize_t n = ::pread(fd_of(handle_), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return plain_error(errno);
    }
}

Status File::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_of(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return plain_error(errno);
        }
        // write may take only a part: of 10 bytes it takes 6, and the next pass offers the
        // remaining 4.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok_status();
}

Status File::seek(std::uint64_t offset) {
    if (::lseek(fd_of(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return plain_error(errno);
    return ok_status();
}

// Growing a file fills the new part with zero bytes. The file position does not move, even when it
// now lies past the end.
Status File::truncate(std::uint64_t size) {
    if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) return plain_error(errno);
    return ok_status();
}

void File::set_modified_time(std::int64_t seconds, std::int64_t nanoseconds) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    ::futimens(fd_of(handle_), times);
}

Result<std::uint64_t> File::size() const {
    struct stat st{};
    if (::fstat(fd_of(handle_), &st) != 0) return plain_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<bool> File::is_regular() const {
    struct stat st{};
    if (::fstat(fd_of(handle_), &st) != 0) return plain_error(errno);
    return S_ISREG(st.st_mode);
}

Result<FileMetadata> File::metadata() const {
    struct stat st{};
    if (::fstat(fd_of(handle_), &st) != 0) return os_error(errno);
    return FileMetadata{static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

Result<FileIdentity> File::identity() const {
    struct stat st{};
    if (::fstat(fd_of(handle_), &st) != 0) return plain_error(errno);
    return identity_of(st);
}

Result<std::filesystem::path> File::final_path() const {
    std::error_code ec;
    // The kernel keeps this link up to date, so it shows the present name even after a rename. For
    // a removed file it adds " (deleted)" to the text.
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_of(handle_)), ec);
    if (ec) return Error{ec.message()};
    return path;
}

Result<std::uint64_t> file_size(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return plain_error(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st{};
    // stat follows links, so a link and its target give the same identity, comparable with that of
    // an open File.
    if (::stat(path.c_str(), &st) != 0) return plain_error(errno);
    return identity_of(st);
}

Result<std::string> read_file(const std::filesystem::path& path, SystemError* why) {
    // Fills `why`, when the caller passed one, with the same error that the returned text
    // describes.
    auto fail = [why](int err) -> Error {
        SystemError e = system_error_of(static_cast<std::uint32_t>(err));
        if (why) *why = e;
        return make_error(e.coded_text());
    };
    auto refusal = [](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        if (static_cast<std::uint64_t>(st.st_size) > kWholeFileLimit) return EFBIG;
        return 0;
    };
    // Looked at before opening, so no device is opened; and again once open,
    // as the path may have been replaced in between. O_NONBLOCK: a FIFO
    // planted in between opens at once instead of waiting for a writer.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail(errno);
    if (int err = refusal(st)) return fail(err);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(errno);
    // Owns the descriptor from here on, so each return below closes it.
    File file(fd);
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (int err = refusal(st)) return fail(err);
    std::string text;
    // Only a hint: the loop reads to the real end, so a file that reports size 0, as those under
    // /proc do, is still read whole.
    text.reserve(static_cast<std::size_t>(st.st_size));
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        text.append(block, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (text.size() > kWholeFileLimit) return fail(EFBIG);
    }
    return text;
}

namespace {

// `flags` is 0 to replace the content or O_APPEND to add to it. The file is written in place, so
// after a failure midway it holds the bytes written so far.
Status write_whole(const std::filesystem::path& path, int flags, std::string_view bytes, SystemError* why) {
    auto fail = [why](int err) -> Error {
        SystemError e = system_error_of(static_cast<std::uint32_t>(err));
        if (why) *why = e;
        return make_error(e.coded_text());
    };
    int err = 0;
    int fd = open_regular_for_writing(path, flags, err);
    if (fd < 0) return fail(err);
    File file(fd);
    // Emptied only once it is known to be a regular file.
    if (!(flags & O_APPEND) && ::ftruncate(fd, 0) != 0) return fail(errno);
    if (auto written = file.write_all(bytes.data(), bytes.size()); !written) return fail(errno);
    return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why) {
    return write_whole(path, 0, bytes, why);
}

Status append_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why) {
    return write_whole(path, O_APPEND, bytes, why);
}

Status remove_file(const std::filesystem::path& path) {
    // Removes a link itself, not the file it leads to; a folder gives an error.
    if (::unlink(path.c_str()) != 0) return plain_error(errno);
    return ok_status();
}

}  // namespace yat::platform
