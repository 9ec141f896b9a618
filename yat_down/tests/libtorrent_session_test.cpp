#include "yat_down/libtorrent_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "bt_test_peer.h"
#include "common/text.h"
#include "testing/temp_folder.h"
#include "testing/patience.h"

namespace yat::down {
namespace {

namespace fs = std::filesystem;
using yat::testing::SeedPeer;
using yat::testing::TestTorrent;

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = yat::testkit::patience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

SessionSettings loopback_settings() {
    SessionSettings s;
    s.listen_port = 0;  // ephemeral, for tests only
    s.enable_dht = s.enable_lsd = s.enable_upnp = s.enable_natpmp = false;
    return s;
}

TEST(EngineSettings, ClampsToTheEnginesRange) {
    struct Case {
        std::uint32_t connections, downloads;
        int want_connections, want_downloads;
    };
    for (const Case c : {Case{0, 0, 50, 1}, Case{49, 3, 50, 3}, Case{500, 7, 500, 7},
                         Case{UINT32_MAX, UINT32_MAX, INT_MAX, INT_MAX}}) {
        SessionSettings s;
        s.max_connections = c.connections;
        s.max_active_downloads = c.downloads;
        const EngineLimits got = engine_limits(s);
        EXPECT_EQ(got.connections_limit, c.want_connections) << c.connections;
        EXPECT_EQ(got.active_downloads, c.want_downloads) << c.downloads;
    }
    EXPECT_EQ(listen_interfaces_text(46881), "0.0.0.0:46881,[::]:46881");
    EXPECT_EQ(torrent_download_limit(0), 0);
    EXPECT_EQ(torrent_download_limit(1024), 1024);
    EXPECT_EQ(torrent_download_limit(2000000001), 2000000000);
    EXPECT_EQ(torrent_download_limit(UINT64_MAX), 2000000000);
}

TEST(Utf8Lossy, KeepsValidSequencesAndMarksEachBadByte) {
    struct Case {
        std::string in, want;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", "plain"},
             {"A\xFF" "B", "A?B"},
             {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
             {"x\xC3", "x?"},                  // cut short by the end
             {"\xE4\xB8" "A", "??A"},           // cut short by a non-continuation byte
             {"\x80\xC0\xC1\xF5", "????"},
             {"\xE0\x80\x80", "\xE0\x80\x80"},  // overlong forms pass as they stand
             {"\xED\xA0\x80", "\xED\xA0\x80"},  // so do encoded surrogates
             {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
         }) {
        EXPECT_EQ(utf8_lossy_bytewise(c.in), c.want);
    }
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = new_libtorrent_session(loopback_settings());
        ASSERT_TRUE(made.ok()) << made.error();
        engine_ = std::move(made.value());
    }
    void TearDown() override {
        engine_.reset();
    }

    // A seeded file of `size` bytes named `name`, and its torrent.
    TestTorrent seeded(const std::string& name, std::uint64_t size, std::uint32_t seed = 1) {
        const fs::path content = dir_ / "seed" / name;
        yat::testing::write_pattern_file(content, size, seed);
        TestTorrent t = yat::testing::make_test_torrent(content);
        peer_.seed(t, content.parent_path());
        return t;
    }

    std::optional<BtTaskStatus> status_of(const std::string& id) {
        for (auto& s : engine_->statuses())
            if (s.task_id == id) return s;
        return std::nullopt;
    }

    yat::testkit::TempFolder temp_{"bt-session"};
    fs::path dir_ = temp_.path();
    SeedPeer peer_;
    std::unique_ptr<LibtorrentSession> engine_;
};

TEST_F(SessionTest, DownloadsFromAMagnetWithAPeerAddress) {
    const TestTorrent t = seeded("game.bin", 300 * 1024);
    const fs::path save = dir_ / "down";
    ASSERT_TRUE(engine_->add_task("t1", peer_.magnet(t), true, save.string(), {}, 0).ok());

    ASSERT_TRUE(wait_for([&] {
        auto s = status_of("t1");
        return s && s->is_seeding;
    })) << "no download from the loopback peer";
    const BtTaskStatus s = *status_of("t1");
    EXPECT_EQ(s.info_hash, t.info_hash_hex);
    EXPECT_EQ(s.total, 300u * 1024u);
    EXPECT_FLOAT_EQ(s.progress, 1.0f);
    EXPECT_EQ(s.name, "");  // the status query does not ask for the name
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(yat::testing::read_file(save / "game.bin"), yat::testing::read_file(dir_ / "seed" / "game.bin"));

    const auto files = engine_->task_files("t1");
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, std::vector<fs::path>{save / "game.bin"});

    // Removing keeps the data and drops the task from the list.
    engine_->remove_task("t1");
    EXPECT_TRUE(engine_->statuses().empty());
    EXPECT_TRUE(fs::exists(save / "game.bin"));
    EXPECT_EQ(engine_->restart_task("t1").error(), "unknown task");
    EXPECT_FALSE(engine_->task_files("t1").has_value());
}

TEST_F(SessionTest, KnowsALocalTorrentsFilesAndRefusesItsDuplicate) {
    const fs::path content = dir_ / "seed" / "pack";
    yat::testing::write_pattern_file(content / "a.bin", 40 * 1024, 1);
    yat::testing::write_pattern_file(content / "sub" / "b.zip", 20 * 1024, 2);
    const TestTorrent t = yat::testing::make_test_torrent(content);
    peer_.seed(t, content.parent_path());
    const fs::path torrent_file = dir_ / "pack.torrent";
    yat::testing::write_torrent_file(t, torrent_file);

    const fs::path save = dir_ / "down";
    ASSERT_TRUE(engine_->add_task("t1", torrent_file.string(), false, save.string(), {}, 0).ok());
    // Metadata comes from the file: the files are known before any data.
    auto files = engine_->task_files("t1");
    ASSERT_TRUE(files.has_value());
    std::sort(files->begin(), files->end());
    EXPECT_EQ(*files, (std::vector<fs::path>{save / "pack" / "a.bin", save / "pack" / "sub" / "b.zip"}));

    // Another task of the same info-hash must not share the first one's torrent.
    const auto dup = engine_->add_task("t2", peer_.magnet(t), true, (dir_ / "other").string(), {}, 0);
    ASSERT_FALSE(dup.ok());
    EXPECT_FALSE(dup.error().empty());
    ASSERT_EQ(engine_->statuses().size(), 1u);
    EXPECT_EQ(engine_->statuses()[0].task_id, "t1");
    EXPECT_EQ(engine_->statuses()[0].info_hash, t.info_hash_hex);
}

TEST_F(SessionTest, KeepsTheListInAddOrderAndIgnoresRepeatedIds) {
    const TestTorrent a = seeded("a.bin", 20 * 1024, 1);
    const TestTorrent b = seeded("b.bin", 20 * 1024, 2);
    const TestTorrent c = seeded("c.bin", 20 * 1024, 3);
    EXPECT_TRUE(engine_->statuses().empty());
    ASSERT_TRUE(engine_->add_task("a", peer_.magnet(a), true, (dir_ / "a").string(), {}, 0).ok());
    ASSERT_TRUE(engine_->add_task("b", peer_.magnet(b), true, (dir_ / "b").string(), {"http://127.0.0.1:1/announce"}, 1024).ok());
    ASSERT_TRUE(engine_->add_task("c", peer_.magnet(c), true, (dir_ / "c").string(), {}, 0).ok());
    // Same id, another source: nothing happens.
    ASSERT_TRUE(engine_->add_task("a", "not a magnet", true, "/nowhere", {}, 0).ok());
    engine_->remove_task("b");
    engine_->remove_task("never-added");

    std::vector<std::string> ids;
    for (const auto& s : engine_->statuses()) ids.push_back(s.task_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(engine_->restart_task("a").ok());
    EXPECT_EQ(engine_->restart_task("b").error(), "unknown task");

    engine_->stop();
    engine_->stop();  // a second stop does nothing
}

TEST_F(SessionTest, RefusesBadSourcesAndLeavesTheListAlone) {
    EXPECT_FALSE(engine_->add_task("m", "magnet:?xt=urn:btih:nothex", true, dir_.string(), {}, 0).ok());
    EXPECT_FALSE(engine_->add_task("f", (dir_ / "missing.torrent").string(), false, dir_.string(), {}, 0).ok());
    std::ofstream(dir_ / "junk.torrent") << "not bencoded";
    const auto junk = engine_->add_task("j", (dir_ / "junk.torrent").string(), false, dir_.string(), {}, 0);
    ASSERT_FALSE(junk.ok());
    EXPECT_FALSE(junk.error().empty());
    EXPECT_TRUE(engine_->statuses().empty());
    EXPECT_EQ(engine_->restart_task("m").error(), "unknown task");
}

TEST_F(SessionTest, ReportsATorrentErrorWithTheLibrarysText) {
    const TestTorrent t = seeded("game.bin", 64 * 1024);
    // The save path is a file, so the engine cannot write the payload.
    const fs::path blocker = dir_ / "blocker";
    std::ofstream(blocker) << "x";
    ASSERT_TRUE(engine_->add_task("t1", peer_.magnet(t), true, blocker.string(), {}, 0).ok());
    ASSERT_TRUE(wait_for([&] {
        auto s = status_of("t1");
        return s && !s->error.empty();
    })) << "no error reported";
    EXPECT_FALSE(status_of("t1")->is_seeding);
    // A restart clears the error for now; the write fails again later.
    EXPECT_TRUE(engine_->restart_task("t1").ok());
}

}  // namespace
}  // namespace yat::down
