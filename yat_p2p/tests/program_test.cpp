// The built yat_p2p beside a process named yat.exe and a loopback task-list
// server.
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/url.h"
#include "program_rig.h"
#include "bt_test_peer.h"
#include "descriptor_limits.h"
#include "yat_p2p/status_file.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::Seeder;
using test::TaskServer;
namespace bb = yat::blackbox;

// Nothing is expected to answer on port 1, so the torrent cannot be fetched; the tests using this
// entry need only a listed task. The hash "ha" has to match the entry of the status.json written
// in the restore test, and the remark is what that test waits for.
const std::string kOneFile = R"({"name":"a.bin","hash":"ha","torrent":"http://127.0.0.1:1/t/a.torrent","remark":"r"})";

// Gives "" for a missing file, so a poll can search the result at once. Calling back() on it needs
// a file known to be there.
std::string status_of(const Seeder& s) { return s.box.read_file("status.json").value_or(""); }

// No FakeHost is made here. The broken config and the unknown argument would each be reported if
// they were reached, so the empty stderr shows that the look for the host comes before both.
TEST(Program, WithoutHostItEndsAtOnceTouchingNothing) {
    Seeder s;
    s.box.write_file("config.json", "{oops");
    auto out = s.box.run(s.launch({"--unsupported"}));
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_FALSE(s.box.exists("files"));
    EXPECT_FALSE(s.box.exists("status.json"));
}

TEST(Program, RefusalsOfTheStart) {
    Seeder probe;
    // One host serves every block below, although it runs from the folder of `probe` and each
    // block has a Seeder and a folder of its own.
    FakeHost host(probe.box.dir() / "host");
    {
        Seeder s;
        // The argument is trimmed and lower-cased before it is judged, so " --Foo " is reported as
        // "--foo". show_win ahead of it is accepted without complaint.
        auto out = s.box.run(s.launch({"show_win", " --Foo "}));
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.err, "Error: 不支持的启动参数: --foo\n");
    }
    {
        Seeder s;
        s.box.write_file("files", "a file where the folder goes");
        auto out = s.box.run(s.launch());
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_TRUE(out.err.starts_with("Error: 无法创建 files 目录\n\nCaused by:\n    ")) << out.err;
    }
    {
        Seeder s;
        // A folder standing where the write test wants its file makes that write fail even for
        // root, which plain permission bits would not do.
        std::filesystem::create_directories(s.box.dir() / "files" / ".yat_p2p_write_test");
        auto out = s.box.run(s.launch());
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_TRUE(out.err.starts_with("Error: files 目录没有写入权限\n\nCaused by:\n    ")) << out.err;
    }
}

TEST(Program, BadAnswersEndTheWorkerWithExitZeroAndAReport) {
    TaskServer server;
    Seeder probe;
    FakeHost host(probe.box.dir() / "host");
    // Each row pairs a step that sets the server's answer with the start of the expected report.
    // Only the start is compared, since the cause after it can carry a parser's own wording.
    const std::pair<std::function<void()>, std::string> rows[] = {
        {[&] { server.answer("", 404); }, "Error: P2P 配置接口返回 HTTP 错误\n\nCaused by:\n    HTTP status 404\n"},
        {[&] { server.answer("<html></html>", 200); }, "Error: P2P 配置接口 JSON 格式错误\n\nCaused by:\n    "},
        {[&] { server.answer(R"({"code":0,"msg":"维护中","time":"","data":{"speed_up":0,"speed_down":0,"file_list":[]}})"); },
         "Error: P2P 配置接口返回失败: 维护中\n"},
        {[&] { server.answer(test::task_list("")); }, "Error: API 没有返回可参与的文件任务\n"},
        {[&] { server.answer(std::string(17u << 20, ' ')); }, "Error: P2P 配置接口 JSON 格式错误\n\nCaused by:\n    body larger"},
    };
    for (const auto& [arrange, report] : rows) {
        // The answer must be in place before the program runs. The Seeder is new for each row, so
        // the missing status.json speaks for that row alone.
        arrange();
        Seeder s;
        s.config("\"api_url\": \"" + server.list_url() + "\"");
        auto out = s.box.run(s.launch());
        EXPECT_EQ(out.exit_code, 0);
        EXPECT_TRUE(out.err.starts_with(report)) << out.err;
        EXPECT_FALSE(s.box.exists("status.json"));
    }
    Seeder down;
    // Nothing is expected to listen on port 1, so the request itself fails and no HTTP status is
    // involved. The host started above is still running, which gets the program past its host
    // check.
    down.config("\"api_url\": \"http://127.0.0.1:1/list\"");
    auto out = down.box.run(down.launch());
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.err.starts_with("Error: 请求 P2P 配置接口失败\n\nCaused by:\n    ")) << out.err;
}

TEST(Program, StatusWrittenKeptAndRestoredAcrossRestarts) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    server.answer(test::task_list(kOneFile));
    s.config("\"api_url\": \"" + server.list_url() + "\", \"write_file_transfer_bytes\": true");
    // This document has no totals of its own, so they are summed from its entries: 40 + 5 = 45
    // uploaded, and 2 + 0 = 2 downloaded, as "old" has no downloaded_bytes. The entry "old" is not
    // in the task list and must vanish, yet its 5 bytes stay in the total.
    s.box.write_file("status.json", R"({"version": 3, "file_list": [
        {"name":"a.bin","hash":"ha","torrent":"t","downed":1,"file_path":"a.bin","uploaded_bytes":40,"downloaded_bytes":2},
        {"name":"old","hash":"gone","torrent":"t","downed":1,"file_path":"old","uploaded_bytes":5}]})");
    auto p = s.box.start(s.launch());
    // Waiting for the file to exist would pass at once, as the test wrote it. The remark is only
    // in the task list, so finding it proves that the program has written the file itself.
    ASSERT_TRUE(bb::eventually([&] { return status_of(s).find("\"remark\": \"r\"") != std::string::npos; }));
    // A second copy is refused after its own start checks.
    auto second = s.box.run(s.launch());
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "Error: yat_p2p.exe 已经在运行\n");

    p.kill(SIGINT);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    auto doc = read_status_file(s.box.dir() / "status.json");
    ASSERT_TRUE(doc) << doc.failure().full_text();
    EXPECT_EQ(doc->version, 3u);
    ASSERT_EQ(doc->file_list.size(), 1u);  // follows the task list
    EXPECT_EQ(doc->file_list[0].downed, 1);
    EXPECT_EQ(doc->file_list[0].uploaded_bytes, 40u);
    EXPECT_EQ(doc->uploaded, 45u);  // the restored total of every entry read
    EXPECT_EQ(doc->downed, 2u);
    EXPECT_FALSE(s.box.exists("status.json.tmp"));
    // The document ends without a newline. An empty string is ruled out here, because the file was
    // parsed just above.
    EXPECT_EQ(status_of(s).back(), '}');

    // Started again, it restores from what it wrote.
    auto again = s.box.start(s.launch());
    // The server outlives both runs and its list of queries carries over, so the first run's query
    // already counts as one.
    ASSERT_TRUE(bb::eventually([&] { return server.queries().size() >= 2; }));
    again.kill(SIGTERM);
    EXPECT_EQ(again.wait().exit_code, 0);
    doc = read_status_file(s.box.dir() / "status.json");
    ASSERT_TRUE(doc);
    // The only entry left holds 40 uploaded bytes, so a fresh sum would give 40. Getting 45 shows
    // that the stored total wins over the sum once the document has one.
    EXPECT_EQ(doc->uploaded, 45u);  // the document's own total now
}

TEST(Program, TwoStopSignalsStopOnce) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    server.answer(test::task_list(kOneFile));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto p = s.box.start(s.launch());
    ASSERT_TRUE(bb::eventually([&] { return s.box.exists("status.json"); }));
    p.kill(SIGINT);
    // Sent without waiting, so it may arrive while the first signal is still being handled. It
    // must neither change the exit code nor add anything to stderr.
    p.kill(SIGINT);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "");
}

// Started under the usual soft limit of 1,024 descriptors, the seeder
// raises it to the hard limit before it asks for its tasks.
TEST(Program, RaisesItsSoftDescriptorLimitToTheHardOne) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    server.answer(test::task_list(kOneFile));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    // Optional because the process has to start inside the block below but is watched and stopped
    // after it.
    std::optional<bb::Process> p;
    std::string hard;
    {
        // A child process inherits the limits of its parent, so the lowered soft limit must be in
        // force at the moment of the start, and only then.
        yat::testkit::LoweredSoftOpenFiles lowered(1024);
        if (!lowered.lowered() || lowered.hard() <= 1024) GTEST_SKIP() << "no hard limit above 1024 to raise to";
        // Kept as text, since `lowered` is gone by the time the limits of the child are compared.
        hard = std::to_string(lowered.hard());
        p = s.box.start(s.launch());
    }
    // The first query is the sign that the limit has been raised; reading the limits earlier could
    // still find 1024.
    ASSERT_TRUE(bb::eventually([&] { return !server.queries().empty(); })) << p->err_so_far();
    auto limits = yat::testkit::open_file_limits(p->pid());
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->soft, hard);
    EXPECT_EQ(limits->hard, hard);
    p->kill(SIGTERM);
    EXPECT_EQ(p->wait().exit_code, 0);
}

// Takes a request target such as "/list?k=v&tracker_report=%5B%5D" and puts a dummy host in front
// so that parse_url accepts it. The key is found at 4 and is 15 long, so the value starts at 19
// and decodes to "[]". With no '&' after it, the length wraps to a huge number and substr stops at
// the end of the string. An absent name gives "".
std::string query_value(const std::string& target, const std::string& name) {
    auto url = parse_url("http://x" + target);
    if (!url || !url->query) return "";
    const std::string& q = *url->query;
    const std::string key = name + "=";
    std::size_t at = q.find(key);
    if (at == std::string::npos) return "";
    std::string raw = q.substr(at + key.size(), q.find('&', at) - at - key.size());
    // Must come before the percent-decoding: a real plus sign travels as %2B and would otherwise
    // be turned into a space too.
    for (char& c : raw)
        if (c == '+') c = ' ';
    return percent_decode(raw);
}

TEST(Program, TrackerFailuresTravelWithTheNextQuery) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    // A v1 torrent of a small file, served by the task server.
    testing::write_pattern_file(s.box.dir() / "src" / "a.bin", 40000);
    const std::string torrent_bytes = testing::make_test_torrent(s.box.dir() / "src" / "a.bin").bencoded;
    server.put_file("a.torrent", torrent_bytes);
    // A port with no listener, so announces to it fail. With global_only set below, the test
    // counts on this being the one tracker reported.
    const std::string dead_tracker = "http://127.0.0.1:" + std::to_string(bb::unused_port()) + "/announce";
    server.answer(test::task_list(R"({"name":"a.bin","hash":"ha","torrent":")" + server.base() + R"(/t/a.torrent"})"));
    s.config("\"api_url\": \"" + server.list_url() + "?k=v\", \"api_refresh_interval_seconds\": 20, "
             "\"tracker_priority\": \"global_only\", \"trackers\": {\"global\": [\"" + dead_tracker + "\"]}");
    auto p = s.box.start(s.launch());
    std::string report;
    ASSERT_TRUE(bb::eventually(
        [&] {
            for (const std::string& q : server.queries()) {
                // Searches every query so far, because the report rides on a later one than the
                // first. `report` keeps the value that ended the search and is parsed below.
                report = query_value(q, "tracker_report");
                if (!report.empty()) return true;
            }
            return false;
        },
        yat::testkit::patience));
    // The first query goes out before any announce could fail, so it carries no report and leaves
    // the URL's own ?k=v untouched.
    EXPECT_EQ(server.queries()[0], "/list?k=v");
    auto parsed = json::parse(report);
    ASSERT_TRUE(parsed) << report;
    ASSERT_EQ(parsed->items.size(), 1u);
    // The members are checked by position, so their order is part of the format. Only the URL has
    // a fixed value; the failure count and the error text depend on the run.
    const json::Value& entry = parsed->items[0];
    ASSERT_EQ(entry.members.size(), 3u);
    EXPECT_EQ(entry.members[0].key, "url");
    EXPECT_EQ(entry.members[0].value.text, dead_tracker);
    EXPECT_EQ(entry.members[1].key, "failures");
    EXPECT_EQ(entry.members[2].key, "last_error");
    EXPECT_TRUE(s.box.exists("files/a.torrent"));
    p.kill(SIGTERM);
    EXPECT_EQ(p.wait().exit_code, 0);
}

}  // namespace
}  // namespace yat::p2p
