// The built yat_p2p fetching a file from a loopback peer, seeding it to a
// second one, and making room on a full disk.
#include <gtest/gtest.h>

#include "bt_test_peer.h"
#include "program_rig.h"
#include "yat_p2p/status_file.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::Seeder;
using test::TaskServer;
namespace bb = yat::blackbox;

// Joins its arguments into the JSON text as they are, with no escaping, so they must hold no
// quotes or backslashes. `extra` goes in after the closing quote of the torrent URL and has to
// bring its own leading comma: `,"min_disk":1` gives `..."torrent":"U","min_disk":1}`.
std::string file_entry(const std::string& name, const std::string& hash, const std::string& torrent_url,
                       const std::string& extra = "") {
    return R"({"name":")" + name + R"(","hash":")" + hash + R"(","torrent":")" + torrent_url + "\"" + extra + "}";
}

// A missing file and one that cannot be read both come back as nullopt, so a polling lambda simply
// tries again. The tests dereference the result directly only after such a poll has succeeded.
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
    // The torrent calls its content payload.bin while the task calls it a.bin, so the checks below
    // also prove that the finished file takes the task's name inside the task's `dir`.
    server.answer(test::task_list(
        file_entry("a.bin", torrent.info_hash_hex, server.base() + "/t/payload.torrent", R"(,"dir":"sub","file_size":300000)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto p = s.box.start(s.launch({"hide_win"}));

    testing::SeedPeer origin;
    origin.seed(torrent, src.parent_path());
    ASSERT_TRUE(bb::eventually(
        [&] {
            // Dialled again on every poll, because the seeder may not be listening or may not have
            // loaded the torrent at the first try.
            origin.connect_to(s.listen_port);
            auto doc = status_doc(s);
            return doc && !doc->file_list.empty() && doc->file_list[0].downed == 1;
        },
        60s))
        << p.err_so_far() << s.box.read_file("status.json").value_or("");
    EXPECT_EQ(testing::read_file(s.box.dir() / "files" / "sub" / "a.bin"), testing::read_file(src));
    EXPECT_TRUE(s.box.exists("files/sub/payload.torrent"));
    // Relative to the task's own folder: "a.bin", not "sub/a.bin".
    EXPECT_EQ(status_doc(s)->file_list[0].file_path, "a.bin");

    // A second peer gets the file from the seeder alone.
    const auto fetched = s.box.dir() / "peer-b";
    {
        testing::SeedPeer peer;
        // This peer is only ever pointed at the seeder's port, never at `origin`, and the block
        // ends its life before its file is compared.
        peer.fetch(torrent, fetched);
        ASSERT_TRUE(bb::eventually(
            [&] {
                peer.connect_to(s.listen_port);
                return peer.all_seeding();
            },
            60s));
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
    // Leftovers of the task that will not fit. Their contents are never parsed here; only whether
    // they still exist matters.
    s.box.write_file("files/big.bin", "old data");
    s.box.write_file("files/big.torrent", "old torrent");
    server.answer(test::task_list(
        file_entry("small.bin", torrent.info_hash_hex, server.base() + "/t/small.torrent", R"(,"min_disk":1)") + "," +
        file_entry("big.bin", "hb", server.base() + "/t/big.torrent", R"(,"min_disk":3)")));
    s.config("\"api_url\": \"" + server.list_url() + "\"");
    auto launch = s.launch();
    // 2ull << 30 is 2,147,483,648 bytes, which falls between the two min_disk values: small.bin
    // (1) still fits, big.bin (3) does not.
    launch.env.push_back({"YAT_P2P_FREE_BYTES", std::to_string(2ull << 30)});
    auto p = s.box.start(launch);
    // The checks below look once and do not poll, so they rely on status.json appearing after the
    // deletion and after small.torrent was saved.
    ASSERT_TRUE(bb::eventually([&] { return status_doc(s).has_value(); }, 30s));
    EXPECT_FALSE(s.box.exists("files/big.bin"));
    EXPECT_FALSE(s.box.exists("files/big.torrent"));
    EXPECT_TRUE(s.box.exists("files/small.torrent"));
    // The skipped task loses its files but keeps its status entry.
    EXPECT_EQ(status_doc(s)->file_list.size(), 2u);
    p.kill(SIGTERM);
    EXPECT_EQ(p.wait().exit_code, 0);
}

}  // namespace
}  // namespace yat::p2p
