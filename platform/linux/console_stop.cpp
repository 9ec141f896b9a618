/*
 * Turns SIGINT and SIGTERM into ordinary calls on a thread of their own. The signal handler writes
 * one byte into a pipe, and the detached watcher thread reads it and calls the current handler,
 * which may therefore lock and allocate. on_console_stop replaces that handler and starts the
 * watcher on first use; wait_console_stop installs one that records the first stop and wakes the
 * waiting caller.
 */
#include "platform/console_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace yat::platform {
namespace {

// The signal handler only writes one byte here; the watcher thread does the rest.
int g_stop_pipe_write = -1;

extern "C" void on_stop_signal(int sig) {
    // write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = sig == SIGINT ? 1 : 2;
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe_write, &byte, 1);
    errno = saved;
}

struct Watcher {
    std::mutex mutex;
    ConsoleStopHandler handler;
    bool started = false;
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // the watcher thread outlives static destruction
    return *w;
}

void watch(int read_fd) {
    while (true) {
        unsigned char byte = 0;
        ssize_t n = ::read(read_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        ConsoleStopHandler handler;
        {
            // Copied under the lock but called outside it, so a handler may itself call
            // on_console_stop without a deadlock.
            std::lock_guard lock(watcher().mutex);
            handler = watcher().handler;
        }
        if (handler) handler(byte == 1 ? ConsoleStop::Interrupt : ConsoleStop::Terminate);
    }
}

// Under watcher().mutex.
Status start_watching() {
    Watcher& w = watcher();
    if (w.started) return ok_status();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    try {
        std::thread(watch, fds[0]).detach();
    } catch (const std::system_error& e) {
        ::close(fds[0]);
        ::close(fds[1]);
        return make_error(e.what());
    }
    // Set before the signal handlers are installed, so the first signal already finds the pipe.
    g_stop_pipe_write = fds[1];
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    w.started = true;
    return ok_status();
}

}  // namespace

Status on_console_stop(ConsoleStopHandler handler) {
    std::lock_guard lock(watcher().mutex);
    watcher().handler = std::move(handler);
    return start_watching();
}

std::optional<ConsoleStop> wait_console_stop(std::optional<std::chrono::milliseconds> limit) {
    struct Arrived {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<ConsoleStop> stop;
    };
    // Shared with the installed handler, which stays in place after a time-out and may still run
    // once this function has returned.
    auto arrived = std::make_shared<Arrived>();
    Status watching = on_console_stop([arrived](ConsoleStop stop) {
        std::lock_guard lock(arrived->mutex);
        if (!arrived->stop) arrived->stop = stop;
        arrived->cv.notify_all();
    });
    if (!watching) return std::nullopt;
    std::unique_lock lock(arrived->mutex);
    if (limit) {
        arrived->cv.wait_for(lock, *limit, [&] { return arrived->stop.has_value(); });
    } else {
        arrived->cv.wait(lock, [&] { return arrived->stop.has_value(); });
    }
    return arrived->stop;
}

}  // namespace yat::platform
