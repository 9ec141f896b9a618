// The built yat_p2p fetching a file from a loopback peer, seeding it to a
// second one, and making room on a full disk.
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

std::string file_entry(const std::string& name, const std::string& hash, const std::string& torrent_url,
                       const std::string& extra = "") {
    return R"({"name":")" + name + R"(","hash":")" + hash + R"(","torrent":")" + torrent_url + "\"" + extra + "}";
}

std::optional<StatusDocument> status_doc(const Seeder& s) {
    if (!s.box.exists("status.json")) return std::nullopt;
    auto doc = read_status_file(s.box.dir() / "status.json");
    if (!doc) return std::nullopt;
    return *doc;
}

TEST(ProgramSeeding, FetchesFromOnePeerAndSeedsToAnother) {
    TaskServer server;
    Seeder s;
    FakeHost host(s.box.dir() / "host");
    const auto src = s.box.dir() / "peer-a" / "payload.bin";
    testing::write_pattern_file(src, 300000, 3);
    const testing::TestTorrent torrent = testing::make_test_torrent(src);
    server.put_file("payload.torrent", torrent.bencoded);
    server.answer(test::task_list(
        file_entry("a.bin", torrent.info_hash_hex, server.base() + "/t/payload.torrent", R"(,"dir":"sub","file_size":300000)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto p = s.box.start(s.launch({"hide_win"}));

    testing::SeedPeer origin;
    origin.seed(torrent, src.parent_path());
    ASSERT_TRUE(bb::eventually(
        [&] {
            origin.connect_to(s.listen_port);
            auto doc = status_doc(s);
            return doc && !doc->file_list.empty() && doc->file_list[0].downed == 1;
        },
        yat::testkit::patience))
        << p.err_so_far() << s.box.read_file("status.json").value_or("");
    EXPECT_EQ(testing::read_file(s.box.dir() / "files" / "sub" / "a.bin"), testing::read_file(src));
    EXPECT_TRUE(s.box.exists("files/sub/payload.torrent"));
    EXPECT_EQ(status_doc(s)->file_list[0].file_path, "a.bin");

    // A second peer gets the file from the seeder alone.
    const auto fetched = s.box.dir() / "peer-b";
    {
        testing::SeedPeer peer;
        peer.fetch(torrent, fetched);
        ASSERT_TRUE(bb::eventually(
            [&] {
                peer.connect_to(s.listen_port);
                return peer.all_seeding();
            },
            yat::testkit::patience));
    }
    EXPECT_EQ(testing::read_file(fetched / "payload.bin"), testing::read_file(src));
    p.kill(SIGTERM);
    auto out = p.wait();
    EXPECT_EQ(out.exit_code, 0) << out.err;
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
    s.box.write_file("files/big.bin", "old data");
    s.box.write_file("files/big.torrent", "old torrent");
    server.answer(test::task_list(
        file_entry("small.bin", torrent.info_hash_hex, server.base() + "/t/small.torrent", R"(,"min_disk":1)") + "," +
        file_entry("big.bin", "hb", server.base() + "/t/big.torrent", R"(,"min_disk":3)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto launch = s.launch();
    launch.env.push_back({"YAT_P2P_FREE_BYTES", std::to_string(2ull << 30)});
    auto p = s.box.start(launch);
    ASSERT_TRUE(bb::eventually([&] { return status_doc(s).has_value(); }));
    EXPECT_FALSE(s.box.exists("files/big.bin"));
    EXPECT_FALSE(s.box.exists("files/big.torrent"));
    EXPECT_TRUE(s.box.exists("files/small.torrent"));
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
    const std::string socket = (s.box.dir() / "desk.sock").string();
    auto launch = s.launch({"show_win"});
    launch.env.push_back({"YAT_SIM_DESKTOP", socket});
    auto p = s.box.start(launch);
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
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
            origin.connect_to(s.listen_port);
            return label().starts_with("公网可连入");
        },
        yat::testkit::patience))
        << label() << p.err_so_far();
    desk.user_close("yat_p2p");
    EXPECT_EQ(p.wait().exit_code, 0);
}

// A tracker on loopback that counts the announces of each info-hash and
// names no peers. Its "min interval" of 1 second lets a forced re-announce
// reach it at once.
class CountingTracker {
public:
    CountingTracker() {
        server_.Get("/announce", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_);
                ++announces_;
            }
            res.set_content("d8:completei0e10:incompletei1e8:intervali1800e12:min intervali1e5:peers0:e", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~CountingTracker() {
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
    testing::write_pattern_file(src, 50000, 7);
    const testing::TestTorrent torrent = testing::make_test_torrent(src, {tracker.url()});
    server.put_file("lonely.torrent", torrent.bencoded);
    server.answer(test::task_list(file_entry("lonely.bin", torrent.info_hash_hex, server.base() + "/t/lonely.torrent")));
    s.config("\"api_url\": \"" + server.list_url() +
             "\", \"stalled_download_retry_minutes\": 1, \"trackers\": {\"cn\": [], \"global\": []}");
    std::string socket = (s.box.dir() / "desk.sock").string();
    auto launch = s.launch({"show_win"});
    launch.env = {{"YAT_MUTEX_DIR", s.box.dir().string()}, {"YAT_P2P_SECOND_MS", "50"}, {"YAT_SIM_DESKTOP", socket}};
    auto p = s.box.start(launch);
    yat::testing::SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));

    const std::string retried = "任务 lonely.bin 已连续 1 分钟无下载进展，已恢复任务并重新向 Tracker/DHT 宣告";
    auto log_text = [&] {
        auto w = desk.window("yat_p2p");
        if (!w) return std::string();
        for (const auto& c : (*w)["controls"])
            if (c["kind"] == "edit") return c["text"].get<std::string>();
        return std::string();
    };
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(bb::eventually([&] { return tracker.announces() >= 1; })) << p.err_so_far();
    ASSERT_TRUE(bb::eventually([&] { return count(log_text(), retried) >= 1; })) << log_text();
    EXPECT_TRUE(bb::eventually([&] { return tracker.announces() >= 2; })) << "the retry announces again";
    // The next retry waits for another full period.
    EXPECT_TRUE(bb::eventually([&] { return count(log_text(), retried) >= 2; })) << log_text();
    EXPECT_TRUE(bb::eventually([&] { return tracker.announces() >= 3; }));
    desk.user_close("yat_p2p");
    EXPECT_EQ(p.wait().exit_code, 0);
}

}  // namespace
}  // namespace yat::p2p
