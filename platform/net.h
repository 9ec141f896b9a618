#pragma once
// Loopback TCP with time limits, behind an opaque socket: callers never see a
// socket header. Sends never raise SIGPIPE, sockets are not inherited by
// children, and errors are texts carrying the system's description.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file.h"

namespace yat::net {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The address of a peer or listener: IPv4, loopback in this project.
struct Address {
    std::string ip = "127.0.0.1";
    std::uint16_t port = 0;
};

// Owns one socket. The native handle is for the backend (and tests that
// build odd peers); nothing else looks at it.
class Socket {
public:
    using Native = std::intptr_t;

    Socket() = default;
    static Socket adopt(Native native) { return Socket(native); }
    Socket(Socket&& o) noexcept : native_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return native_ >= 0; }
    Native native() const { return native_; }
    Native release();
    void close();

private:
    explicit Socket(Native native) : native_(native) {}
    Native native_ = -1;
};

// Text of the time-out error (kind ErrorKind::Timeout), shared so callers
// and tests agree on it; programs word it in their own language.
inline constexpr std::string_view kTimedOut = "timed out";

// Binds (without address reuse unless asked) and listens.
Result<Socket> listen(const Address& address, int backlog = 128, bool reuse_address = false);
Result<std::uint16_t> local_port(const Socket& socket);

// Waits up to `limit` for a connection; a zero limit waits forever, in the
// accept itself, so that of several threads waiting on one listener only one
// is woken for each connection. A client that gave up before it was accepted
// is skipped. `peer` receives the client's address when given.
Result<Socket> accept(const Socket& listener, Millis limit = Millis{0}, Address* peer = nullptr);

// True once `socket` has something to take (data, its end, or on a listener a
// connection) before `deadline`; takes nothing.
bool wait_readable(const Socket& socket, Clock::time_point deadline);

Result<Socket> connect(const Address& address, Millis limit);

// Kernel time-outs for plain reads and writes.
Status set_read_timeout(const Socket& socket, Millis limit);
Status set_write_timeout(const Socket& socket, Millis limit);

// Writes every byte; interrupted writes are repeated. With a deadline the
// whole write must finish before it.
Status write_all(const Socket& socket, std::string_view bytes);
Status write_all(const Socket& socket, std::string_view bytes, Clock::time_point deadline);

// Writes the pieces in order, whole. The peer may be slow but must take some
// bytes within every `stall` (zero: wait as long as it takes).
Status write_parts(const Socket& socket, std::span<const std::string_view> parts, Millis stall);

// Reads until end of stream or until `max_bytes` arrived. The read as a whole
// must end before `deadline`; each wait for data is also bounded by `idle`
// (zero: no separate bound).
struct ReadLimits {
    std::size_t max_bytes = SIZE_MAX;
    Clock::time_point deadline = Clock::time_point::max();
    Millis idle{0};
};
Result<std::string> read_to_end(const Socket& socket, const ReadLimits& limits);
// Reads until end of stream, honouring only the kernel time-out set on the socket.
Result<std::string> read_to_end(const Socket& socket);

// One read of what is there, waiting for data until `deadline`.
struct ReadSome {
    enum class Kind { Data, End, TimedOut, Failed } kind = Kind::Failed;
    std::size_t bytes = 0;
    std::string error;  // Failed: the system's text
};
ReadSome read_some(const Socket& socket, std::span<char> into, Clock::time_point deadline);

Status shutdown_write(const Socket& socket);
// Ends both directions; a listener so shut down refuses new connections and
// wakes a thread waiting in accept.
void shutdown_both(const Socket& socket);

// Closing with unread input makes the kernel reset the connection, which can
// destroy a response before the client reads it: this drains what the client
// still sends (at most `limit` bytes, for at most `wait`) before closing.
void close_after_draining(Socket socket, std::size_t limit, Millis wait);

// Sends the whole file after `head`, the big ones by the kernel's zero-copy
// path; the same stall limit as write_parts.
Status send_file(const Socket& socket, std::string_view head, const platform::File& file, std::uint64_t size,
                 Millis stall);

// For a client library's socket hook: a new stream socket when `address`
// (a system socket address of `length` bytes) is a loopback address, else
// nothing (-1), so the client never leaves the machine.
Socket::Native open_socket_if_loopback(int family, int type, int protocol, const void* address,
                                        unsigned length);

}  // namespace yat::net
