// The built service downloading by BitTorrent from a real peer on loopback:
// a second libtorrent session in this test seeds test-made torrents, found
// through a magnet link with the peer's address, or through a small loopback
// tracker for .torrent files given by path or by URL. Engine discovery (DHT,
// LSD, UPnP, NAT-PMP) is off everywhere.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "archive_builder.h"
#include "bt_test_peer.h"
#include "platform/net.h"
#include "testing/blackbox.h"
#include "testing/page_server.h"

namespace {

using namespace std::chrono_literals;
namespace bb = yat::blackbox;
namespace fs = std::filesystem;
using json = nlohmann::json;
using yat::testing::SeedPeer;
using yat::testing::TestTorrent;

std::string sha256_hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0x0F]);
    }
    return out;
}

// A loopback web server: files by path, and a tracker at /announce that
// names the seeding peer.
class WebServer {
public:
    WebServer() {
        pages_.emplace(std::vector<yat::testkit::Page>{}, [this](httplib::Server& server) {
            server.Get("/announce", [this](const httplib::Request& req, httplib::Response& res) {
                // The seeder is not told about itself: a peer that meets itself
                // drops connections from that address.
                std::string peer;
                {
                    std::lock_guard lock(m_);
                    const auto ip = boost::asio::ip::make_address_v4(peer_address_).to_bytes();
                    peer = {static_cast<char>(ip[0]), static_cast<char>(ip[1]), static_cast<char>(ip[2]),
                            static_cast<char>(ip[3]), static_cast<char>(peer_port_ >> 8),
                            static_cast<char>(peer_port_ & 0xFF)};
                }
                if (req.get_param_value("port") == std::to_string(peer_port_)) peer.clear();
                res.set_content("d8:intervali1800e5:peers" + std::to_string(peer.size()) + ":" + peer + "e",
                                "text/plain");
            });
            server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(m_);
                auto it = files_.find(req.matches[1]);
                if (it == files_.end()) {
                    res.status = 404;
                    return;
                }
                res.set_content(it->second, "application/octet-stream");
            });
        });
        port_ = pages_->port();
    }
    ~WebServer() { pages_.reset(); }  // before the files its routes read
    void serve(const std::string& name, std::string content) {
        std::lock_guard lock(m_);
        files_[name] = std::move(content);
    }
    void set_peer(const std::string& address, int port) {
        std::lock_guard lock(m_);
        peer_address_ = address;
        peer_port_ = port;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::optional<yat::testkit::PageServer> pages_;
    int port_ = 0;
    std::atomic<int> peer_port_{0};
    std::string peer_address_ = "127.0.0.1";
    std::mutex m_;
    std::map<std::string, std::string> files_;
};

class BtService : public ::testing::Test {
protected:
    void SetUp() override { seed_dir_ = box_.dir() / "seed-data"; }

    // Writes down_config.json (ephemeral ports, discovery off, `extra` keys) and starts.
    bb::Process start(const std::string& extra = "") {
        port_ = bb::unused_port();
        std::string config = "{\"http_port\":" + std::to_string(port_) +
                             ",\"listen_port\":" + std::to_string(bb::unused_port()) +
                             R"(,"enable_dht":false,"enable_lsd":false,"enable_upnp":false,"enable_natpmp":false)";
        if (!extra.empty()) config += "," + extra;
        box_.write_file("down_config.json", config + "}");
        bb::Launch l;
        l.env = {{"YAT_MUTEX_DIR", box_.dir().string()}};
        l.time_limit = 240s;
        bb::Process p = box_.start(l);
        EXPECT_TRUE(bb::wait_for_listener(port_)) << p.err_so_far();
        return p;
    }

    json request(const std::string& head, const std::string& body = "") {
        const std::string reply = bb::exchange(port_, head + "Host: 127.0.0.1\r\nContent-Length: " +
                                                          std::to_string(body.size()) + "\r\n\r\n" + body)
                                      .reply;
        const auto at = reply.find("\r\n\r\n");
        if (at == std::string::npos) return json();
        return json::parse(reply.substr(at + 4), nullptr, false);
    }
    json post(const json& body) { return request("POST /tasks HTTP/1.1\r\n", body.dump()); }
    json task(const std::string& id) { return request("GET /tasks/" + id + " HTTP/1.1\r\n")["task"]; }

    // Polls the task until it has finished; its last JSON.
    json wait_finished(const std::string& id, std::chrono::milliseconds limit = yat::testkit::patience) {
        json last;
        bb::eventually(
            [&] {
                last = task(id);
                return last.is_object() && (last["state"] == "success" || last["state"] == "failed");
            },
            limit);
        return last;
    }

    // A seeded file (or folder when `files` has several) under seed-data.
    TestTorrent seed(const std::string& name, const std::string& content, const std::vector<std::string>& trackers = {}) {
        box_.write_file(fs::path("seed-data") / name, content);
        TestTorrent t = yat::testing::make_test_torrent(seed_dir_ / name, trackers);
        peer_.seed(t, seed_dir_);
        return t;
    }

    bb::Sandbox box_{bb::built_program("yat_down")};
    fs::path seed_dir_;
    SeedPeer peer_;
    std::uint16_t port_ = 0;
};

std::string tar_of(const std::string& name, const std::string& data) {
    using namespace yat::down::testing;
    return build_archive(Format::Tar, {Entry{.name = name, .data = data}});
}

TEST_F(BtService, MagnetDownloadIsHashCheckedAndUnpackedLeavingOtherArchivesAlone) {
    const std::string archive = tar_of("inside/readme.txt", "hello from the torrent");
    const TestTorrent t = seed("game.tar", archive);
    auto p = start();
    // An archive that is no part of the torrent, listed first in the folder.
    const fs::path save = box_.dir() / "save";
    const std::string unrelated = tar_of("unrelated.txt", "not mine");
    box_.write_file("save/aaa.tar", unrelated);

    const json created = post({{"torrent_url", peer_.magnet(t)},
                               {"save_dir", save.string()},
                               {"unzip_dir", (box_.dir() / "out").string()},
                               {"hash", "sha256:" + sha256_hex(archive)},
                               {"del_zip", true}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    EXPECT_EQ(created["task"]["state"], "downloading_bt");
    EXPECT_EQ(created["task"]["file_name"], "torrent-download");
    const json done = wait_finished(created["task"]["task_id"]);
    ASSERT_EQ(done["state"], "success") << done.dump();
    EXPECT_EQ(done["down_type"], "bt");
    EXPECT_EQ(done["info_hash"], t.info_hash_hex);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_TRUE(done["elapsed_ms"].is_number());
    EXPECT_EQ(box_.read_file("out/inside/readme.txt"), "hello from the torrent");
    EXPECT_FALSE(box_.exists("save/game.tar"));  // del_zip
    EXPECT_EQ(box_.read_file("save/aaa.tar"), unrelated);
    EXPECT_FALSE(box_.exists("out/unrelated.txt"));

    // The same request again answers with the same task.
    const json again = post({{"torrent_url", peer_.magnet(t)},
                             {"save_dir", save.string()},
                             {"unzip_dir", "ignored"}});
    EXPECT_EQ(again["task"]["task_id"], created["task"]["task_id"]);
    // The same torrent as another task is refused by the engine, not shared.
    const json dup = post({{"torrent_url", peer_.magnet(t)}, {"save_dir", (box_.dir() / "save2").string()}});
    ASSERT_EQ(dup["ok"], true) << dup.dump();
    EXPECT_EQ(dup["task"]["state"], "failed");
    EXPECT_TRUE(dup["task"]["error"].get<std::string>().starts_with("BT start failed: ")) << dup.dump();
    EXPECT_TRUE(dup["task"]["completed_at_unix_ms"].is_number());
}

TEST_F(BtService, TorrentFilesByPathAndByUrlFindThePeerThroughATracker) {
    WebServer web;
    web.set_peer(peer_.address(), peer_.port());
    const std::string data_a(200 * 1024, 'a'), data_b(150 * 1024, 'b');
    const TestTorrent a = seed("a.bin", data_a, {web.url("/announce")});
    const TestTorrent b = seed("b.bin", data_b, {web.url("/announce")});
    yat::testing::write_torrent_file(a, box_.dir() / "local" / "a.bin.torrent");
    web.serve("b.bin.torrent", b.bencoded);
    auto p = start();

    const json by_path = post({{"torrent_url", (box_.dir() / "local" / "a.bin.torrent").string()},
                               {"save_dir", (box_.dir() / "dl").string()}});
    ASSERT_EQ(by_path["ok"], true) << by_path.dump();
    EXPECT_EQ(by_path["task"]["file_name"], "a.bin");
    const json by_url = post({{"torrent_url", web.url("/files/b.bin.torrent?sig=1")},
                              {"save_dir", (box_.dir() / "dl").string()}});
    ASSERT_EQ(by_url["ok"], true) << by_url.dump();
    const std::string url_id = by_url["task"]["task_id"];
    EXPECT_EQ(box_.read_file("cache/" + url_id + ".torrent"), b.bencoded);

    EXPECT_EQ(wait_finished(by_path["task"]["task_id"])["state"], "success");
    EXPECT_EQ(wait_finished(url_id)["state"], "success");
    EXPECT_TRUE(box_.read_file("dl/a.bin") == data_a);
    EXPECT_TRUE(box_.read_file("dl/b.bin") == data_b);

    // A .torrent URL that answers 404 makes no task and leaves no file.
    const json missing = post({{"torrent_url", web.url("/files/none.torrent")}, {"save_dir", "x"}});
    EXPECT_EQ(missing["ok"], false);
    EXPECT_FALSE(missing["error"].get<std::string>().empty());
    std::size_t cached = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(box_.dir() / "cache")) ++cached;
    EXPECT_EQ(cached, 1u);
}

TEST_F(BtService, FallsBackToHttpWhenNoPeerAnswersThenIdlesOutWithCodeZero) {
    WebServer web;
    const std::string content(64 * 1024, 'z');
    web.serve("game.bin", content);
    // A torrent that nobody seeds, with a dead peer address.
    const fs::path lonely = box_.dir() / "nobody" / "game.bin";
    yat::testing::write_pattern_file(lonely, 32 * 1024, 9);
    const TestTorrent t = yat::testing::make_test_torrent(lonely);
    auto p = start(R"("idle_shutdown_seconds":4)");  // outlasts a poll on a loaded machine
    const std::string magnet = "magnet:?xt=urn:btih:" + t.info_hash_hex + "&x.pe=127.0.0.1:" + std::to_string(bb::unused_port());

    const json created = post({{"torrent_url", magnet},
                               {"http_url", web.url("/files/game.bin")},
                               {"save_dir", (box_.dir() / "dl").string()},
                               {"wait_time", 1}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "success") << done.dump();
    EXPECT_EQ(done["down_type"], "http");
    EXPECT_EQ(done["file_name"], "game.bin");
    EXPECT_EQ(done["retry_count"], 0);
    EXPECT_TRUE(box_.read_file("dl/game.bin") == content);

    // A request without an address while a task exists: ok, no stop.
    const json none = post({{"save_dir", "x"}});
    EXPECT_EQ(none, json::parse(R"({"ok":true})"));
    const bb::Outcome end = p.wait();
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.exit_code, 0) << end.err;
    EXPECT_EQ(end.err, "");
}

// The seeded torrent is a folder "pack"; a file of that name in save_dir
// makes every write of the engine fail.
class BtErrors : public BtService {
protected:
    TestTorrent blocked_pack() {
        box_.write_file("seed-data/pack/data.bin", std::string(64 * 1024, 'p'));
        TestTorrent t = yat::testing::make_test_torrent(seed_dir_ / "pack");
        peer_.seed(t, seed_dir_);
        box_.write_file("dl/pack", "in the way");
        return t;
    }
};

TEST_F(BtErrors, EngineErrorSwitchesToHttpAtOnce) {
    WebServer web;
    web.serve("pack.bin", "from the mirror");
    const TestTorrent t = blocked_pack();
    auto p = start();
    const json created = post({{"torrent_url", peer_.magnet(t)},
                               {"http_url", web.url("/files/pack.bin")},
                               {"save_dir", (box_.dir() / "dl").string()},
                               {"wait_time", 3600}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "success") << done.dump();
    EXPECT_EQ(done["down_type"], "http");
    EXPECT_EQ(done["retry_count"], 0);
    EXPECT_EQ(box_.read_file("dl/pack.bin"), "from the mirror");
}

TEST_F(BtErrors, EngineErrorsWithoutAddressRetryUntilTheBudgetIsSpent) {
    const TestTorrent t = blocked_pack();
    auto p = start(R"("retry_count":2,"retry_interval_seconds":1)");
    const json created = post({{"torrent_url", peer_.magnet(t)}, {"save_dir", (box_.dir() / "dl").string()}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "failed") << done.dump();
    EXPECT_EQ(done["retry_count"], 2);
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("BT error: ")) << done.dump();
}

TEST_F(BtService, StopRequestAnswersThenExitsWithCodeZero) {
    auto p = start();
    EXPECT_EQ(post({{"save_dir", "anything"}}), json::parse(R"({"ok":true,"shutdown":true})"));
    const bb::Outcome end = p.wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
}

// A magnet task's target names no file; a torrent of one file that is no
// archive is still the download to check.
TEST_F(BtService, SingleFileMagnetIsTheFileToCheck) {
    const std::string video(96 * 1024, 'v');
    const TestTorrent t = seed("movie.mp4", video);
    auto p = start();
    const json created = post({{"torrent_url", peer_.magnet(t)},
                               {"save_dir", (box_.dir() / "dl").string()},
                               {"hash", "sha256:" + sha256_hex(video)}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "success") << done.dump();
    EXPECT_TRUE(box_.read_file("dl/movie.mp4") == video);
}

// A disk of `bytes` for the service alone: a tmpfs mounted in a mount
// namespace of this thread, which the service inherits and which ends with
// the test process. Not mounted where the system refuses.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
        fs::create_directories(where);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// A full disk makes the engine stop writing without an error code; the task
// must still end, after its retry.
TEST_F(BtService, FullDiskEndsTheWait) {
    const TestTorrent t = seed("big.bin", std::string(512 * 1024, 'b'));
    SmallDisk disk(box_.dir() / "dl", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    auto p = start(R"("retry_count":1,"retry_interval_seconds":1)");
    const json created = post({{"torrent_url", peer_.magnet(t)}, {"save_dir", (box_.dir() / "dl").string()}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "failed") << done.dump();
    EXPECT_EQ(done["retry_count"], 1) << done.dump();
    EXPECT_EQ(done["error"], "BT error: No space left on device") << done.dump() << p.err_so_far();
}

// An earlier archive planted a link out of save_dir; a file of this torrent
// lies behind it and must be neither unpacked nor deleted.
TEST_F(BtService, FilesBehindALinkOutOfSaveDirAreLeftAlone) {
    const std::string zip = yat::down::testing::build_archive(yat::down::testing::Format::Zip, {{"inside.txt", "x"}});
    box_.write_file("seed-data/pack/docs/x.zip", zip);
    box_.write_file("seed-data/pack/readme.txt", "read me");
    const TestTorrent t = yat::testing::make_test_torrent(seed_dir_ / "pack");
    peer_.seed(t, seed_dir_);
    box_.write_file("elsewhere/x.zip", zip);
    fs::create_directories(box_.dir() / "dl" / "pack");
    fs::create_directory_symlink(box_.dir() / "elsewhere", box_.dir() / "dl" / "pack" / "docs");
    auto p = start();
    const json created = post({{"torrent_url", peer_.magnet(t)},
                               {"save_dir", (box_.dir() / "dl").string()},
                               {"unzip_dir", (box_.dir() / "out").string()},
                               {"del_zip", true}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const json done = wait_finished(created["task"]["task_id"]);
    EXPECT_EQ(done["state"], "failed") << done.dump();
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("downloaded archive not found: ")) << done.dump();
    EXPECT_TRUE(box_.exists("elsewhere/x.zip"));
    EXPECT_FALSE(box_.exists("out/inside.txt"));
}

}  // namespace
