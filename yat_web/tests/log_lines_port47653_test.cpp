// Black-box tests of which requests reach yat_web.log once the primary runs:
// logging switches on with the first request that asks for it and stays on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/blackbox.h"
#include "testing/sim_desktop_client.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;
using json = nlohmann::json;

constexpr std::uint16_t kPort = 47653;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class LogLines : public ::testing::Test {
protected:
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};
    std::optional<Process> primary_;
    yat::testing::SimDesktopClient desk_;

    void SetUp() override {
        ASSERT_TRUE(port_becomes_free(kPort));
        box_.write_file("site/page.html", "<html>page</html>");
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"YAT_SIM_DESKTOP", (box_.dir() / "desk.sock").string()}};
    }
    json open(const std::string& flag, bool write_log) const {
        return {{"win_flag", flag},
                {"url", (box_.dir() / "site" / "page.html").string()},
                {"new_window", true},
                {"keep_time", -1},
                {"write_log", write_log}};
    }
    Outcome hand_over(const json& req) { return box_.run({.args = {req.dump()}, .env = env()}); }
    std::string log() const { return box_.read_file("yat_web.log").value_or(""); }
};

TEST_F(LogLines, LoggingStaysOnOnceARequestAsksForIt) {
    primary_.emplace(box_.start({.args = {open("first", false).dump()}, .env = env()}));
    ASSERT_TRUE(desk_.connect((box_.dir() / "desk.sock").string())) << primary_->err_so_far();
    ASSERT_TRUE(desk_.wait_window("yat-web-1", [](const json&) { return true; }));
    desk_.fail("build_window", "模拟窗口创建失败");
    const std::string failed = "请求处理失败: 无法创建网页窗口: 模拟窗口创建失败";

    // Logging still off: a failed request leaves no trace.
    auto quiet = hand_over(open("quiet", false));
    EXPECT_EQ(quiet.exit_code, 4) << quiet.err;
    EXPECT_EQ(log(), "");

    // This request switches it on, for its own failure too.
    auto asking = hand_over(open("asking", true));
    EXPECT_EQ(asking.exit_code, 4) << asking.err;
    // ...and it stays on for a later request that does not ask.
    auto later = hand_over(open("later", false));
    EXPECT_EQ(later.exit_code, 4) << later.err;

    const std::string lines = log();
    EXPECT_EQ(count(lines, "收到初始请求: action=Open, win_flag=\"asking\""), 1u) << lines;
    EXPECT_EQ(count(lines, "收到初始请求"), 1u) << "only the asking process logs its own start";
    EXPECT_EQ(count(lines, "处理请求: action=Open, win_flag=\"asking\""), 1u) << lines;
    EXPECT_EQ(count(lines, "处理请求: action=Open, win_flag=\"later\""), 1u) << lines;
    EXPECT_EQ(count(lines, "创建窗口: label=yat-web-4, win_flag=\"later\""), 1u) << lines;
    EXPECT_EQ(count(lines, failed), 2u) << lines;
    EXPECT_EQ(count(lines, "quiet"), 0u) << lines;
    EXPECT_EQ(count(lines, "first"), 0u) << lines;
}

// A line feed in win_flag must not split a line: every line of the file
// starts with its time stamp, and the window lines quote the flag escaped.
TEST_F(LogLines, WinFlagIsEscapedInWindowLines) {
    json first = open("a\nb", true);
    first["new_window"] = false;
    primary_.emplace(box_.start({.args = {first.dump()}, .env = env()}));
    ASSERT_TRUE(desk_.connect((box_.dir() / "desk.sock").string())) << primary_->err_so_far();
    ASSERT_TRUE(desk_.wait_window("yat-web-1", [](const json&) { return true; }));

    EXPECT_EQ(hand_over(first).exit_code, 0);  // reuses the primary window
    EXPECT_EQ(hand_over({{"action", "close"}, {"win_flag", "a\nb"}}).exit_code, 0);

    const std::string lines = log();
    ASSERT_FALSE(lines.empty());
    std::size_t start = 0;
    while (start < lines.size()) {
        EXPECT_EQ(lines[start], '[') << "a line not written as one: " << lines.substr(start, 40);
        start = lines.find('\n', start);
        if (start == std::string::npos) break;
        ++start;
    }
    EXPECT_EQ(count(lines, "创建窗口: label=yat-web-1, win_flag=\"a\\nb\""), 1u) << lines;
    EXPECT_EQ(count(lines, "复用主窗口: label=yat-web-1, win_flag=\"a\\nb\""), 1u) << lines;
    EXPECT_EQ(count(lines, "按 win_flag 关闭窗口: win_flag=\"a\\nb\", count=1"), 1u) << lines;
}

}  // namespace
}  // namespace yat::web
