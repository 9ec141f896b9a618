#pragma once

#include <gtest/gtest.h>
// Black-box harness: runs a built program in a temporary folder of its own
// (with a hard link or copy of the binary, so the program finds its files
// beside itself), captures exit code, standard output and standard error, and
// offers raw loopback clients and listeners to drive and observe traffic.
//
//   yat::blackbox::Sandbox box(yat::blackbox::built_program("yat_web"));
//   auto out = box.run({.args = {"{}"}});
//   EXPECT_EQ(out.exit_code, 1);
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patience.h"

namespace yat::blackbox {

using Millis = std::chrono::milliseconds;
namespace fs = std::filesystem;

#ifdef YAT_BUILD_DIR
// Path of a program built in this tree: <build>/<folder>/<name> (folder = name by default).
inline fs::path built_program(std::string_view name, std::string_view folder = {}) {
    return fs::path(YAT_BUILD_DIR) / (folder.empty() ? name : folder) / name;
}
#endif

struct Launch {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) the test's own
    std::string stdin_text;
    Millis time_limit{180000};  // killed with SIGKILL after this
    // A command that execs the program with its arguments (setpriv to another
    // user, prlimit): the process keeps its pid. The first word is a full path.
    std::vector<std::string> prefix;
};

struct Outcome {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// A started program. The destructor kills it if it still runs.
class Process {
public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    pid_t pid() const;
    bool running();
    // Waits for the end, at most `limit` (then SIGKILL and timed_out).
    Outcome wait(Millis limit = testkit::patience);
    void kill(int signal = 9);
    // Standard error read so far (the process may still run).
    std::string err_so_far() const;

private:
    friend class Sandbox;
    struct State;
    explicit Process(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Sandbox {
public:
    // Creates a fresh temporary folder and puts the program in it.
    explicit Sandbox(const fs::path& program);
    ~Sandbox();  // removes the folder
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& dir() const { return dir_; }
    fs::path exe() const { return exe_; }

    Outcome run(const Launch& launch);
    Process start(const Launch& launch);

    bool exists(const fs::path& relative) const;
    std::optional<std::string> read_file(const fs::path& relative) const;
    void write_file(const fs::path& relative, std::string_view content) const;

private:
    fs::path dir_;
    fs::path exe_;
};

// The first line of a sanitizer's report in a program's standard error, and
// what follows it. Process::wait and the destructor fail the running test on one.
std::optional<std::string> sanitizer_report(std::string_view err);

// --- raw loopback traffic ------------------------------------------------------

struct Exchange {
    bool connected = false;
    std::string reply;  // everything read until the peer closed
    std::string error;  // empty when the exchange ended normally
};

// Connects to 127.0.0.1:port, writes `bytes`, half-closes when asked, then
// reads to the end of the stream (at most `limit` in all).
Exchange loopback_exchange(std::uint16_t port, std::string_view bytes, bool half_close = true,
                  Millis limit = testkit::patience);

// The same under its first name; call it qualified (blackbox::exchange), or
// argument-dependent lookup finds std::exchange for string arguments.
inline Exchange exchange(std::uint16_t port, std::string_view bytes, bool half_close = true,
                         Millis limit = testkit::patience) {
    return loopback_exchange(port, bytes, half_close, limit);
}

// A port for a program under test to listen on, or for a peer that nobody
// runs. It lies outside the kernel's range of ephemeral ports, so no bind to
// port 0 and no outgoing connection of a test beside this one can take it
// between now and the program's own bind; it is free now (on every address),
// and this process never hands it out twice.
std::uint16_t unused_port();

// True once something accepts connections on the port (polled until `limit`).
bool wait_for_listener(std::uint16_t port, Millis limit = testkit::patience);
// True when nothing listens there (connections in TIME_WAIT do not count).
bool port_is_free(std::uint16_t port);
// Who holds `port` on TCP, for a test's failure message: each socket with it
// as its local port, its state and the processes that have it open.
std::string port_holders(std::uint16_t port);
// Waits until `port` is free; a failure names who holds it. Another test's
// socket may be given a fixed port for a while when it lies in the range of
// ephemeral ports, so the wait is generous.
::testing::AssertionResult port_becomes_free(std::uint16_t port, Millis limit = testkit::patience);
// Polls `check` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& check, Millis limit = testkit::patience);

// Holds an exclusive lock on a fixed port for the test's lifetime (a file
// lock in /tmp, so also test runs of other build trees wait for each other).
class PortGuard {
public:
    explicit PortGuard(std::uint16_t port);
    ~PortGuard();
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

private:
    int fd_ = -1;
};

// A loopback listener that records what peers send.
class Listener {
public:
    // Port 0 picks a free port. Fails the test setup (throws) when binding fails.
    explicit Listener(std::uint16_t port = 0);
    ~Listener();
    std::uint16_t port() const { return port_; }
    // Accepts one connection, reads until the peer closes (or `limit`),
    // optionally answers, and returns what was read; nullopt when no peer came.
    std::optional<std::string> accept_and_read(Millis limit = testkit::patience, std::string_view answer = {});
    // Accepts one connection and holds it open without reading or answering.
    bool accept_and_hold(Millis limit = testkit::patience);
    void release_held();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> held_;
};

}  // namespace yat::blackbox
