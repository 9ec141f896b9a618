/*
 * Blocking and time-limited TCP over IPv4. listen, accept and connect hand out owning Socket
 * objects, while the read and write functions only borrow one. Where a read or write has a limit,
 * wait_for polls for readiness and the transfer itself does not block, so a readiness that has
 * vanished leads back to the wait. The read and write loops repeat an interrupted call, and they
 * report a time-out apart from other failures.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace yat::net {

namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.native()); }

Error sys_error(int err) {
    // A refused connection says that nobody listens there (any more).
    return make_error(std::strerror(err), err == ECONNREFUSED ? ErrorKind::Refused : ErrorKind::Other);
}

Result<sockaddr_in> to_sockaddr(const Address& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a.port);
    // Takes a dotted IPv4 address only; host names are not looked up.
    if (inet_pton(AF_INET, a.ip.c_str(), &sa.sin_addr) != 1) return make_error("invalid IPv4 address", ErrorKind::Invalid);
    return sa;
}

// Waits for `events` until `deadline`; returns 0 on ready, else an errno value.
int wait_for(int fd, short events, Clock::time_point deadline) {
    while (true) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            // Rounded up: with 0.4 ms left this gives 1, where rounding down would give 0 and
            // report the time-out too early.
            auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
            if (left <= 0) return ETIMEDOUT;
            // poll takes its time-out as an int, so a far deadline is cut to 1 << 30 ms, about 12
            // days.
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, timeout);
        // Also reached on a hang-up or socket error; the caller's next call on the socket then
        // brings it out.
        if (n > 0) return 0;
        if (n == 0) return ETIMEDOUT;
        // After a signal the loop works out the time left anew, so interruptions do not lengthen
        // the wait.
        if (errno != EINTR) return errno;
    }
}

Clock::time_point deadline_after(Millis limit) {
    // A limit of zero or less means no limit, which wait_for recognises by time_point::max().
    return limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();
}

Error timed_out() { return make_error(std::string(kTimedOut), ErrorKind::Timeout); }

// Waits until the peer can take more data: false when it takes nothing for `stall`.
bool wait_writable(int fd, Millis stall) { return wait_for(fd, POLLOUT, deadline_after(stall)) == 0; }

// After a failed send: nothing to try again, else the error to report.
std::optional<Error> send_failure(int fd, Millis stall) {
    // Read first, since the wait below may change it; callers must therefore come here straight
    // after the failed send.
    const int err = errno;
    if (err == EINTR) return std::nullopt;
    if (err == EAGAIN || err == EWOULDBLOCK) {
        if (wait_writable(fd, stall)) return std::nullopt;
        return timed_out();
    }
    return sys_error(err);
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
    // Without this check a self-move would close the socket it is meant to keep.
    if (this != &o) {
        close();
        native_ = o.release();
    }
    return *this;
}

Socket::~Socket() { close(); }

// The caller takes over closing the descriptor; this object is left empty.
Socket::Native Socket::release() {
    Native n = native_;
    native_ = -1;
    return n;
}

void Socket::close() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
}

Result<Socket> listen(const Address& address, int backlog, bool reuse_address) {
    auto sa = to_sockaddr(address);
    if (!sa) return Error{sa.error()};
    Socket s = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return sys_error(errno);
    if (reuse_address) {
        // Lets a restarted server bind its port while old connections on it are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(fd_of(s), reinterpret_cast<const sockaddr*>(&*sa), sizeof(sockaddr_in)) != 0) {
        return sys_error(errno);
    }
    if (::listen(fd_of(s), backlog) != 0) return sys_error(errno);
    return s;
}

// After listen with port 0 this tells which port the system chose.
Result<std::uint16_t> local_port(const Socket& socket) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return sys_error(errno);
    return static_cast<std::uint16_t>(ntohs(sa.sin_port));
}

Result<Socket> accept(const Socket& listener, Millis limit, Address* peer) {
    // One deadline for all tries, so a connection that breaks off before it is accepted does not
    // start the limit again.
    auto deadline = deadline_after(limit);
    while (true) {
        // Without a limit the accept waits itself: a wait in poll would wake
        // every thread waiting on the listener for each connection.
        if (limit.count() > 0) {
            if (int err = wait_for(fd_of(listener), POLLIN, deadline)) {
                return err == ETIMEDOUT ? timed_out() : sys_error(err);
            }
        }
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        int fd = ::accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A peer that is not IPv4 is given as an empty address with port 0.
            if (peer) {
                *peer = Address{"", 0};
                if (from.ss_family == AF_INET) {
                    const auto& in = reinterpret_cast<const sockaddr_in&>(from);
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
                    *peer = Address{text, ntohs(in.sin_port)};
                }
            }
            return Socket::adopt(fd);
        }
        // ECONNABORTED and EPROTO concern one connection that went away in the queue; the listener
        // itself is still good.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
        return sys_error(errno);
    }
}

// True means that a read would not wait, which also holds at the end of the stream or after a
// socket error.
bool wait_readable(const Socket& socket, Clock::time_point deadline) {
    // A deadline already past still looks once.
    if (Clock::now() >= deadline) {
        pollfd p{fd_of(socket), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    return wait_for(fd_of(socket), POLLIN, deadline) == 0;
}

Result<Socket> connect(const Address& address, Millis limit) {
    auto sa = to_sockaddr(address);
    if (!sa) return Error{sa.error()};
    // Non-blocking, so that connect returns at once and the wait for its outcome can be limited.
    Socket s = Socket::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return sys_error(errno);
    int rc = ::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&*sa), sizeof(sockaddr_in));
    if (rc != 0) {
        // In both cases the attempt goes on in the background, so it is waited for and connect is
        // not called again.
        if (errno != EINPROGRESS && errno != EINTR) return sys_error(errno);
        // The limit is not passed through deadline_after: while the attempt is still under way,
        // zero gives a time-out at once, not an endless wait.
        if (int err = wait_for(fd_of(s), POLLOUT, Clock::now() + limit)) {
            return err == ETIMEDOUT ? timed_out() : sys_error(err);
        }
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return sys_error(err);
    }
    // Back to blocking, which the calls without a deadline and the kernel time-outs of set_timeout
    // count on.
    int flags = ::fcntl(fd_of(s), F_GETFL);
    ::fcntl(fd_of(s), F_SETFL, flags & ~O_NONBLOCK);
    return s;
}

namespace {
Status set_timeout(const Socket& socket, int option, Millis limit) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs. A limit of 0 switches the kernel's time-out off.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    if (::setsockopt(fd_of(socket), SOL_SOCKET, option, &tv, sizeof tv) != 0) return sys_error(errno);
    return ok_status();
}
}  // namespace

Status set_read_timeout(const Socket& socket, Millis limit) { return set_timeout(socket, SO_RCVTIMEO, limit); }
Status set_write_timeout(const Socket& socket, Millis limit) { return set_timeout(socket, SO_SNDTIMEO, limit); }

Status write_all(const Socket& socket, std::string_view bytes) {
    return write_all(socket, bytes, Clock::time_point::max());
}

Status write_all(const Socket& socket, std::string_view bytes, Clock::time_point deadline) {
    const int fd = fd_of(socket);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (deadline != Clock::time_point::max()) {
            if (int err = wait_for(fd, POLLOUT, deadline)) {
                return err == ETIMEDOUT ? timed_out() : sys_error(err);
            }
        }
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. With a deadline, MSG_DONTWAIT makes send take only what fits, so the
        // waiting stays in wait_for.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done,
                           MSG_NOSIGNAL | (deadline != Clock::time_point::max() ? MSG_DONTWAIT : 0));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return make_error("wrote zero bytes", ErrorKind::Io);
        } else if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                      deadline != Clock::time_point::max())) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Without a deadline the socket blocks, so this is the limit of set_write_timeout
            // running out.
            return timed_out();
        } else {
            return sys_error(errno);
        }
    }
    return ok_status();
}

// `stall` limits each wait, not the whole transfer: a slow peer may take far longer as long as it
// keeps taking data.
Status write_parts(const Socket& socket, std::span<const std::string_view> pieces, Millis stall) {
    const int fd = fd_of(socket);
    std::vector<iovec> parts;
    // Empty pieces are left out, because a message made only of them would send 0 bytes and be
    // taken for a failure below.
    for (auto p : pieces)
        if (!p.empty()) parts.push_back({const_cast<char*>(p.data()), p.size()});
    std::size_t i = 0;
    while (i < parts.size()) {
        msghdr msg{};
        msg.msg_iov = &parts[i];
        // At most IOV_MAX pieces per call; the loop sends the rest.
        msg.msg_iovlen = std::min<std::size_t>(parts.size() - i, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (auto failed = send_failure(fd, stall)) return *failed;
            continue;
        }
        if (n == 0) return make_error("wrote zero bytes", ErrorKind::Io);
        auto left = static_cast<std::size_t>(n);
        // Skips the pieces sent whole, then shortens the one cut in the middle. With pieces of 10,
        // 20 and 30 bytes and 15 sent, i moves to 1 and left is 5, so the second piece goes on at
        // its byte 5 with 15 to go.
        while (i < parts.size() && left >= parts[i].iov_len) {
            left -= parts[i].iov_len;
            ++i;
        }
        if (i < parts.size()) {
            parts[i].iov_base = static_cast<char*>(parts[i].iov_base) + left;
            parts[i].iov_len -= left;
        }
    }
    return ok_status();
}

Result<std::string> read_to_end(const Socket& socket, const ReadLimits& limits) {
    const int fd = fd_of(socket);
    std::string out;
    char buf[65536];
    bool polled = limits.deadline != Clock::time_point::max() || limits.idle.count() > 0;
    // Reaching max_bytes ends the read as a success, so a result of exactly that length may have
    // been cut short.
    while (out.size() < limits.max_bytes) {
        if (polled) {
            auto deadline = limits.deadline;
            // The idle limit starts again on each pass, while the overall deadline stays fixed;
            // the earlier one counts.
            if (limits.idle.count() > 0) deadline = std::min(deadline, Clock::now() + limits.idle);
            if (int err = wait_for(fd, POLLIN, deadline)) {
                return err == ETIMEDOUT ? timed_out() : sys_error(err);
            }
        }
        std::size_t want = std::min(sizeof buf, limits.max_bytes - out.size());
        ssize_t n = ::recv(fd, buf, want, polled ? MSG_DONTWAIT : 0);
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
    return out;
}

Result<std::string> read_to_end(const Socket& socket) { return read_to_end(socket, ReadLimits{}); }

ReadSome read_some(const Socket& socket, std::span<char> into, Clock::time_point deadline) {
    const int fd = fd_of(socket);
    // What has already arrived is taken at once; the wait (one more call)
    // comes only when nothing is there yet.
    bool wait = deadline != Clock::time_point::max() && Clock::now() >= deadline;
    while (true) {
        // With a deadline already past, `wait` starts out true and the time-out is reported
        // without a read.
        if (wait) {
            if (int err = wait_for(fd, POLLIN, deadline)) {
                if (err == ETIMEDOUT) return {ReadSome::Kind::TimedOut, 0, std::string(kTimedOut)};
                return {ReadSome::Kind::Failed, 0, std::strerror(err)};
            }
        }
        wait = true;
        // `into` needs room for at least one byte: for an empty span recv may return 0, which
        // would pass for the end of the stream.
        ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) return {ReadSome::Kind::Data, static_cast<std::size_t>(n), {}};
        if (n == 0 || errno == ESHUTDOWN) return {ReadSome::Kind::End, 0, {}};
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return {ReadSome::Kind::Failed, 0, std::strerror(errno)};
    }
}

// Closes one direction only: the peer sees the end of the data, and its answer can still be read.
Status shutdown_write(const Socket& socket) {
    if (::shutdown(fd_of(socket), SHUT_WR) != 0) return sys_error(errno);
    return ok_status();
}

// Also wakes a thread blocked on this socket, and the descriptor stays reserved until its owner
// closes it.
void shutdown_both(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

// Closing a TCP socket with unread input sends a reset, which can cost the peer the last answer.
// So the input is read off first, within `limit` and `wait`. The socket is taken by value, so its
// destructor closes it on each return.
void close_after_draining(Socket socket, std::size_t limit, Millis wait) {
    const int fd = fd_of(socket);
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return;
    ::shutdown(fd, SHUT_WR);
    // One deadline for the whole drain, so a peer that keeps sending cannot hold the caller longer
    // than about `wait`.
    const auto until = Clock::now() + wait;
    char sink[4096];
    std::size_t drained = 0;
    // Checked between blocks, so up to 4095 bytes beyond the limit may be read.
    while (drained < limit) {
        if (wait_for(fd, POLLIN, until) != 0) break;
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

namespace {

// sendfile has no MSG_NOSIGNAL: while it runs, SIGPIPE is held back for this
// thread, and one that it raised is taken away before the mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE that was pending before belongs to someone else and must not be taken away by
        // the destructor.
        already_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeHeld() {
        if (raised_ && !already_pending_) {
            const timespec none{0, 0};
            // The zero time-out takes the signal if it is there and does not wait for one.
            while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;
    // To be called when a send has failed with EPIPE; without it the destructor leaves pending
    // signals alone.
    void raised() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool already_pending_ = false;
    bool raised_ = false;
};

}  // namespace

Status send_file(const Socket& socket, std::string_view head, const platform::File& file, std::uint64_t size_bytes,
                 Millis stall) {
    const int fd = fd_of(socket);
    // Non-blocking from here on: every wait goes through the stall limit.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A bigger send buffer lets each sendfile call move more at once.
    int send_buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    // The head waits for the file's first bytes (MSG_MORE): they leave together.
    const int more = size_bytes > 0 ? MSG_MORE : 0;
    // For an empty file the head goes without MSG_MORE, as no further bytes would come to push it
    // out.
    for (std::string_view left = head; !left.empty();) {
        ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT | more);
        if (n < 0) {
            if (auto failed = send_failure(fd, stall)) return *failed;
            continue;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    const off_t size = static_cast<off_t>(size_bytes);
    off_t offset = 0;
    // Needed only from here on, since the head was sent with MSG_NOSIGNAL.
    SigpipeHeld held;
    while (offset < size) {
        // sendfile advances `offset` itself, which drives the loop. The file is read from its
        // start, and its own position neither matters nor moves.
        ssize_t n = ::sendfile(fd, static_cast<int>(file.native()), &offset, static_cast<std::size_t>(size - offset));
        if (n < 0) {
            // Noted before send_failure, which returns the error and so ends the lifetime of
            // `held`.
            if (errno == EPIPE) held.raised();
            if (auto failed = send_failure(fd, stall)) return *failed;
            continue;
        }
        // The end of the file came before size_bytes had been sent; without this check the loop
        // would never finish.
        if (n == 0) return make_error("the file shrank while it was sent", ErrorKind::Io);
    }
    return ok_status();
}

// Opens a socket only when the given address is a loopback one, and the caller must close it. -1
// stands both for a refused address and for a failed socket call.
Socket::Native open_socket_if_loopback(int family, int type, int protocol, const void* address,
                                        unsigned length) {
    bool loopback = false;
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        // Copied out, because the caller's bytes need not be aligned for a sockaddr; the length
        // was checked first.
        std::memcpy(&in, address, sizeof in);
        loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        // Holds for ::1 alone; an IPv4 loopback address mapped into IPv6 is refused.
        loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
    }
    if (!loopback) return -1;
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace yat::net
