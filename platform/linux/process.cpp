#include "platform/process.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace yat::platform {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A close-on-exec pipe whose ends lie above the standard handles, so that the
// child's dup2 onto 1 and 2 always makes a fresh, inheritable descriptor.
Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
    Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
    for (Fd& end : ends) {
        if (end.fd > 2) continue;
        int moved = ::fcntl(end.fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return os_error(errno);
        end.reset();
        end.fd = moved;
    }
    return std::pair<Fd, Fd>(std::move(ends[0]), std::move(ends[1]));
}

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
    if (fd_ < 0) return make_error("pipe is closed");
    while (true) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_error(errno);
    }
}

namespace {

// Starts `desc` with `actions` applied in the child. Ignored signals and the
// calling thread's mask would pass to the child: start it with SIGPIPE at its
// default and nothing blocked, as a tool started from a shell would be.
Result<int> spawn_with(const ProcessSpec& desc, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    argv.reserve(desc.args.size() + 2);
    argv.push_back(const_cast<char*>(desc.program.c_str()));
    for (const std::string& a : desc.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return os_error(rc);
    sigset_t defaults;
    sigset_t mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    int rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (rc == 0) {
        rc = desc.search_path ? ::posix_spawnp(&pid, desc.program.c_str(), actions, &attr, argv.data(), environ)
                              : ::posix_spawn(&pid, desc.program.c_str(), actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_error(rc);
    return static_cast<int>(pid);
}

}  // namespace

Result<ChildProcess> spawn_process(const ProcessSpec& desc) {
    auto out = make_pipe();
    if (!out) return Error{out.error()};
    auto err = make_pipe();
    if (!err) return Error{err.error()};

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return os_error(rc);
    int rc = posix_spawn_file_actions_adddup2(&actions, out->second.fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err->second.fd, STDERR_FILENO);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return os_error(rc);
    }
    auto pid = spawn_with(desc, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!pid) return Error{pid.error()};

    // Only the child keeps the write ends; the readers see the end of the
    // pipe once the child (and whatever it started) is gone.
    ChildProcess child;
    child.pid = *pid;
    child.out = PipeReader(out->first.release());
    child.err = PipeReader(err->first.release());
    return child;
}

Result<int> start_program(const ProcessSpec& desc) { return spawn_with(desc, nullptr); }

Status start_detached(const ProcessSpec& desc) {
    auto pid = start_program(desc);
    if (!pid) return Error{pid.error()};
    try {
        std::thread([pid = *pid] { (void)wait_process(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until this process ends.
    }
    return ok_status();
}

Result<int> wait_process(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return os_error(errno);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return make_error("process ended in an unknown way");
}

Status kill_process(int pid) {
    if (pid <= 0) return make_error("no such process");
    if (::kill(pid, SIGKILL) != 0) return os_error(errno);
    return ok_status();
}

}  // namespace yat::platform
