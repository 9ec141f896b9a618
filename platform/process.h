#pragma once
// Child processes with their standard output and standard error on pipes.
// The program is started directly (never through a shell), each argument
// reaching it unchanged; standard input, working folder and environment are
// the parent's. Pipes are close-on-exec and only the child's own ends are
// inherited, so concurrent children never hold each other's pipes open.
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace yat::platform {

// The read end of a pipe; closed when dropped.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(int fd) : fd_(fd) {}
    PipeReader(PipeReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    // Up to `size` bytes; 0 at the end of the pipe.
    Result<std::size_t> read(char* buffer, std::size_t size);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int native() const { return fd_; }

private:
    int fd_ = -1;
};

struct ProcessSpec {
    std::string program;
    std::vector<std::string> args;  // after the program name
    // Start without a console window (a Windows creation flag; consoles do
    // not pop up for children here, so it changes nothing on this platform).
    bool no_window = false;
    // A program name without '/' is looked up in PATH (otherwise it is a
    // path relative to the working folder).
    bool search_path = false;
};

struct ChildProcess {
    int pid = -1;
    PipeReader out;
    PipeReader err;
};

// Errors read "<system message> (os error N)".
Result<ChildProcess> spawn_process(const ProcessSpec& desc);
// Waits without a limit and returns the exit code as a signed 32-bit value; a
// child ended by a signal gives 128 + the signal number, as shells report it.
Result<int> wait_process(int pid);
// Ends the child at once (it must still be waited for).
Status kill_process(int pid);

// Starts a program that shares this process's standard handles (no pipes)
// and returns its id; the caller waits for it with wait_process.
Result<int> start_program(const ProcessSpec& desc);
// Starts a program nobody waits for: it is collected in the background
// when it ends. For openers and other fire-and-forget helpers.
Status start_detached(const ProcessSpec& desc);

}  // namespace yat::platform
