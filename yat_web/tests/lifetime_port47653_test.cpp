// Black-box tests of a primary with windows: a failed first request, the end
// after the last window, the host's "close_win" notice and the parent watch.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/blackbox.h"
#include "testing/sim_desktop_client.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;

// The primary's fixed port. The tests read its state as a sign of life: taken means a primary is
// up, free means it has ended.
constexpr std::uint16_t kPort = 47653;

// Collects every notice the host's listener receives until stopped.
class HostListener {
public:
    // The thread starts in the constructor body, when the members it uses are all built. It waits
    // for a connection without holding the lock, so lines() and the counters stay readable during
    // a poll.
    HostListener() {
        thread_ = std::thread([this] {
            while (!stop_) {
                auto line = listener_.accept_and_read(200ms);
                std::lock_guard lock(m_);
                if (line)
                    lines_.push_back(*line);
                else
                    ++quiet_polls_;
            }
        });
    }
    // The flag is looked at between polls, so with no traffic the join takes at most about one 200
    // ms wait.
    ~HostListener() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_);
        return lines_;
    }
    // Once every sender has ended: waits for a whole wait for a connection,
    // begun after now, that found none, so every connection made has been read.
    bool drained() {
        auto quiet = [this] {
            std::lock_guard lock(m_);
            return quiet_polls_;
        };
        // The poll under way now may have begun before this call, so its end proves nothing. With
        // a count of 7, that poll brings it to 8 and the next one, begun afterwards, to 9.
        const int before = quiet();
        return eventually([&] { return quiet() >= before + 2; });
    }
    int count(const std::string& fragment) {
        int n = 0;
        // Adds one for each line that contains the fragment, however often it occurs in that line.
        for (const auto& l : lines()) n += l.find(fragment) != std::string::npos;
        return n;
    }

private:
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> lines_;
    int quiet_polls_ = 0;
    std::thread thread_;
};

class Lifetime : public ::testing::Test {
protected:
    // Declared before the sandbox, so it is taken first and released last.
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};

    void SetUp() override { ASSERT_TRUE(port_becomes_free(kPort)); }

    std::string open_request(const std::string& extra) const {
        // The extra members go in just before the closing brace, so a non-empty `extra` must begin
        // with a comma.
        return R"({"win_flag":"w","url":"http://127.0.0.1:9/","write_log":true)" + extra + "}";
    }
    Process start(const std::string& request, std::vector<std::pair<std::string, std::string>> env = {}) {
        return box_.start({.args = {request}, .env = std::move(env)});
    }
    bool primary_up(Process& p) {
        // Waiting also stops when the process has ended, so a primary that fails to start is
        // reported at once and not after the full patience. The second check then turns that case
        // into false.
        return eventually([&] { return !port_is_free(kPort) || !p.running(); }) && p.running();
    }
    std::string log() const { return box_.read_file("yat_web.log").value_or(""); }
};

TEST_F(Lifetime, FailedFirstRequestExitsFiveWithoutWindow) {
    // The simulated desktop is told to fail the window's creation with this text, which must
    // travel through to the program's error output.
    Process p = start(open_request(""), {{"YAT_SIM_DESKTOP_FAIL", "build_window=模拟窗口创建失败"}});
    Outcome out = p.wait();
    EXPECT_EQ(out.exit_code, 5);
    EXPECT_EQ(out.err.rfind("yat_web: 无法启动 yat_web: ", 0), 0u) << out.err;
    EXPECT_NE(out.err.find("模拟窗口创建失败"), std::string::npos) << out.err;
    EXPECT_NE(log().find("初始请求处理失败: "), std::string::npos) << log();
    // The failed primary must not leave the port taken, or the next start would find it occupied.
    EXPECT_TRUE(port_is_free(kPort));
}

TEST_F(Lifetime, CloseRequestEndsThePrimaryAndTellsTheHostOnce) {
    HostListener host;
    // With keep_time 0 the primary ends as soon as its last window is gone, which lets the test
    // wait for its exit.
    Process primary = start(open_request(",\"keep_time\":0,\"callback_port\":" + std::to_string(host.port()) +
                                         R"(,"callback_id":"cid","callback_secret":"csecret")"));
    ASSERT_TRUE(primary_up(primary)) << primary.err_so_far();
    auto close = box_.run({.args = {R"({"action":"close","win_flag":"w"})"}});
    EXPECT_EQ(close.exit_code, 0) << close.err;
    Outcome out = primary.wait();
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // The first notice may arrive after the process has been seen to end. Draining afterwards
    // gives a second, unwanted notice the chance to show up before the exact count is taken.
    ASSERT_TRUE(eventually([&] { return host.count("\"close_win\"") >= 1; }));
    ASSERT_TRUE(host.drained());
    EXPECT_EQ(host.count("\"msg_type\":\"close_win\""), 1);
    // Compares the whole line with its newline, so member order and the empty message and content
    // are checked too.
    EXPECT_EQ(host.count(R"({"callback_secret":"csecret","callback_id":"cid","window_id":"yat-web-1","msg_type":"close_win","message":"","content":""})"
                         "\n"),
              1);
    EXPECT_NE(log().find("按 win_flag 关闭窗口: win_flag=\"w\", count=1"), std::string::npos) << log();
    // The callback secret must not be written to the log.
    EXPECT_EQ(log().find("csecret"), std::string::npos);
    EXPECT_TRUE(port_is_free(kPort));
}

TEST_F(Lifetime, UserCloseWithNegativeKeepTimeStaysUntilANewRequestEnds) {
    std::string socket = (box_.dir() / "desk.sock").string();
    // A negative keep_time keeps the primary running without windows. The socket lets the test act
    // as the user on the simulated desktop.
    Process primary = start(open_request(",\"keep_time\":-1"), {{"YAT_SIM_DESKTOP", socket}});
    ASSERT_TRUE(primary_up(primary)) << primary.err_so_far();
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    EXPECT_TRUE(desk.call({{"cmd", "user_close"}, {"label", "yat-web-1"}})["ok"].get<bool>());
    ASSERT_TRUE(desk.wait_idle());  // the close has been handled
    EXPECT_TRUE(primary.running());  // no window, but no exit either

    // A later window with keep_time 0 that goes ends the process.
    auto open = box_.run({.args = {open_request(",\"keep_time\":0")}});
    EXPECT_EQ(open.exit_code, 0) << open.err;
    // The label number goes on counting after a window closes, so the second window is yat-web-2
    // even though the first is gone.
    EXPECT_TRUE(desk.call({{"cmd", "user_close"}, {"label", "yat-web-2"}})["ok"].get<bool>());
    Outcome out = primary.wait();
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
}

TEST_F(Lifetime, EndedParentEndsThePrimaryWithItsWindows) {
    HostListener host;
    Sandbox shell_box("/bin/true");
    Process parent = shell_box.start({});
    pid_t parent_pid = parent.pid();
    // The pid is read before this. A child that has ended but has not been waited for still
    // occupies its pid, so without the wait the primary could see the parent as existing.
    parent.wait();  // ended and reaped
    Process primary = start(open_request(",\"keep_time\":-1,\"parent_pid\":" + std::to_string(parent_pid) +
                                         ",\"callback_port\":" + std::to_string(host.port()) +
                                         R"(,"callback_id":"cid","callback_secret":"s")"));
    ASSERT_TRUE(primary_up(primary)) << primary.err_so_far();
    Outcome out = primary.wait();
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
    // A zero count means something only after draining, since a notice could otherwise still be on
    // its way.
    ASSERT_TRUE(host.drained());
    EXPECT_EQ(host.count("close_win"), 0);  // ended at once, nobody told
}

TEST_F(Lifetime, PositiveKeepTimeEndsThatLongAfterTheLastWindow) {
    HostListener host;
    std::string socket = (box_.dir() / "desk.sock").string();
    Process primary = start(open_request(",\"keep_time\":3,\"callback_port\":" + std::to_string(host.port()) +
                                         R"(,"callback_id":"cid","callback_secret":"s")"),
                            {{"YAT_SIM_DESKTOP", socket}});
    ASSERT_TRUE(primary_up(primary)) << primary.err_so_far();
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    // Taken before the close is requested, so the measured span contains the whole keep_time.
    // Delays in the test can only lengthen it and cannot break the lower bound of 3 s.
    auto before_close = std::chrono::steady_clock::now();
    EXPECT_TRUE(desk.call({{"cmd", "user_close"}, {"label", "yat-web-1"}})["ok"].get<bool>());
    Outcome out = primary.wait();
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_GE(std::chrono::steady_clock::now() - before_close, 3s) << "not before keep_time has passed";
    ASSERT_TRUE(eventually([&] { return host.count("\"close_win\"") >= 1; }));
    EXPECT_EQ(host.count("\"close_win\""), 1);
}

TEST_F(Lifetime, TheParentWatchWaitsForEveryWatchedParent) {
    Sandbox sleeper_box("/bin/sleep");
    // Sleeps long enough to outlive the steps below; the test ends it itself.
    Process alive = sleeper_box.start({.args = {"120"}});
    Sandbox shell_box("/bin/true");
    Process gone = shell_box.start({});
    pid_t gone_pid = gone.pid();
    gone.wait();
    std::string socket = (box_.dir() / "desk.sock").string();
    Process primary = start(open_request(",\"keep_time\":-1,\"parent_pid\":" + std::to_string(alive.pid())),
                            {{"YAT_SIM_DESKTOP", socket}});
    ASSERT_TRUE(primary_up(primary)) << primary.err_so_far();
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    // Reads how often the desktop's periodic work has run. must() throws when the primary no
    // longer answers, and that becomes nullopt so callers can tell it from a count.
    auto watch_passes = [&]() -> std::optional<std::uint64_t> {
        try {
            return desk.must({{"cmd", "loop"}})["periodic_runs"].get<std::uint64_t>();
        } catch (const std::exception&) {
            return std::nullopt;  // the primary has ended
        }
    };
    auto second = box_.run({.args = {open_request(",\"keep_time\":-1,\"parent_pid\":" + std::to_string(gone_pid))}});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // Two passes of the watch that began after the request was carried out.
    const auto before = watch_passes();
    ASSERT_TRUE(before);
    // A pass already under way may have missed the new parent, hence two more: from 5 the wait
    // ends at 7. If the primary has ended, UINT64_MAX satisfies the comparison at once and the
    // check below reports the failure.
    ASSERT_TRUE(eventually([&] { return watch_passes().value_or(UINT64_MAX) >= *before + 2; }));
    EXPECT_TRUE(primary.running()) << "one parent still runs";

    // Killed and then waited for, so that its pid is released as well. Now neither watched parent
    // exists and the primary must end.
    alive.kill();
    alive.wait();
    Outcome out = primary.wait();
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 0);
}

}  // namespace
}  // namespace yat::web
