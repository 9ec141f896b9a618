// The built yat_p2p fetching a file from a loopback peer, seeding it to a
// second one, making room on a full disk, and refusing data files that link
// out of files.
#include <gtest/gtest.h>

#include "bt_test_peer.h"
#include "program_rig.h"
#include "sim_desktop_client.h"
#include "yat_p2p/status_file.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::Seeder;
using test::TaskServer;
namespace bb = yat::blackbox;

// `extra` is raw JSON that must begin with its own comma. Nothing is escaped, so names and
// addresses must not contain quotes or backslashes.
std::string file_entry(const std::string& name, const std::string& hash, const std::string& torrent_url,
                       const std::string& extra = "") {
    return R"({"name":")" + name + R"(","hash":")" + hash + R"(","torrent":")" + torrent_url + "\"" + extra + "}";
}

// A file not yet there and one that can't be read both give nullopt, so a polling test simply
// tries again.
std::optional<StatusDocument> status_doc(const Seeder& s) {
    if (!s.box.exists("status.json")) return std::nullopt;
    auto doc = read_status_file(s.box.dir() / "status.json");
    if (!doc) return std::nullopt;
    return *doc;
}

// A second peer that has only the seeder to fetch from gets the torrent's
// files into `into`.
bool fetch_from_seeder(const Seeder& s, const testing::TestTorrent& torrent, const std::filesystem::path& into) {
    testing::SeedPeer peer;
    peer.fetch(torrent, into);
    return bb::eventually(
        [&] {
            // Connecting is repeated on each check, so an attempt that fails or drops doesn't use
            // up the whole wait.
            peer.connect_to(s.listen_port);
            return peer.all_seeding();
        },
        yat::testkit::patience);
}

TEST(ProgramSeeding, FetchesFromOnePeerAndSeedsToAnother) {
    TaskServer server;
    Seeder s;
    // Has to run before the program starts, as the program looks for its host in the process list.
    // Declared after the sandbox, it is killed before the sandbox goes.
    FakeHost host(s.box.dir() / "host");
    const auto src = s.box.dir() / "peer-a" / "payload.bin";
    testing::write_pattern_file(src, 300000, 3);
    const testing::TestTorrent torrent = testing::make_test_torrent(src);
    server.put_file("payload.torrent", torrent.bencoded);
    // The task is called a.bin while the torrent's file is payload.bin, and dir puts it in a
    // subfolder, so the checks below can tell the two names apart. file_size equals the 300000
    // bytes written above.
    server.answer(test::task_list(
        file_entry("a.bin", torrent.info_hash_hex, server.base() + "/t/payload.torrent", R"(,"dir":"sub","file_size":300000)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto p = s.box.start(s.launch({"hide_win"}));

    testing::SeedPeer origin;
    origin.seed(torrent, src.parent_path());
    // The origin connects to the seeder, not the other way round, so the download needs no tracker
    // to find it. The list is tested for being empty before its first row is read.
    ASSERT_TRUE(bb::eventually(
        [&] {
            origin.connect_to(s.listen_port);
            auto doc = status_doc(s);
            return doc && !doc->file_list.empty() && doc->file_list[0].downed == 1;
        },
        yat::testkit::patience))
        << p.err_so_far() << s.box.read_file("status.json").value_or("");
    // The data takes the task's name, while the .torrent keeps the name from its address, both
    // under sub.
    EXPECT_EQ(testing::read_file(s.box.dir() / "files" / "sub" / "a.bin"), testing::read_file(src));
    EXPECT_TRUE(s.box.exists("files/sub/payload.torrent"));
    // The reported path leaves out the sub folder.
    EXPECT_EQ(status_doc(s)->file_list[0].file_path, "a.bin");

    // A second peer gets the file from the seeder alone.
    const auto fetched = s.box.dir() / "peer-b";
    ASSERT_TRUE(fetch_from_seeder(s, torrent, fetched));
    // The seeder renamed the file only on its own disk; the torrent is unchanged, so the second
    // peer gets it as payload.bin.
    EXPECT_EQ(testing::read_file(fetched / "payload.bin"), testing::read_file(src));
    p.kill(SIGTERM);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // Read after the exit, so this is the document the program leaves behind.
    EXPECT_EQ(status_doc(s)->file_list[0].downed, 1);
}

TEST(ProgramSeeding, ShortDiskDeletesTheTaskFilesFirst) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    const auto src = s.box.dir() / "src" / "small.bin";
    testing::write_pattern_file(src, 20000, 5);
    const testing::TestTorrent torrent = testing::make_test_torrent(src);
    server.put_file("small.torrent", torrent.bencoded);
    // Leftovers of the big task, placed before the start so that there is something to delete.
    s.box.write_file("files/big.bin", "old data");
    s.box.write_file("files/big.torrent", "old torrent");
    // The server holds no big.torrent and answers 404 for it, so the deleted torrent file can't
    // come back by a new download and hide the deletion.
    server.answer(test::task_list(
        file_entry("small.bin", torrent.info_hash_hex, server.base() + "/t/small.torrent", R"(,"min_disk":1)") + "," +
        file_entry("big.bin", "hb", server.base() + "/t/big.torrent", R"(,"min_disk":3)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto launch = s.launch();
    // 2ull << 30 is 2147483648 bytes, or 2 GiB. That is enough for small.bin's min_disk of 1 but
    // short of big.bin's 3, so only the latter's files are deleted.
    launch.env.push_back({"YAT_P2P_FREE_BYTES", std::to_string(2ull << 30)});
    auto p = s.box.start(launch);
    // The files are looked at as soon as a status file can be read, so the deletion must come
    // before the first one is written.
    ASSERT_TRUE(bb::eventually([&] { return status_doc(s).has_value(); }));
    EXPECT_FALSE(s.box.exists("files/big.bin"));
    EXPECT_FALSE(s.box.exists("files/big.torrent"));
    EXPECT_TRUE(s.box.exists("files/small.torrent"));
    // A task short of disk space is still reported: it loses its files, not its row.
    EXPECT_EQ(status_doc(s)->file_list.size(), 2u);
    p.kill(SIGTERM);
    EXPECT_EQ(p.wait().exit_code, 0);
}

// A peer that connects in proves the listen port reachable from outside.
TEST(ProgramSeeding, AnInboundPeerShowsThePortReachable) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    const auto src = s.box.dir() / "peer-a" / "in.bin";
    testing::write_pattern_file(src, 60000, 13);
    const testing::TestTorrent torrent = testing::make_test_torrent(src);
    server.put_file("in.torrent", torrent.bencoded);
    server.answer(test::task_list(file_entry("in.bin", torrent.info_hash_hex, server.base() + "/t/in.torrent")));
    s.config("\"api_url\": \"" + server.list_url() + "\", \"trackers\": {\"cn\": [], \"global\": []}");
    // The simulated desktop is reached through this socket. The program learns the path from its
    // environment, and the test connects to the same one.
    const std::string socket = (s.box.dir() / "desk.sock").string();
    // The window is hidden by default, and this test reads its text, so it has to be shown.
    auto launch = s.launch({"show_win"});
    launch.env.push_back({"YAT_SIM_DESKTOP", socket});
    auto p = s.box.start(launch);
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    // The text of the first label, or an empty string while there is no window, which keeps the
    // wait below going.
    auto label = [&] {
        auto w = desk.window("yat_p2p");
        if (!w) return std::string();
        for (const auto& c : (*w)["controls"])
            if (c["kind"] == "label") return c["text"].get<std::string>();
        return std::string();
    };

    testing::SeedPeer origin;
    origin.seed(torrent, src.parent_path());
    EXPECT_TRUE(bb::eventually(
        [&] {
            // The connection comes from the peer to the listen port, and that inbound direction is
            // what the label reports.
            origin.connect_to(s.listen_port);
            return label().starts_with("公网可连入");
        },
        yat::testkit::patience))
        << label() << p.err_so_far();
    // Closing the window is a normal end of the program, so the exit code is 0 as it is after
    // SIGTERM.
    desk.user_close("yat_p2p");
    EXPECT_EQ(p.wait().exit_code, 0);
}

// Data files in files that are links: out to a corrupt file, out to a
// shorter one, dangling, one of a torrent's several files out to a corrupt
// file, and one whose target stays inside files. The four that lead out get
// the unsafe folder's error row and nothing is written through them, though a
// peer with all their data is connected; the one inside is seeded.
TEST(ProgramSeeding, DataFilesLinkedOutOfFilesAreNeverWrittenThrough) {
    namespace fs = std::filesystem;
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    const fs::path peer = s.box.dir() / "peer-a";
    const fs::path outside = s.box.dir() / "outside";
    const fs::path files = s.box.dir() / "files";
    constexpr std::uint64_t size = 256 * 1024;
    testing::write_pattern_file(peer / "a.bin", size, 21);
    testing::write_pattern_file(peer / "b.bin", size, 22);
    testing::write_pattern_file(peer / "c.bin", size, 23);
    testing::write_pattern_file(peer / "pack" / "one.bin", size, 24);
    testing::write_pattern_file(peer / "pack" / "two.bin", size, 25);
    // Kept out of the peer's folder and not seeded by it. Whoever downloads d.bin later can
    // therefore have it only from the program.
    testing::write_pattern_file(s.box.dir() / "peer-d" / "d.bin", size, 26);
    const testing::TestTorrent a = testing::make_test_torrent(peer / "a.bin");
    const testing::TestTorrent b = testing::make_test_torrent(peer / "b.bin");
    const testing::TestTorrent c = testing::make_test_torrent(peer / "c.bin");
    const testing::TestTorrent pack = testing::make_test_torrent(peer / "pack");
    const testing::TestTorrent d = testing::make_test_torrent(s.box.dir() / "peer-d" / "d.bin");

    // As long as the real payload but wrong in its bytes, so the size alone looks complete while
    // the piece hashes fail. A client that followed the link would fetch the data and overwrite
    // it.
    const std::string corrupt(size, 'X');
    // A correct first quarter, 64 of 256 KiB. A client that followed this link would write the
    // missing rest behind it.
    const std::string shorter = testing::read_file(peer / "b.bin").substr(0, 64 * 1024);
    s.box.write_file("outside/a.bin", corrupt);
    s.box.write_file("outside/b.bin", shorter);
    s.box.write_file("outside/two.bin", corrupt);
    fs::create_directories(files / "a");
    fs::create_directories(files / "b");
    fs::create_directories(files / "c");
    fs::create_directories(files / "e" / "pack");
    fs::create_directories(files / "d");
    // The pack's other file is complete and real, so two.bin alone decides the outcome for the
    // whole task.
    fs::copy_file(peer / "pack" / "one.bin", files / "e" / "pack" / "one.bin");
    // Holds d.bin's data under another name inside files. The link to it below makes the task
    // complete without a download.
    fs::copy_file(s.box.dir() / "peer-d" / "d.bin", files / "store.bin");
    fs::create_symlink(outside / "a.bin", files / "a" / "a.bin");
    // Relative targets count from the link's own folder: from files/b this climbs two levels to
    // the sandbox, while "../store.bin" from files/d stops in files.
    fs::create_symlink("../../outside/b.bin", files / "b" / "b.bin");
    // The target is never created, so anything found there later was written through the link.
    fs::create_symlink(outside / "c.bin", files / "c" / "c.bin");
    fs::create_symlink(outside / "two.bin", files / "e" / "pack" / "two.bin");
    fs::create_symlink("../store.bin", files / "d" / "d.bin");

    struct Task {
        std::string name;
        std::string dir;
        const testing::TestTorrent& torrent;
        bool refused;
    };
    // The order is part of the test: rows of the window are matched to tasks by index, and index 4
    // is the one that must be accepted.
    const Task tasks[] = {{"a.bin", "a", a, true},
                          {"b.bin", "b", b, true},
                          {"c.bin", "c", c, true},
                          {"pack", "e", pack, true},
                          {"d.bin", "d", d, false}};
    std::string list;
    for (const Task& task : tasks) {
        // The torrent is named after the task's dir, which differs for each task, so the pack is
        // served as e.torrent.
        server.put_file(task.dir + ".torrent", task.torrent.bencoded);
        if (!list.empty()) list += ",";
        list += file_entry(task.name, task.torrent.info_hash_hex, server.base() + "/t/" + task.dir + ".torrent",
                           ",\"dir\":\"" + task.dir + "\"");
    }
    server.answer(test::task_list(list));
    s.config("\"api_url\": \"" + server.list_url() + "\", \"trackers\": {\"cn\": [], \"global\": []}");
    const std::string socket = (s.box.dir() / "desk.sock").string();
    auto launch = s.launch({"show_win"});
    launch.env.push_back({"YAT_SIM_DESKTOP", socket});
    auto p = s.box.start(launch);
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));

    testing::SeedPeer origin;
    // The peer offers the data of the four refused tasks. Without it an untouched file would prove
    // little, as there would be nothing to write.
    for (const testing::TestTorrent* t : {&a, &b, &c, &pack}) origin.seed(*t, peer);
    // Kept outside the lambda, so the rows last seen serve both the failure message and the checks
    // that follow.
    nlohmann::json rows;
    ASSERT_TRUE(bb::eventually(
        [&] {
            origin.connect_to(s.listen_port);
            auto w = desk.window("yat_p2p");
            if (!w) return false;
            for (const auto& control : (*w)["controls"])
                if (control["kind"] == "list_view") rows = control["rows"];
            // The row count is tested first, because row 4 may not be there yet. Waiting for d.bin
            // to seed also gives the peer time to connect for the others.
            return rows.size() == std::size(tasks) && rows[4][1] == "做种中";
        },
        yat::testkit::patience))
        << rows.dump() << p.err_so_far();
    for (std::size_t i = 0; i < std::size(tasks); ++i) {
        if (!tasks[i].refused) continue;
        EXPECT_EQ(rows[i][1], "错误") << tasks[i].name;
        EXPECT_EQ(rows[i][9], "") << tasks[i].name;
        // Column 1 is the state and column 10 the error text, which names the task's dir rather
        // than the linked file.
        EXPECT_EQ(rows[i][10], "dir 不是安全的相对路径: " + tasks[i].dir) << tasks[i].name;
    }

    // The file whose link stays inside files is served to a peer that has
    // only the seeder to fetch from.
    const fs::path fetched = s.box.dir() / "peer-b";
    // Shows that the accepted link is really read through: the bytes the second peer receives are
    // those of store.bin.
    ASSERT_TRUE(fetch_from_seeder(s, d, fetched));
    EXPECT_EQ(testing::read_file(fetched / "d.bin"), testing::read_file(files / "store.bin"));
    // Compared whole, printed by size: a rewritten file is 256 KiB of bytes.
    const std::pair<const char*, const std::string*> untouched[] = {
        {"outside/a.bin", &corrupt}, {"outside/b.bin", &shorter}, {"outside/two.bin", &corrupt}};
    for (const auto& [file, before] : untouched) {
        // A missing file reads as empty and so fails the comparison as well, which covers deletion
        // besides rewriting.
        const std::string now = s.box.read_file(file).value_or("");
        EXPECT_TRUE(now == *before) << file << " changed: " << now.size() << " bytes, had " << before->size();
    }
    // symlink_status doesn't follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "c.bin")));
    desk.user_close("yat_p2p");
    EXPECT_EQ(p.wait().exit_code, 0);
}

// A tracker on loopback that counts the announces of each info-hash and
// names no peers. Its "min interval" of 1 second lets a forced re-announce
// reach it at once.
class CountingTracker {
public:
    // One counter takes every request to /announce, whichever torrent it names; that is enough for
    // a test with a single torrent.
    CountingTracker() {
        server_.Get("/announce", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_);
                ++announces_;
            }
            // A bencoded dictionary: no complete peers, one incomplete, an interval of 1800
            // seconds, a min interval of 1 and an empty peer list. The ordinary re-announce is
            // half an hour off, so it can't account for the later announces the test waits for.
            res.set_content("d8:completei0e10:incompletei1e8:intervali1800e12:min intervali1e5:peers0:e", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~CountingTracker() {
        // The server has to stop before the join, or the join would wait for a listening call that
        // doesn't return.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }
    int announces() {
        std::lock_guard lock(m_);
        return announces_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    int announces_ = 0;
};

// With one of the worker's seconds at 50 ms, a minute without progress takes
// three real seconds: the task is resumed and announced again, once a period.
TEST(ProgramSeeding, StalledDownloadIsRetriedOncePerPeriod) {
    TaskServer server;
    CountingTracker tracker;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    const auto src = s.box.dir() / "nowhere" / "lonely.bin";
    // No peer is started for this payload, so the download can make no progress and must run into
    // the retry.
    testing::write_pattern_file(src, 50000, 7);
    // The tracker is written into the torrent itself, so its announces don't depend on the tracker
    // groups in the config.
    const testing::TestTorrent torrent = testing::make_test_torrent(src, {tracker.url()});
    server.put_file("lonely.torrent", torrent.bencoded);
    server.answer(test::task_list(file_entry("lonely.bin", torrent.info_hash_hex, server.base() + "/t/lonely.torrent")));
    s.config("\"api_url\": \"" + server.list_url() +
             "\", \"stalled_download_retry_minutes\": 1, \"trackers\": {\"cn\": [], \"global\": []}");
    std::string socket = (s.box.dir() / "desk.sock").string();
    auto launch = s.launch({"show_win"});
    // The environment is replaced rather than extended, because launch() has already set the
    // length of a second to 100 ms. The mutex folder must therefore be given again.
    launch.env = {{"YAT_MUTEX_DIR", s.box.dir().string()}, {"YAT_P2P_SECOND_MS", "50"}, {"YAT_SIM_DESKTOP", socket}};
    auto p = s.box.start(launch);
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));

    // The full log line with the task's name and the period of 1 minute. It is compared as
    // written, so a change to the program's wording has to be made here too.
    const std::string retried = "任务 lonely.bin 已连续 1 分钟无下载进展，已恢复任务并重新向 Tracker/DHT 宣告";
    // The log is read from the first edit control of the window. Without a window it is empty, and
    // the count stays 0.
    auto log_text = [&] {
        auto w = desk.window("yat_p2p");
        if (!w) return std::string();
        for (const auto& c : (*w)["controls"])
            if (c["kind"] == "edit") return c["text"].get<std::string>();
        return std::string();
    };
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        // The search goes on one character behind each hit, and npos ends it.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // The first announce belongs to the normal start of the torrent. Waiting for it gives the
    // baseline of one against which the retries are counted.
    ASSERT_TRUE(bb::eventually([&] { return tracker.announces() >= 1; })) << p.err_so_far();
    ASSERT_TRUE(bb::eventually([&] { return count(log_text(), retried) >= 1; })) << log_text();
    // The log line and the request travel separately, so the announce is waited for and not read
    // at once.
    EXPECT_TRUE(bb::eventually([&] { return tracker.announces() >= 2; })) << "the retry announces again";
    // The next retry waits for another full period.
    EXPECT_TRUE(bb::eventually([&] { return count(log_text(), retried) >= 2; })) << log_text();
    // One announce from the start and one from each of two retries make three. The comparisons use
    // >= because polling may catch the program after a further retry.
    EXPECT_TRUE(bb::eventually([&] { return tracker.announces() >= 3; }));
    desk.user_close("yat_p2p");
    EXPECT_EQ(p.wait().exit_code, 0);
}

}  // namespace
}  // namespace yat::p2p
