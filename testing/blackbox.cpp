/*
 * Runs a built program as a child process in a temporary folder and exchanges raw loopback traffic
 * with it. Sandbox::start spawns the program with its three standard streams on pipes and returns
 * a Process, whose heap-held State is shared with two reader threads and a stdin writer. Ending a
 * Process goes in a fixed order: reap the child, join the threads, scan standard error for
 * sanitizer reports, and only then read the captured text. The rest finds and describes TCP ports,
 * locks fixed ones across test runs, and plays the client or the listening peer.
 */
#include "testing/blackbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net.h"
#include "testing/eventually.h"

extern char** environ;

namespace yat::blackbox {

namespace {

// Thread body that drains one pipe until end of file or an error and then closes `fd`, which it
// owns. The mutex is held only for the append, not during the blocking read, so err_so_far can
// look at the text while the program is silent.
void read_all_into(int fd, std::string* out, std::mutex* m) {
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::lock_guard lock(*m);
            out->append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
}

}  // namespace

// Markers are tried in list order, so the result starts at the first listed marker that occurs,
// not necessarily the earliest in the text. For "ok\n==7==ERROR: AddressSanitizer" the marker is
// at 8 and the newline before it at 2, so the report starts at 3, with the whole line.
std::optional<std::string> sanitizer_report(std::string_view err) {
    for (std::string_view marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                                    ": runtime error: ", "WARNING: ThreadSanitizer"}) {
        const auto at = err.find(marker);
        if (at == std::string_view::npos) continue;
        const auto line = err.rfind('\n', at);
        return std::string(err.substr(line == std::string_view::npos ? 0 : line + 1));
    }
    return std::nullopt;
}

// What the parent knows of one child. It lives on the heap because the reader threads keep raw
// pointers to `out`, `err` and `m`, which must stay valid when the Process that owns it is moved.
// `m` guards the two texts while the readers run.
struct Process::State {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    mutable std::mutex m;
    std::string out, err;
    std::thread out_reader, err_reader, stdin_writer;
    bool report_checked = false;

    // Collects the exit status once and remembers it. After a successful waitpid the kernel may
    // give the pid to another process, so `reaped` stops later calls from waiting on it again.
    // Without `block`, WNOHANG makes waitpid return 0 for a child that still runs, and the result
    // is false.
    bool try_reap(bool block) {
        if (reaped) return true;
        int st = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            status = st;
        }
        return reaped;
    }

    // The readers return at end of file, so this can block until the last copy of the pipes' write
    // ends is closed. Joined threads are no longer joinable, which lets both wait and the
    // destructor call it.
    void join_readers() {
        if (out_reader.joinable()) out_reader.join();
        if (err_reader.joinable()) err_reader.join();
        if (stdin_writer.joinable()) stdin_writer.join();
    }

    // A sanitized program (or one it started on the same standard error)
    // that reported a fault fails the test, whatever its exit code.
    void check_sanitizer_report() {
        std::lock_guard lock(m);
        // Both wait and the destructor come here; the flag keeps one report from failing the test
        // twice.
        if (report_checked) return;
        report_checked = true;
        if (auto report = sanitizer_report(err)) ADD_FAILURE() << "sanitizer report from the program under test:\n" << *report;
    }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

// A moved-from Process has no state and nothing to end. Otherwise the child must be dead before
// the join, because a living one keeps its pipe ends open and the readers would not finish.
Process::~Process() {
    if (!state_) return;
    if (!state_->reaped) {
        ::kill(state_->pid, SIGKILL);
        state_->try_reap(true);
    }
    state_->join_readers();
    state_->check_sanitizer_report();
}

pid_t Process::pid() const { return state_->pid; }

// Asking may also reap a child that has ended; its status stays in the state for a later wait.
bool Process::running() { return !state_->try_reap(false); }

void Process::kill(int signal) {
    // Once reaped, the pid may belong to an unrelated process, so no signal is sent.
    if (!state_->reaped) ::kill(state_->pid, signal);
}

std::string Process::err_so_far() const {
    std::lock_guard lock(state_->m);
    return state_->err;
}

// Polls every 5 ms rather than blocking, so that the deadline can be noticed. A child killed at
// the limit is then reaped with a blocking call, and its outcome has timed_out set, signal 9 and
// exit_code still -1.
Outcome Process::wait(Millis limit) {
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state_->try_reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            o.timed_out = true;
            ::kill(state_->pid, SIGKILL);
            state_->try_reap(true);
            break;
        }
        std::this_thread::sleep_for(Millis{5});
    }
    // Grandchildren may keep the pipes open; the readers end with the last writer.
    state_->join_readers();
    // Has to follow the join, when standard error is complete, and precede the lock below, since
    // the check takes the same non-recursive mutex itself.
    state_->check_sanitizer_report();
    if (WIFEXITED(state_->status)) o.exit_code = WEXITSTATUS(state_->status);
    if (WIFSIGNALED(state_->status)) o.signal = WTERMSIG(state_->status);
    std::lock_guard lock(state_->m);
    o.out = state_->out;
    o.err = state_->err;
    return o;
}

Sandbox::Sandbox(const fs::path& program) {
    std::random_device rd;
    std::ostringstream name;
    // Process id plus two random numbers, so sandboxes of parallel test runs do not share a
    // folder.
    name << "yat-bb-" << ::getpid() << "-" << std::hex << rd() << rd();
    dir_ = fs::temp_directory_path() / name.str();
    fs::create_directories(dir_);
    exe_ = dir_ / program.filename();
    // Link the real file, not a symbolic link (that would point elsewhere).
    fs::path real = fs::canonical(program);
    std::error_code ec;
    fs::create_hard_link(real, exe_, ec);
    // A hard link cannot cross file systems; when linking fails for this or another reason, the
    // program is copied instead.
    if (ec) fs::copy_file(real, exe_, fs::copy_options::overwrite_existing);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    fs::remove_all(dir_, ec);
}

Process Sandbox::start(const Launch& launch) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // Close-on-exec keeps these descriptors out of the program, and out of other children started
    // meanwhile, where a stray write end would delay end of file. The dup2 actions below make
    // copies on 0, 1 and 2 without that flag, so only those survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());

    // A map keeps one value per name, so entries of launch.env replace inherited ones instead of
    // appearing twice.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : launch.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // The pointers refer into env_strings, which must be complete before they are taken: a later
    // push_back could move the strings. The same holds for argv below.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = launch.prefix;
    argv_strings.push_back(exe_.string());
    argv_strings.insert(argv_strings.end(), launch.args.begin(), launch.args.end());
    // posix_spawn takes a path and does not search PATH. With a prefix, its first word is what
    // runs, and the sandboxed program becomes one of its arguments.
    const std::string spawned = launch.prefix.empty() ? exe_.string() : launch.prefix.front();
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    auto state = std::make_unique<Process::State>();
    int rc = ::posix_spawn(&state->pid, spawned.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    Process::State* s = state.get();
    s->out_reader = std::thread(read_all_into, out_pipe[0], &s->out, &s->m);
    s->err_reader = std::thread(read_all_into, err_pipe[0], &s->err, &s->m);
    // Writing happens on its own thread because a text larger than the pipe's buffer would block
    // start until the program reads. The lambda copies the text, so `launch` need not outlive the
    // call, and closing the descriptor at the end gives the program end of file.
    s->stdin_writer = std::thread([fd = in_pipe[1], text = launch.stdin_text] {
        std::size_t done = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    return Process(std::move(state));
}

Outcome Sandbox::run(const Launch& launch) {
    Process p = start(launch);
    return p.wait(launch.time_limit);
}

bool Sandbox::exists(const fs::path& relative) const { return fs::exists(dir_ / relative); }

std::optional<std::string> Sandbox::read_file(const fs::path& relative) const {
    std::ifstream in(dir_ / relative, std::ios::binary);
    // nullopt means the file could not be opened; an empty file gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Sandbox::write_file(const fs::path& relative, std::string_view content) const {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream out(dir_ / relative, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// --- loopback ---------------------------------------------------------------

Exchange loopback_exchange(std::uint16_t port, std::string_view bytes, bool half_close, Millis limit) {
    Exchange ex;
    // Taken before connecting, so time spent on the connection is deducted from what writing and
    // reading may use.
    auto deadline = net::Clock::now() + limit;
    auto conn = net::connect({"127.0.0.1", port}, limit);
    if (!conn) {
        ex.error = conn.error();
        return ex;
    }
    ex.connected = true;
    if (auto st = net::write_all(*conn, bytes, deadline); !st) {
        ex.error = st.error();
        return ex;
    }
    if (half_close) net::shutdown_write(*conn);
    auto reply = net::read_to_end(*conn, {.deadline = deadline});
    if (reply) ex.reply = *reply;
    else ex.error = reply.error();
    return ex;
}

bool wait_for_listener(std::uint16_t port, Millis limit) {
    // Each attempt gets at most 500 ms, so one that hangs does not use up the whole limit.
    return eventually([port] { return net::connect({"127.0.0.1", port}, Millis{500}).ok(); }, limit);
}

std::uint16_t unused_port() {
    // Defaults that stay in force when the kernel's range cannot be opened.
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    // The wider of the two stretches that the kernel never hands out itself.
    const unsigned below = low > 10000 ? low - 10000 : 0, above = high < 65535 ? 65535 - high : 0;
    // With the range 32768 to 60999, `below` is 22768 and `above` is 4536, so ports 10000 to 32767
    // are used. With 1024 to 60999, `below` is 0 and the choice falls on 61000 to 65535.
    const unsigned first = below >= above ? 10000 : high + 1, count = std::max(below, above);
    if (count == 0) throw std::runtime_error("the whole port range is ephemeral");

    // Shared by all callers in this process: the lock covers both the generator and the set, so
    // two threads cannot be given the same port.
    static std::mutex m;
    static std::set<std::uint16_t> handed_out;
    static std::mt19937 pick{std::random_device{}()};
    std::lock_guard lock(m);
    for (int tries = 0; tries < 1000; ++tries) {
        const auto port = static_cast<std::uint16_t>(first + pick() % count);
        if (handed_out.contains(port) || !net::listen({"0.0.0.0", port}, 1).ok()) continue;
        handed_out.insert(port);
        return port;
    }
    throw std::runtime_error("no unused port found");
}

bool port_is_free(std::uint16_t port) { return net::listen({"127.0.0.1", port}, 1, true).ok(); }

// Matches the kernel's socket tables with the open descriptors of processes: a table row gives the
// socket's inode, and a process that has it open shows a link "socket:[inode]" in its fd folder.
std::string port_holders(std::uint16_t port) {
    static const std::map<std::string, std::string> states{{"01", "ESTABLISHED"}, {"02", "SYN_SENT"},
                                                          {"06", "TIME_WAIT"},   {"08", "CLOSE_WAIT"},
                                                          {"0A", "LISTEN"}};
    char wanted[8];
    // The tables write the port as four uppercase hex digits after the address, so 8080 is looked
    // for as ":1F90" at the end of the local column.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ostringstream out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (!local.ends_with(wanted)) continue;
            auto named = states.find(state);
            out << (out.tellp() > 0 ? "; " : "") << local << " to " << remote << ' '
                << (named == states.end() ? state : named->second);
            const std::string target = "socket:[" + inode + "]";
            std::error_code ec;
            for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
                std::error_code fd_ec;
                // A folder that cannot be opened, such as that of another user's process, or a
                // /proc entry that is no process, gives an empty iteration, so holders may go
                // unnamed.
                for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
                    std::error_code link_ec;
                    if (std::filesystem::read_symlink(fd.path(), link_ec).string() != target) continue;
                    std::ifstream comm(proc.path() / "comm");
                    std::string name;
                    std::getline(comm, name);
                    out << ", pid " << proc.path().filename().string() << " (" << name << ")";
                    // One mention per process is enough, even if it has the socket open under
                    // several descriptors.
                    break;
                }
            }
        }
    }
    return out.tellp() > 0 ? out.str() : std::string("no socket has it");
}

::testing::AssertionResult port_becomes_free(std::uint16_t port, Millis limit) {
    if (eventually([port] { return port_is_free(port); }, limit)) return ::testing::AssertionSuccess();
    // The holders are looked up only after the wait has failed, so they describe the port at about
    // that moment.
    return ::testing::AssertionFailure() << "port " << port << " busy: " << port_holders(port);
}

bool eventually(const std::function<bool()>& check, Millis limit) { return testkit::eventually(check, limit, Millis{20}); }

PortGuard::PortGuard(std::uint16_t port) {
    std::string path = "/tmp/yat-test-port-" + std::to_string(port) + ".lock";
    // Close-on-exec matters here: a flock belongs to the open file, so a spawned program that
    // inherited the descriptor would keep the port locked after the guard is gone.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        // Blocks until the present holder lets go; a signal that interrupts the wait only starts
        // it again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

PortGuard::~PortGuard() {
    // Closing the descriptor drops the lock. The file itself stays for the next guard of this
    // port.
    if (fd_ >= 0) ::close(fd_);
}

Listener::Listener(std::uint16_t port) {
    auto s = net::listen({"127.0.0.1", port}, 128, true);
    if (!s) throw std::runtime_error("cannot listen on loopback: " + s.error());
    // Asked from the socket, since for port 0 the system has chosen the number.
    port_ = *net::local_port(*s);
    fd_ = static_cast<int>(s->release());
}

Listener::~Listener() {
    release_held();
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Listener::accept_and_read(Millis limit, std::string_view answer) {
    // The Socket borrows fd_ just for the accept. The release below must come before any return,
    // or its owner would close the descriptor that later calls and the destructor still use.
    auto listener = net::Socket::adopt(fd_);
    auto conn = net::accept(listener, limit);
    listener.release();
    if (!conn) return std::nullopt;
    // The answer goes out only after the peer has finished sending or the limit has passed, so a
    // peer that waits for a reply before half-closing gets it late. A failed read returns an empty
    // string, which keeps nullopt for the case that no peer came.
    auto got = net::read_to_end(*conn, {.deadline = net::Clock::now() + limit});
    if (!answer.empty()) net::write_all(*conn, answer);
    return got ? *got : std::string();
}

bool Listener::accept_and_hold(Millis limit) {
    auto listener = net::Socket::adopt(fd_);
    auto conn = net::accept(listener, limit);
    listener.release();
    if (!conn) return false;
    // Taken out of its Socket so that the connection outlives this call; release_held or the
    // destructor closes it.
    held_.push_back(static_cast<int>(conn->release()));
    return true;
}

void Listener::release_held() {
    for (int fd : held_) ::close(fd);
    held_.clear();
}

}  // namespace yat::blackbox
