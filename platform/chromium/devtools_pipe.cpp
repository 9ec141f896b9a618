/*
 * Runs the browser as a child process and exchanges NUL-terminated messages with it over two
 * pipes. start forks and execs the program, then a reader thread cuts the reply stream into
 * messages for a callback. send and stop share to_child_ under write_mutex_, where -1 means the
 * command pipe is closed. Once reaped_ is set, the pid is neither waited for nor signalled again,
 * since the system may reuse it.
 */
#include "platform/chromium/devtools_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace yat::platform::chromium {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Uses nothing but write, so the child may call it between fork and exec. An error ends it
// silently.
void write_all_raw(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The regular-file test matters because access with X_OK also succeeds on searchable directories.
bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// A non-empty YAT_CHROMIUM is final: if it is not executable the result is empty and PATH is not
// searched. An empty result means no browser was found.
std::string find_chromium() {
    if (const char* given = std::getenv("YAT_CHROMIUM"); given && *given) return is_executable(given) ? given : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b" (size 5), start goes 0, 3, 6: the last entry ends at 5, so start becomes 6 and
    // the loop stops.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/chromium";
            if (is_executable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return "";
}

Result<std::unique_ptr<DevToolsPipe>> DevToolsPipe::start(const PipeLaunch& launch, MessageHandler on_message,
                                                           ClosedHandler on_closed) {
    int commands[2];   // we write [1], the child reads [0] as fd 3
    int replies[2];    // the child writes [1] as fd 4, we read [0]
    // Close-on-exec keeps these ends out of other programs this process execs. The child's dup2
    // copies on 3 and 4 don't carry the flag, so they survive its execve.
    if (::pipe2(commands, O_CLOEXEC) != 0) return make_error(errno_text("pipe"));
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return make_error(errno_text("pipe"));
    }
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> words{launch.program};
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    // The pointers are taken only once words is complete, as further growth could move the
    // strings.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], replies[0], replies[1]}) ::close(fd);
        return make_error(errno_text("fork"));
    }
    if (pid == 0) {
        // The death signal follows the thread that forked: callers start the
        // browser from the event-loop thread, which lives as long as the program.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);  // its helpers form a group of their own, ended together
        // A blocked mask and ignored signals survive execve, so the browser would inherit both.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // fd 3 and 4 may be the pipes themselves: move them out of the way first.
        int in = ::fcntl(commands[0], F_DUPFD, 10);
        int out = ::fcntl(replies[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Nothing else of this process (listening sockets, lock files) goes along.
        if (::syscall(SYS_close_range, 5u, ~0u, 0u) != 0) {
            // Fallback where close_range fails. Either way the spare copies numbered 10 and up are
            // closed too.
            for (int fd = 5; fd < 4096; ++fd) ::close(fd);
        }
        ::execve(argv[0], argv.data(), environ);
        write_all_raw(2, "cannot start chromium\n", 22);
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // The child's ends are closed here first: with the reply write end still open in this process,
    // read_loop would never see end of file. From now on the object owns the pid and both
    // descriptors, so an early return cleans up through the destructor.
    std::unique_ptr<DevToolsPipe> pipe(new DevToolsPipe);
    pipe->pid_ = pid;
    pipe->to_child_ = commands[1];
    pipe->from_child_ = replies[0];
    DevToolsPipe* self = pipe.get();
    try {
        pipe->reader_ = std::thread([self, on_message = std::move(on_message), on_closed = std::move(on_closed)]() mutable {
            self->read_loop(std::move(on_message), std::move(on_closed));
        });
    } catch (const std::system_error& e) {
        // The user's thread limit: the pipe's end stops the browser again.
        return make_error(std::string("cannot start the pipe's reader thread: ") + e.what());
    }
    return pipe;
}

// Runs on the reader thread, and so do both callbacks. End of file or a read error leads to
// on_closed; an unterminated last message is dropped.
void DevToolsPipe::read_loop(MessageHandler on_message, ClosedHandler on_closed) {
    std::string buffer;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(from_child_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Only new bytes are searched. With "ab" buffered and "c\0d" arriving, the search starts
        // at 2, delivers "abc" and keeps "d".
        size_t scanned = buffer.size();
        buffer.append(chunk, static_cast<size_t>(n));
        size_t begin = 0;
        for (size_t nul = buffer.find('\0', scanned); nul != std::string::npos; nul = buffer.find('\0', begin)) {
            on_message(buffer.substr(begin, nul - begin));
            begin = nul + 1;
        }
        buffer.erase(0, begin);
    }
    on_closed();
}

bool DevToolsPipe::send(const std::string& message) {
    // Held for the whole message, so that partial writes from two threads cannot interleave.
    std::lock_guard lock(write_mutex_);
    if (to_child_ < 0) return false;
    std::string framed = message;
    framed.push_back('\0');
    const char* data = framed.data();
    size_t size = framed.size();
    while (size > 0) {
        ssize_t n = ::write(to_child_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the browser is gone (SIGPIPE is ignored by the programs)
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Never blocks. ECHILD counts as exited, because there is no child left to collect.
bool DevToolsPipe::exited() {
    if (reaped_ || pid_ <= 0) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        ::kill(-pid_, SIGKILL);  // its helpers go too
        reaped_ = true;
    }
    return reaped_;
}

// Closing the command pipe tells the browser to quit. It is then polled every 10 ms until grace_ms
// has passed; with 0 it gets a single check before SIGKILL.
void DevToolsPipe::stop(int grace_ms) {
    {
        std::lock_guard lock(write_mutex_);
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }
    if (pid_ <= 0 || reaped_) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) break;
        // The pid is signalled as well as the group, because the child may not have reached
        // setpgid yet.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    // Helpers left in the browser's group (renderers, zygotes) go with it.
    ::kill(-pid_, SIGKILL);
    reaped_ = true;
}

DevToolsPipe::~DevToolsPipe() {
    // Must precede the join: the browser's death closes its reply end, which wakes the reader from
    // its blocking read.
    stop(0);
    if (reader_.joinable()) {
        // A thread cannot join itself, which would be the case if a callback destroyed the pipe.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    if (from_child_ >= 0) ::close(from_child_);
}

}  // namespace yat::platform::chromium
