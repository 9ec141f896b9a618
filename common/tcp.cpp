/*
 * Blocking-style IPv4 stream sockets with optional time limits, built on poll. Operations that
 * take a limit turn it into a deadline, wait for readiness through one shared helper and then make
 * the system call, retrying on interruption with the time that remains. Expired waits become one
 * common time-out error, and other system failures carry the text of their errno. Descriptors are
 * owned by a move-only style handle, so an early return closes a half-prepared socket.
 */
#include "common/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yat::tcp {

namespace {

Error sys_error(int err) { return Error{std::strerror(err)}; }

Result<sockaddr_in> to_sockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    if (inet_pton(AF_INET, a.ip.c_str(), &sa.sin_addr) != 1) return Error{"无效的 IPv4 地址"};
    return sa;
}

// Waits for `events` until `deadline`; returns 0 on ready, else an errno value.
int wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        int timeout = -1;
        // The largest time point stands for no deadline and leaves the timeout at -1, which makes
        // poll wait indefinitely.
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
            // The cast truncates, so a remainder below one whole unit already counts as expired.
            if (left <= 0) return ETIMEDOUT;
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, timeout);
        // Error and hang-up conditions also count as ready; the caller's next system call then
        // reports what happened.
        if (n > 0) return 0;
        if (n == 0) return ETIMEDOUT;
        // After a signal the loop computes the remaining time afresh, so interruptions do not
        // extend the wait.
        if (errno != EINTR) return errno;
    }
}

Error timed_out() { return Error{std::string(kTimedOut)}; }

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    // Without this test, assigning a socket to itself would close its own descriptor.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

Socket::~Socket() { close(); }

int Socket::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close harmless; otherwise the destructor could close an
    // unrelated descriptor that had since been given the same number.
    fd_ = -1;
}

Result<Socket> listen(const Address& address, int backlog, bool reuse_address) {
    auto sa = to_sockaddr(address);
    if (!sa) return Error{sa.error()};
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return sys_error(errno);
    if (reuse_address) {
        int one = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&*sa), sizeof(sockaddr_in)) != 0) {
        // errno is read while the result is being built, before the destructor of s runs close and
        // can change it.
        return sys_error(errno);
    }
    if (::listen(s.fd(), backlog) != 0) return sys_error(errno);
    return s;
}

// After listening on port 0 this gives the port the kernel picked, converted from network byte
// order.
Result<std::uint16_t> local_port(const Socket& socket) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return sys_error(errno);
    return static_cast<std::uint16_t>(ntohs(sa.sin_port));
}

Result<Socket> accept(const Socket& listener, Millis limit) {
    // A limit of zero or less waits without end. The deadline is set once, outside the loop, so
    // retries share it.
    auto deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
    while (true) {
        if (int err = wait_for(listener.fd(), POLLIN, deadline)) {
            return err == ETIMEDOUT ? timed_out() : sys_error(err);
        }
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        return sys_error(errno);
    }
}

Result<Socket> connect(const Address& address, Millis limit) {
    auto sa = to_sockaddr(address);
    if (!sa) return Error{sa.error()};
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return sys_error(errno);
    int rc = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&*sa), sizeof(sockaddr_in));
    if (rc != 0) {
        // A non-blocking connect normally reports EINPROGRESS, and an interrupted one carries on
        // in the background; both are finished by waiting for writability.
        if (errno != EINPROGRESS && errno != EINTR) return sys_error(errno);
        if (int err = wait_for(s.fd(), POLLOUT, Clock::now() + limit)) {
            return err == ETIMEDOUT ? timed_out() : sys_error(err);
        }
        // Writable only means the attempt has ended. SO_ERROR tells whether it succeeded, for
        // example zero or ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return sys_error(err);
    }
    // Non-blocking mode was needed only to bound the connect; later calls without a deadline rely
    // on the socket blocking.
    int flags = ::fcntl(s.fd(), F_GETFL);
    ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

Status set_read_timeout(const Socket& socket, Millis limit) {
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds. A zero limit turns the kernel time-out
    // off.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return sys_error(errno);
    return ok_status();
}

Status write_all(const Socket& socket, std::string_view bytes) {
    return write_all(socket, bytes, Clock::time_point::max());
}

Status write_all(const Socket& socket, std::string_view bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (deadline != Clock::time_point::max()) {
            if (int err = wait_for(socket.fd(), POLLOUT, deadline)) {
                return err == ETIMEDOUT ? timed_out() : sys_error(err);
            }
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal. Under
        // a deadline MSG_DONTWAIT keeps a large send from blocking past it, so partial sends are
        // normal and done tracks the progress.
        ssize_t n = ::send(socket.fd(), bytes.data() + done, bytes.size() - done,
                           MSG_NOSIGNAL | (deadline != Clock::time_point::max() ? MSG_DONTWAIT : 0));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return Error{"写入了零字节"};
        } else if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                      deadline != Clock::time_point::max())) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return timed_out();
        } else {
            return sys_error(errno);
        }
    }
    return ok_status();
}

Result<std::string> read_to_end(const Socket& socket, const ReadLimits& limits) {
    std::string out;
    char buf[65536];
    bool polled = limits.deadline != Clock::time_point::max() || limits.idle.count() > 0;
    while (out.size() < limits.max_bytes) {
        if (polled) {
            auto deadline = limits.deadline;
            // The idle limit restarts on each pass while the overall deadline stays fixed, and the
            // earlier one wins.
            if (limits.idle.count() > 0) deadline = std::min(deadline, Clock::now() + limits.idle);
            if (int err = wait_for(socket.fd(), POLLIN, deadline)) {
                return err == ETIMEDOUT ? timed_out() : sys_error(err);
            }
        }
        // With max_bytes at 70000 and 65536 bytes already read, the next call asks for at most
        // 4464. The loop condition keeps this above zero, so a zero result from recv means the
        // peer has finished sending.
        std::size_t want = std::min(sizeof buf, limits.max_bytes - out.size());
        ssize_t n = ::recv(socket.fd(), buf, want, polled ? MSG_DONTWAIT : 0);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno == EINTR || (polled && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return timed_out();  // the kernel receive time-out expired
        } else {
            return sys_error(errno);
        }
    }
    // Reaching max_bytes also ends here as a success, whereas any error drops the bytes gathered
    // so far.
    return out;
}

Result<std::string> read_to_end(const Socket& socket) { return read_to_end(socket, ReadLimits{}); }

Status shutdown_write(const Socket& socket) {
    // Closes only the sending half: the peer sees the end of the stream, and its reply can still
    // be read.
    if (::shutdown(socket.fd(), SHUT_WR) != 0) return sys_error(errno);
    return ok_status();
}

}  // namespace yat::tcp
