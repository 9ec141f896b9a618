#pragma once
// Loopback TCP helpers with time limits. Sockets are close-on-exec, sends use
// MSG_NOSIGNAL, and errors are texts carrying the system's description.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yat::tcp {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The address of a peer or listener: loopback only in this project.
struct Address {
    std::string ip = "127.0.0.1";
    std::uint16_t port = 0;
};

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

private:
    int fd_ = -1;
};

// Text of the time-out error, shared so callers and tests agree on it.
inline constexpr std::string_view kTimedOut = "操作超时";

// Binds (without address reuse unless asked) and listens.
Result<Socket> listen(const Address& address, int backlog = 128, bool reuse_address = false);
Result<std::uint16_t> local_port(const Socket& socket);

// Waits up to `limit` for a connection; a zero limit waits forever.
Result<Socket> accept(const Socket& listener, Millis limit = Millis{0});
Result<Socket> connect(const Address& address, Millis limit);

// Kernel receive time-out for plain reads (SO_RCVTIMEO).
Status set_read_timeout(const Socket& socket, Millis limit);

// Writes every byte; interrupted writes are repeated. With a deadline the
// whole write must finish before it.
Status write_all(const Socket& socket, std::string_view bytes);
Status write_all(const Socket& socket, std::string_view bytes, Clock::time_point deadline);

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

Status shutdown_write(const Socket& socket);

}  // namespace yat::tcp
