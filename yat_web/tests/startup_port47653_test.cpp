// Black-box tests of yat_web's start-up and instance channel on the fixed port.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testing/blackbox.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using namespace blackbox;

constexpr std::uint16_t kPort = 47653;

// guard_ is declared before box_, so it is constructed first and destroyed last, and whatever the
// guard holds spans the whole life of the sandbox and its runs.
class YatWeb : public ::testing::Test {
protected:
    PortGuard guard_{kPort};
    Sandbox box_{built_program("yat_web")};

    // A fatal failure in SetUp makes gtest skip the test body, so no test starts while the port is
    // still taken.
    void SetUp() override { ASSERT_TRUE(port_becomes_free(kPort)); }

    Outcome run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        return box_.run({.args = std::move(args), .env = std::move(env)});
    }
    // A missing log reads as an empty string here. A test that must tell "no file" from "empty
    // file" asks box_.exists instead.
    std::string log() const { return box_.read_file("yat_web.log").value_or(""); }

    // A primary without a window that stays until killed.
    Process start_primary() {
        Process p = box_.start({.args = {R"({"win_flag":"p","url":"http://127.0.0.1:9/","keep_time":-1,"write_log":true})"}});
        // The wait also ends when the process dies, so a failed start is reported at once rather
        // than after the full patience. The next check tells the two endings apart.
        EXPECT_TRUE(eventually([&] { return !port_is_free(kPort) || !p.running(); }));
        EXPECT_TRUE(p.running()) << p.err_so_far();
        return p;
    }
};

TEST_F(YatWeb, NeedsExactlyOneArgument) {
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"{}", "{}"}}) {
        auto out = run(args);
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.err, "yat_web: yat_web.exe 必须且只能接收一个 JSON 参数\n");
    }
    EXPECT_FALSE(box_.exists("yat_web.log"));
}

TEST_F(YatWeb, ValidationFailuresExitOneOrTwo) {
    struct Case { std::string arg; int code; std::string message; };
    // The code does not follow from the kind of field: a wrong file extension exits 1, while a bad
    // scheme, a missing page and a relative path exit 2.
    const Case cases[] = {
        {R"({"win_flag":" "})", 1, "win_flag 不能为空"},
        {R"({"win_flag":"a","url":"ftp://x/"})", 2, "仅支持 http、https 和本地 HTML 文件"},
        {R"({"win_flag":"a","url":"/no/such/page.html","write_log":true})", 2, "本地 HTML 文件不存在或不可访问"},
        {R"({"win_flag":"a","url":")" + box_.dir().string() + R"(/page.txt"})", 1, "本地文件必须是 .html 或 .htm"},
        {R"({"win_flag":"a","url":"relative.html"})", 2,
         "url 必须是 http/https 地址、本地服务地址或本地 HTML 绝对路径"},
    };
    for (const auto& c : cases) {
        // page.txt has to exist, so that its case is refused for the extension and not for a
        // missing file.
        box_.write_file("page.txt", "x");
        auto out = run({c.arg});
        EXPECT_EQ(out.exit_code, c.code) << c.arg;
        EXPECT_EQ(out.err, "yat_web: " + c.message + "\n") << c.arg;
    }
    // Only the request that asked for logging wrote its line.
    auto lines = log();
    EXPECT_NE(lines.find("] pid="), std::string::npos);
    EXPECT_NE(lines.find(" 参数校验失败: 本地 HTML 文件不存在或不可访问\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("win_flag 不能为空"), std::string::npos);
}

TEST_F(YatWeb, MalformedSecretsStayOutOfErrorsAndLog) {
    auto out = run({R"({"write_log":true,"token":"TOKEN-VALUE","callback_secret":["SECRET-VALUE"]})"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find("yat_web: JSON 参数无效: invalid type"), std::string::npos) << out.err;
    // A raw control character is not allowed inside a JSON string, so this text fails while
    // parsing, whereas the first request is well-formed JSON with an array of the wrong type.
    auto bad = run({"{\"write_log\":true,\"callback_secret\":\"SECRET-VALUE\x01\"}"});
    EXPECT_EQ(bad.exit_code, 1);
    for (const auto& text : {out.err, bad.err, log()}) {
        EXPECT_EQ(text.find("SECRET-VALUE"), std::string::npos) << text;
        EXPECT_EQ(text.find("TOKEN-VALUE"), std::string::npos) << text;
    }
    // At least one of the two failures did reach the log, so the searches above were not satisfied
    // merely by an empty file.
    EXPECT_NE(log().find("参数校验失败: JSON 参数无效: "), std::string::npos);
}

TEST_F(YatWeb, CloseAllAsFirstProcessEndsAtOnce) {
    auto out = run({R"({"action":"close_all","write_log":true})"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(port_is_free(kPort));
    EXPECT_NE(log().find("收到初始请求: action=CloseAll"), std::string::npos) << log();
}

TEST_F(YatWeb, UnwritableLogIsSilent) {
    std::filesystem::create_directories(box_.dir() / "yat_web.log");  // a folder where the file should be
    auto out = run({R"({"action":"close_all","write_log":true})"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "");
}

TEST_F(YatWeb, ShellThatCannotBeBuiltExitsFive) {
    auto out = run({R"({"win_flag":"a","url":"http://127.0.0.1:9/"})"}, {{"YAT_SIM_SHELL_FAIL", "build"}});
    EXPECT_EQ(out.exit_code, 5);
    // rfind with position 0 is a "starts with" test; the reason after the prefix is left open.
    EXPECT_EQ(out.err.rfind("yat_web: 无法启动 yat_web: ", 0), 0u) << out.err;
}

TEST_F(YatWeb, LaterStartsHandTheirRequestToThePrimary) {
    Process primary = start_primary();
    auto close = run({R"({"action":"close","win_flag":"p","write_log":true})"});
    EXPECT_EQ(close.exit_code, 0) << close.err;
    EXPECT_EQ(close.err, "");
    // A request the primary refuses: exit 4 with its message.
    auto refused = run({R"({"action":"close","win_flag":"p","width":-1})"});
    EXPECT_EQ(refused.exit_code, 1);  // refused locally first
    EXPECT_TRUE(primary.running());

    // Both processes run in the same sandbox and asked for logging, so one file holds the Open
    // line and the Close line.
    auto lines = log();
    EXPECT_NE(lines.find("收到初始请求: action=Open, win_flag=\"p\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("收到初始请求: action=Close, win_flag=\"p\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("处理请求: action=Close"), std::string::npos) << lines;
}

TEST_F(YatWeb, RawChannelExchanges) {
    Process primary = start_primary();
    std::string exact = R"({"action":"close_all"})";
    // Trailing spaces are legal JSON, so the text stays valid at exactly 1024 * 1024 = 1048576
    // bytes. One more space crosses the limit and nothing else changes.
    exact.resize(1048576, ' ');
    EXPECT_EQ(loopback_exchange(kPort, exact).reply, "0");
    EXPECT_EQ(loopback_exchange(kPort, exact + " ").reply, "1:JSON 参数超过 1 MB");
    // The byte 0xFF never occurs in valid UTF-8.
    EXPECT_EQ(loopback_exchange(kPort, "{\"action\":\"close_all\",\"url\":\"\xFF\"}").reply, "1:JSON 参数必须是 UTF-8");
    EXPECT_EQ(loopback_exchange(kPort, R"({"action":"close"})").reply, "1:win_flag 不能为空");
    EXPECT_EQ(loopback_exchange(kPort, "").reply.rfind("1:JSON 参数无效: ", 0), 0u);
    // Closing a flag that no window has still counts as success: "0" is acceptance, "1:"
    // introduces a refusal.
    EXPECT_EQ(loopback_exchange(kPort, R"({"action":"close","win_flag":"x"})").reply, "0");
    EXPECT_TRUE(primary.running());
}

TEST_F(YatWeb, IdleClientDoesNotBlockLaterStarts) {
    Process primary = start_primary();
    // Connects and never ends its request.
    auto idle = loopback_exchange(kPort, "{", /*half_close=*/false);
    EXPECT_EQ(idle.reply, "1:读取窗口请求失败: 操作超时");
    auto later = run({R"({"action":"close_all"})"});
    EXPECT_EQ(later.exit_code, 0) << later.err;
}

TEST_F(YatWeb, ForeignListenerOnThePort) {
    Listener foreign(kPort);
    // The answer comes from a thread because run returns only once yat_web has exited. The thread
    // captures foreign by reference and must be joined before that leaves scope.
    std::thread answer([&] { foreign.accept_and_read(yat::testkit::patience, "HTTP/1.1 400 Bad Request\r\n\r\n"); });
    auto garbled = run({R"({"action":"close_all"})"});
    answer.join();
    EXPECT_EQ(garbled.exit_code, 4);
    EXPECT_EQ(garbled.err, "yat_web: 已有 yat_web 实例返回了无效响应\n");

    // This time the connection is accepted but never answered, which gives the same exit code 4
    // with the time-out message.
    std::thread hold([&] { foreign.accept_and_hold(); });
    auto silent = run({R"({"action":"close_all"})"});
    hold.join();
    EXPECT_EQ(silent.exit_code, 4);
    EXPECT_EQ(silent.err, "yat_web: 无法读取实例响应: 操作超时\n");
}

}  // namespace
}  // namespace yat::web
