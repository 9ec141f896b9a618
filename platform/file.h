#pragma once
// An open file of the file system, closed when dropped (a descriptor here,
// a HANDLE on Windows). Errors carry the system's text for the failure
// ("No such file or directory"), without a code: callers put the path and
// what they were doing in front.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/system_error.h"

namespace yat::platform {

struct OpenOptions {
    // A link as the final component is refused instead of followed.
    bool no_follow = false;
    // Opening never waits (a FIFO planted where a file was expected).
    bool no_wait = false;
};

// What identifies a file on its volume: equal for two paths to one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Size and kind of an open file, read in one look.
struct FileMetadata {
    std::uint64_t size = 0;
    bool regular = false;
};

class File {
public:
    File() = default;
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static Result<File> open_read(const std::filesystem::path& path, OpenOptions options = {});
    // Created, or emptied when it exists; readable by everyone, writable by the owner.
    static Result<File> create(const std::filesystem::path& path);
    // Created when missing; every write goes to the end, so what one
    // write_all call adds is not mixed with other processes' lines. Only a
    // regular file is opened, at once (a planted FIFO is refused).
    static Result<File> open_append(const std::filesystem::path& path);

    // Up to `size` bytes from the current position; 0 at the end.
    Result<std::size_t> read(char* buffer, std::size_t size);
    // Up to `size` bytes at `offset`, the position unchanged; 0 at the end.
    Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
    Status write_all(const char* data, std::size_t size);
    Status seek(std::uint64_t offset);
    Status truncate(std::uint64_t size);
    // Best effort: the access time stays as it is.
    void set_modified_time(std::int64_t seconds, std::int64_t nanoseconds);

    Result<std::uint64_t> size() const;
    Result<bool> is_regular() const;
    Result<FileMetadata> metadata() const;
    Result<FileIdentity> identity() const;
    // Where the open file lies now (links resolved), whatever happened to the
    // path it was opened by since.
    Result<std::filesystem::path> final_path() const;

    bool is_open() const { return handle_ >= 0; }
    void close();

    // For backends: the native handle, owned from now on.
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t native() const { return handle_; }
    std::intptr_t release() {
        std::intptr_t h = handle_;
        handle_ = -1;
        return h;
    }

private:
    std::intptr_t handle_ = -1;
};

// The size in the metadata of what `path` names, links followed (a folder too).
Result<std::uint64_t> file_size(const std::filesystem::path& path);

// The identity of the file `path` names, links followed.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace yat::platform

namespace yat::platform {

// The most a whole-file read takes: the files read whole (configurations,
// lists, small records) are far smaller, and a planted link to /dev/zero or
// a sparse file must not grow the program without end.
inline constexpr std::uint64_t kWholeFileLimit = 16 * 1024 * 1024;

// The whole content of a regular file (links followed) of at most
// kWholeFileLimit bytes. Anything else fails at once, without waiting for a
// writer or reading on: a folder (EISDIR here), a FIFO, device or socket
// (EINVAL), a larger file (EFBIG). Unlike File's, these errors carry the
// code too: "<system message> (os error N)"; `why` gets both parts.
Result<std::string> read_file(const std::filesystem::path& path, SystemError* why = nullptr);

// Replaces the whole content of the regular file `path` names (links
// followed), creating it when missing. Anything else fails at once, without
// waiting for a reader: a folder (EISDIR here), a FIFO, device or socket
// (EINVAL). Errors as read_file's.
Status write_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why = nullptr);
// The same, adding `bytes` at the end (one write: lines of other processes
// are not mixed in).
Status append_file(const std::filesystem::path& path, std::string_view bytes, SystemError* why = nullptr);

// Removes the file (or link) `path` names; a folder is not removed.
Status remove_file(const std::filesystem::path& path);

}  // namespace yat::platform
