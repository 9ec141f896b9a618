// The built yat_p2p with its status window on the simulated desktop: the
// controls as built, the rows and texts that follow the worker, the buttons,
// the resize rule, a row's folder opened, and a control that cannot be made.
#include <gtest/gtest.h>

#include "bt_test_peer.h"
#include "program_rig.h"
#include "sim_desktop_client.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeHost;
using test::Seeder;
using test::TaskServer;
namespace bb = yat::blackbox;

// The order of the members matters: `host` and `socket` are built from the folder of `s`, so `s`
// must stay declared above them.
struct WindowRun {
    TaskServer server;
    Seeder s;
    FakeHost host{s.box.dir() / "host"};
    std::string socket = (s.box.dir() / "desk.sock").string();
    yat::testing::SimDesktopClient desk;

    // Extra variables go after the desktop socket, which every run needs in order to reach the
    // simulated desktop.
    bb::Launch launch(std::vector<std::pair<std::string, std::string>> env = {}) {
        bb::Launch l = s.launch({"show_win"});
        l.env.push_back({"YAT_SIM_DESKTOP", socket});
        for (auto& e : env) l.env.push_back(std::move(e));
        return l;
    }
    json window() { return desk.window("yat_p2p").value_or(json()); }
    // `nth` counts down only on controls of the wanted kind, because the kind is tested first: nth
    // 4 for "button" passes four buttons and returns the fifth. The reference points into `w`, so
    // a temporary passed as `w` is good only until the end of the full expression.
    static const json& control(const json& w, const std::string& kind, std::size_t nth = 0) {
        for (const auto& c : w["controls"])
            if (c["kind"] == kind && nth-- == 0) return c;
        throw std::runtime_error("no " + kind);
    }
    // A wait that never succeeds gives a null json, which the callers test with is_null().
    json wait_window(const std::function<bool(const json&)>& pred) {
        auto w = desk.wait_window("yat_p2p", pred);
        return w.value_or(json());
    }
    json dialogs() { return desk.must({{"cmd", "dialogs_shown"}})["dialogs"]; }
    // One task, whose data no peer has.
    void serve_one_task() {
        const auto src = s.box.dir() / "src" / "a.bin";
        // The torrent is real and loads, but no test peer is started for it, so the speeds and
        // peer counts in its row stay at zero.
        testing::write_pattern_file(src, 40000, 9);
        const testing::TestTorrent torrent = testing::make_test_torrent(src);
        server.put_file("a.torrent", torrent.bencoded);
        server.answer(test::task_list(R"({"name":"a.bin","hash":")" + torrent.info_hash_hex + R"(","torrent":")" +
                                      server.base() + R"(/t/a.torrent","dir":"d"})"));
        s.config("\"api_url\": \"" + server.list_url() + "\"");
    }
};

json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

TEST(ProgramWindow, ShowsRowsTotalsAndLogAndAnswersItsButtons) {
    WindowRun r;
    r.serve_one_task();
    auto p = r.s.box.start(r.launch());
    ASSERT_TRUE(r.desk.connect(r.socket));
    // Window, row and log text need not arrive together, so all three are awaited before the one
    // snapshot that the checks below share.
    json w = r.wait_window([](const json& w) {
        return w["visible"] == true && !WindowRun::control(w, "list_view")["rows"].empty() &&
               !WindowRun::control(w, "edit")["text"].get<std::string>().empty();
    });
    ASSERT_FALSE(w.is_null()) << p.err_so_far();

    // As built.
    EXPECT_EQ(w["title"], "yat_p2p");
    EXPECT_FALSE(w["webview"]);
    // The outer parentheses keep the preprocessor from splitting the braces at their commas into
    // further macro arguments. The same goes for the other json and vector literals in these
    // checks.
    EXPECT_EQ(w["outer_position"], (json{{"x", 120}, {"y", 80}}));
    std::vector<std::string> buttons;
    for (const auto& c : w["controls"])
        if (c["kind"] == "button") buttons.push_back(c["text"]);
    EXPECT_EQ(buttons, (std::vector<std::string>{"刷新", "网络测试", "隐藏窗口", "清空日志", "退出"}));
    // Buttons are 82 wide with a gap of 6, so they start every 88: the fifth lies at 10 + 4 * 88 =
    // 362.
    EXPECT_EQ(WindowRun::control(w, "button", 4)["rect"], rect(362, 8, 82, 30));
    EXPECT_EQ(WindowRun::control(w, "button", 0)["font"]["family"], "Microsoft YaHei UI");
    // `list` and `log` refer into `w`, so they must not be used once `w` is assigned again further
    // down.
    const json& list = WindowRun::control(w, "list_view");
    EXPECT_TRUE(list["focused"]);
    EXPECT_TRUE(list["grid_lines"]);
    EXPECT_TRUE(list["full_row_select"]);
    ASSERT_EQ(list["columns"].size(), 11u);
    EXPECT_EQ(list["columns"][0], (json{{"title", "文件名"}, {"width", 130}}));
    EXPECT_EQ(list["columns"][10], (json{{"title", "错误信息"}, {"width", 280}}));
    const json& log = WindowRun::control(w, "edit");
    EXPECT_EQ(log["rect"], rect(10, 548, 1364, 190));
    EXPECT_EQ(log["text_limit"], 524288);
    EXPECT_TRUE(log["read_only"] && log["multiline"]);

    // The row of the task, and the log lines joined by CR LF with the last in view.
    const json row = list["rows"][0];
    EXPECT_EQ(row[0], "a.bin");
    // The cell holds the full path of the task's folder, its `dir` joined to files. The
    // double-click at the end must open this same path.
    EXPECT_EQ(row[9], (r.s.box.dir() / "files" / "d").string());
    EXPECT_EQ(row[2], "0 B/s") << row.dump();
    EXPECT_EQ(row[8], "Peer 0 / Seed 0");
    EXPECT_TRUE(log["scrolled_to_end"]);
    const std::string label = WindowRun::control(w, "label")["text"];
    // rfind with position 0 is a test for a prefix; the running totals after it are left
    // unchecked.
    EXPECT_EQ(label.rfind("公网检测中  |  上传 0 B/s  下载 0 B/s  |  累计上传 ", 0), 0u) << label;

    // Clear log: the box empties, and the next lines are only the new ones.
    ASSERT_TRUE(r.desk.click("yat_p2p", "清空日志")["ok"]);
    // Read once, with no wait: the box has to be empty as soon as the click is answered. The
    // refresh that follows gives the worker something new to log.
    EXPECT_EQ(WindowRun::control(r.window(), "edit")["text"], "");
    ASSERT_TRUE(r.desk.click("yat_p2p", "刷新")["ok"]);
    w = r.wait_window([](const json& w) { return !WindowRun::control(w, "edit")["text"].get<std::string>().empty(); });
    ASSERT_FALSE(w.is_null());
    // Two line ends in a row would mean an empty line, for instance one left over from the cleared
    // text.
    EXPECT_EQ(WindowRun::control(w, "edit")["text"].get<std::string>().find("\r\n\r\n"), std::string::npos);

    // Network test: a modal information box over the window.
    ASSERT_TRUE(r.desk.click("yat_p2p", "网络测试")["ok"]);
    json boxes = r.dialogs();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["title"], "外网可达性自检");
    EXPECT_EQ(boxes[0]["icon"], "information");
    EXPECT_EQ(boxes[0]["owner"], w["native_handle"]);
    // This is the text for a result that is still open, as nothing has connected from outside yet.
    EXPECT_EQ(boxes[0]["text"], "正在等待端口映射或公网入站连接结果，请稍后再次查看。");

    // Resize: the minimum sizes hold.
    ASSERT_TRUE(r.desk.must({{"cmd", "user_resize"}, {"label", "yat_p2p"}, {"width", 800}, {"height", 400}})["ok"]);
    w = r.window();
    EXPECT_EQ(WindowRun::control(w, "label")["rect"], rect(460, 14, 420, 24));
    EXPECT_EQ(WindowRun::control(w, "list_view")["rect"], rect(10, 52, 870, 238));
    EXPECT_EQ(WindowRun::control(w, "edit")["rect"], rect(10, 300, 870, 190));
    EXPECT_EQ(WindowRun::control(w, "button", 0)["rect"], rect(10, 8, 82, 30));

    // A double-click on the row opens its folder.
    ASSERT_TRUE(r.desk.activate_row("yat_p2p", 0)["ok"]);
    json opened = r.desk.must({{"cmd", "opened"}})["opened"];
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (r.s.box.dir() / "files" / "d").string());

    // The exit button must end the run as cleanly as a stop signal does, with code 0.
    ASSERT_TRUE(r.desk.click("yat_p2p", "退出")["ok"]);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

TEST(ProgramWindow, HiddenWindowStopsShowingAndClosingEndsTheRun) {
    WindowRun r;
    r.serve_one_task();
    auto p = r.s.box.start(r.launch());
    ASSERT_TRUE(r.desk.connect(r.socket));
    // The log must hold text before the window is hidden, or the empty box afterwards would prove
    // nothing.
    ASSERT_FALSE(r.wait_window([](const json& w) {
                     return !WindowRun::control(w, "edit")["text"].get<std::string>().empty();
                 }).is_null())
        << p.err_so_far();
    ASSERT_TRUE(r.desk.click("yat_p2p", "隐藏窗口")["ok"]);
    json w = r.window();
    EXPECT_FALSE(w["visible"]);
    EXPECT_EQ(WindowRun::control(w, "edit")["text"], "");
    // The worker keeps asking for the task list while hidden.
    const auto asked = r.server.queries().size();
    ASSERT_TRUE(r.desk.click("yat_p2p", "刷新")["ok"]);
    EXPECT_TRUE(bb::eventually([&] { return r.server.queries().size() > asked; }));
    // Looked at only after a further query has reached the server, so the worker was active while
    // the box stayed empty.
    EXPECT_EQ(WindowRun::control(r.window(), "edit")["text"], "") << "no log while hidden";

    ASSERT_TRUE(r.desk.user_close("yat_p2p")["ok"]);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

// The rows of the window's list once `pred` holds for them.
json wait_rows(WindowRun& r, const std::function<bool(const json&)>& pred) {
    // Returns a copy, because the window it is taken from ends with this function. On a timeout
    // the result is null, whose size() is 0, so the callers' size checks fail cleanly.
    json w = r.wait_window([&](const json& w) { return pred(WindowRun::control(w, "list_view")["rows"]); });
    return w.is_null() ? json() : WindowRun::control(w, "list_view")["rows"];
}

// A task folder that is a link out of files gets an unsafe folder's error
// row: the space rule deletes nothing and no folder is made through it.
TEST(ProgramWindow, AFolderLinkedOutOfFilesIsRefused) {
    WindowRun r;
    const auto outside = r.s.box.dir() / "outside";
    // These two carry the names that the space rule would delete for the first task, so they would
    // be lost if it followed the link.
    r.s.box.write_file("outside/a.bin", "data");
    r.s.box.write_file("outside/a.torrent", "torrent");
    // Also creates files itself, which has to exist before links can be placed in it.
    std::filesystem::create_directories(r.s.box.dir() / "files" / "inner");
    std::filesystem::create_directory_symlink(outside, r.s.box.dir() / "files" / "sub");
    // A link that stays inside files is fine.
    std::filesystem::create_directory_symlink(r.s.box.dir() / "files" / "inner", r.s.box.dir() / "files" / "near");
    // No torrent can be fetched from here, so a task that got as far as its download would show a
    // different error from the one about `dir`.
    const std::string nowhere = "http://127.0.0.1:1/t/";
    r.server.answer(test::task_list(
        R"({"name":"a.bin","hash":"ha","dir":"sub","min_disk":3,"torrent":")" + nowhere + R"(a.torrent"},)"
        R"({"name":"c.bin","hash":"hc","dir":"sub/deeper","torrent":")" + nowhere + R"(c.torrent"},)"
        R"({"name":"n.bin","hash":"hn","dir":"near","min_disk":3,"torrent":")" + nowhere + R"(n.torrent"})"));
    r.s.config("\"api_url\": \"" + r.server.list_url() + "\"");
    // 2 GiB free is too little for the tasks with min_disk 3. The rule therefore applies to a.bin
    // and n.bin, and only the folder check keeps it away from the files behind "sub".
    auto p = r.s.box.start(r.launch({{"YAT_P2P_FREE_BYTES", std::to_string(2ull << 30)}}));
    ASSERT_TRUE(r.desk.connect(r.socket));
    const json rows = wait_rows(r, [](const json& rows) { return rows.size() == 3; });
    ASSERT_EQ(rows.size(), 3u) << p.err_so_far();
    EXPECT_EQ(rows[0][1], "错误");
    // A refused folder leaves the path cell empty, so the row offers nothing to open.
    EXPECT_EQ(rows[0][9], "");
    EXPECT_EQ(rows[0][10], "dir 不是安全的相对路径: sub");
    EXPECT_EQ(rows[1][1], "错误");
    EXPECT_EQ(rows[1][10], "dir 不是安全的相对路径: sub/deeper");
    // The link that stays inside files passes the folder check and gets as far as the space rule.
    // This shows that links as such are not refused, only where they lead.
    EXPECT_EQ(rows[2][1], "空间不足，已跳过");
    EXPECT_EQ(r.s.box.read_file("outside/a.bin"), "data");
    EXPECT_EQ(r.s.box.read_file("outside/a.torrent"), "torrent");
    EXPECT_FALSE(r.s.box.exists("outside/deeper"));
    ASSERT_TRUE(r.desk.user_close("yat_p2p")["ok"]);
    EXPECT_EQ(p.wait().exit_code, 0);
}

// The same content listed under a second key is refused by the engine: an
// error row, not a row that follows the first key's torrent.
TEST(ProgramWindow, TheSameContentUnderASecondKeyIsAnErrorRow) {
    WindowRun r;
    const auto src = r.s.box.dir() / "src" / "a.bin";
    testing::write_pattern_file(src, 40000, 11);
    const testing::TestTorrent torrent = testing::make_test_torrent(src);
    r.server.put_file("a.torrent", torrent.bencoded);
    // Same bytes under another name, so both tasks have one info hash while their keys k1 and k2
    // differ.
    r.server.put_file("copy.torrent", torrent.bencoded);
    r.server.answer(test::task_list(
        R"({"name":"a.bin","hash":"k1","torrent":")" + r.server.base() + R"(/t/a.torrent"},)"
        R"({"name":"b.bin","hash":"k2","torrent":")" + r.server.base() + R"(/t/copy.torrent"})"));
    r.s.config("\"api_url\": \"" + r.server.list_url() + "\"");
    auto p = r.s.box.start(r.launch());
    ASSERT_TRUE(r.desk.connect(r.socket));
    // Both rows must have left the waiting state "等待中"; an earlier look could find the second one
    // not yet refused.
    const json rows = wait_rows(r, [](const json& rows) {
        return rows.size() == 2 && rows[0][1] != "等待中" && rows[1][1] != "等待中";
    });
    ASSERT_EQ(rows.size(), 2u) << p.err_so_far();
    // The task listed first keeps the torrent, so the order of the list decides which row gets the
    // error.
    EXPECT_NE(rows[0][1], "错误") << rows.dump();
    EXPECT_EQ(rows[1][1], "错误") << rows.dump();
    EXPECT_EQ(rows[1][10], "添加种子失败: b.bin") << rows.dump();
    // It stays so at later polls.
    ASSERT_TRUE(r.desk.click("yat_p2p", "刷新")["ok"]);
    // Waits on the first row alone, so that a second row in some other state is caught by the
    // check below and not hidden by a timeout.
    const json later = wait_rows(r, [](const json& rows) { return rows.size() == 2 && rows[0][1] != "等待中"; });
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1][1], "错误") << later.dump();
    ASSERT_TRUE(r.desk.user_close("yat_p2p")["ok"]);
    EXPECT_EQ(p.wait().exit_code, 0);
}

TEST(ProgramWindow, AControlThatCannotBeMadeEndsTheRunWithItsError) {
    WindowRun r;
    r.serve_one_task();
    // The part before '=' names the call that fails and the part after it is the error text, which
    // must come back unchanged behind "Error: ". The program ends by itself, so run() is enough
    // and the desktop client never connects.
    auto out = r.s.box.run(r.launch({{"YAT_SIM_DESKTOP_FAIL", "add_list_view=out of window handles"}}));
    // A window that cannot be built counts as a failed start and exits with 1, unlike a worker's
    // failure, which is reported but exits with 0.
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "Error: out of window handles\n");
}

}  // namespace
}  // namespace yat::p2p
