/*
 * Sends create requests to the task manager and checks the answer together with what reached the
 * fake engine, fetcher and workers. A magnet link, a local torrent or a plain HTTP address gives a
 * task right away. A web address of a .torrent file starts a fetch first, and the answer stays
 * open until the test ends that fetch with fetch_done. Refused requests must add no task, while a
 * torrent the engine rejects still becomes one, in the failed state. The last two tests call the
 * helpers for names, limits, tracker lists and ids directly, without a rig.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "manager_fakes.h"
#include "yat_down/task_manager.h"
#include "testing/temp_folder.h"

namespace yat::down {
namespace {

namespace fs = std::filesystem;
using fakes::Rig;

// Gives each test its own temporary folder and a fresh rig, so task counts start at zero and fake
// ids start from the same value.
class CreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ManagerSettings s;
        s.exe_folder = dir_ / "exe";
        // One tracker stands in both lists and another twice in the global one, so a merge that
        // fails to drop duplicates shows up in the magnet test.
        s.trackers = Trackers{.cn = {"udp://cn/1", "udp://both"}, .global = {"udp://g/1", "udp://both", "udp://g/1"}};
        rig_ = std::make_unique<Rig>(s);
    }

    // Requests share one save folder unless a test changes it. Two of them can therefore fall on
    // the same task key, which some tests rely on and others must avoid.
    CreateTask request(std::string torrent_url, std::optional<std::string> http_url = std::nullopt) {
        CreateTask t;
        t.torrent_url = std::move(torrent_url);
        t.http_url = std::move(http_url);
        t.save_dir = (dir_ / "save").string();
        return t;
    }

    // The order of these members matters: dir_ is initialised from temp_, and the rig, declared
    // last, is destroyed before the folder it works in.
    yat::testkit::TempFolder temp_{"creation"};
    fs::path dir_ = temp_.path();
    std::unique_ptr<Rig> rig_;
};

TEST_F(CreationTest, RefusesBlankSaveDirAndStopsOnARequestWithoutAddress) {
    CreateTask blank = request("magnet:?xt=urn:btih:00", "http://h/f.zip");
    // Spaces and tabs alone count as blank, so testing only for an empty string would let this
    // through.
    blank.save_dir = "  \t";
    ApiReply r = rig_->create(blank);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "save_dir is required");
    // With the addresses gone too, the request would otherwise look like a stop request. The same
    // error shows that save_dir is checked first.
    blank.torrent_url = "";
    blank.http_url.reset();
    EXPECT_EQ(rig_->create(blank).error, "save_dir is required");

    // No address while no task exists: ok, and the service stops.
    CreateTask none = request("   ", std::string(" "));
    // Both addresses hold only spaces here, which is treated like having none.
    r = rig_->create(none);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.shutdown);
    EXPECT_FALSE(r.task.has_value());

    // Once a task exists, the same request without an address is still answered ok but no longer
    // stops the service, and it adds no task.
    ASSERT_TRUE(rig_->create(request("", "http://h/a.zip")).ok);
    r = rig_->create(none);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.shutdown);
    EXPECT_EQ(rig_->manager.task_count(), 1u);
}

TEST_F(CreationTest, MagnetTaskGoesToTheEngineWithTrackersAndLimit) {
    CreateTask t = request("magnet:?xt=urn:btih:abc", "http://h/game.zip");
    t.speed = 1;
    const ApiReply r = rig_->create(t);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.task);
    const TaskStatus& s = *r.task;
    EXPECT_EQ(s.state, TaskState::DownloadingBt);
    EXPECT_EQ(s.down_type, "bt");
    EXPECT_EQ(s.source, t.torrent_url);
    EXPECT_EQ(s.file_name, "torrent-download");
    EXPECT_EQ(s.save_path, t.save_dir);
    // The fake random source starts with zero bytes. The 4 and the 8 are the version and variant
    // bits that the id format forces in.
    EXPECT_EQ(s.task_id, "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(s.started_at_unix_ms, rig_->clock.wall);
    // A new task has none of these optional values yet; a single one being set would make the
    // whole expression true.
    EXPECT_FALSE(s.info_hash || s.error || s.completed_at_unix_ms || s.elapsed_ms);
    EXPECT_TRUE(fs::is_directory(t.save_dir));

    ASSERT_EQ(rig_->engine.added.size(), 1u);
    const auto& a = rig_->engine.added[0];
    EXPECT_EQ(a.task_id, s.task_id);
    EXPECT_EQ(a.source, t.torrent_url);
    EXPECT_TRUE(a.is_magnet);
    EXPECT_EQ(a.save_path, t.save_dir);
    EXPECT_EQ(a.trackers, (std::vector<std::string>{"udp://cn/1", "udp://both", "udp://g/1"}));
    // The request's speed counts units of 1024 bytes, so 1 becomes 1024 for the engine.
    EXPECT_EQ(a.limit, 1024u);
    EXPECT_TRUE(rig_->workers.downloads.empty());  // no HTTP while BitTorrent runs
}

TEST_F(CreationTest, LocalTorrentMustBeAnExistingFile) {
    // A folder with the right extension shows that the path must be a regular file, not merely
    // exist.
    fs::create_directories(dir_ / "folder.torrent");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // request is made.
    std::ofstream(dir_ / "game.zip.torrent") << "d4:infoe";
    for (const std::string& bad : std::vector<std::string>{(dir_ / "missing.torrent").string(),
                                                           (dir_ / "folder.torrent").string(), " magnet:?xt=urn:btih:abc",
                                                           "MAGNET:?xt=urn:btih:abc", "HTTP://h/x.torrent"}) {
        const ApiReply r = rig_->create(request(bad));
        EXPECT_FALSE(r.ok) << bad;
        // The message repeats the text as given. The leading space and the capital letters keep
        // the last three from being taken as a magnet or web address, so they are treated as paths
        // and refused.
        EXPECT_EQ(r.error, "torrent_url is not an existing .torrent file: " + bad);
    }
    EXPECT_EQ(rig_->manager.task_count(), 0u);

    const std::string local = (dir_ / "game.zip.torrent").string();
    const ApiReply r = rig_->create(request(local));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.task->file_name, "game.zip");
    ASSERT_EQ(rig_->engine.added.size(), 1u);
    EXPECT_EQ(rig_->engine.added[0].source, local);
    EXPECT_FALSE(rig_->engine.added[0].is_magnet);
}

TEST_F(CreationTest, TorrentUrlIsFetchedIntoTheCacheFolder) {
    auto reply = rig_->create_later(request("https://h/dl/game.zip.torrent?sig=1"));
    ASSERT_EQ(rig_->fetcher.calls.size(), 1u);
    // The cached file is named after the task id, so the id is chosen before the fetch, although
    // the task enters the table only afterwards.
    const fs::path cached = dir_ / "exe" / "cache" / (rig_->fetcher.calls[0].task_id + ".torrent");
    EXPECT_EQ(rig_->fetcher.calls[0].url, "https://h/dl/game.zip.torrent?sig=1");
    EXPECT_EQ(rig_->fetcher.calls[0].target, cached);
    EXPECT_TRUE(fs::is_directory(dir_ / "exe" / "cache"));
    // No answer and no task until the file is there.
    EXPECT_FALSE(Rig::answered(reply));
    EXPECT_EQ(rig_->manager.task_count(), 0u);
    EXPECT_TRUE(rig_->engine.added.empty());

    rig_->fetch_done();
    auto r = Rig::answered(reply);
    ASSERT_TRUE(r && r->ok && r->task);
    EXPECT_EQ(r->task->task_id, rig_->fetcher.calls[0].task_id);
    EXPECT_EQ(r->task->file_name, "game.zip");
    EXPECT_EQ(r->task->state, TaskState::DownloadingBt);
    // The engine is given the cached file, not the web address, and so it is not a magnet.
    EXPECT_EQ(rig_->engine.added.at(0).source, cached.string());
    EXPECT_FALSE(rig_->engine.added.at(0).is_magnet);
    EXPECT_EQ(rig_->manager.task_count(), 1u);

    auto failed = rig_->create_later(request("http://h/other.torrent"));
    // A text passed to fetch_done means the fetch failed. It becomes the error of the answer
    // unchanged, and the count stays at the one task made before.
    rig_->fetch_done("The requested URL returned error: 404");
    r = Rig::answered(failed);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, "The requested URL returned error: 404");
    EXPECT_EQ(rig_->manager.task_count(), 1u);
    EXPECT_EQ(rig_->manager.fetches_under_way(), 0u);
}

// While a .torrent file is fetched, other work goes on; what depends on the
// fetch (the same task again, the stop request) is answered after it, as if
// the fetch had held the manager.
TEST_F(CreationTest, RequestsDuringAFetchAreAnsweredAsIfItHadFinishedFirst) {
    const CreateTask slow = request("http://h/slow.torrent");
    auto first = rig_->create_later(slow);
    // The repeated request waits for the running fetch instead of starting its own, which the
    // single fetcher call below confirms.
    auto again = rig_->create_later(slow);
    CreateTask none = request("");
    // Whether this request stops the service depends on whether a task exists, and the fetch may
    // still create one, so it cannot be answered yet.
    auto stop = rig_->create_later(none);
    // Other requests are answered at once.
    EXPECT_TRUE(rig_->manager.get(std::nullopt).ok);
    CreateTask other = request("", "http://h/other.zip");
    EXPECT_EQ(rig_->create(other).task->state, TaskState::DownloadingHttp);
    EXPECT_FALSE(Rig::answered(first) || Rig::answered(again) || Rig::answered(stop));
    EXPECT_EQ(rig_->fetcher.calls.size(), 1u);

    rig_->fetch_done();
    auto a = Rig::answered(first), b = Rig::answered(again), c = Rig::answered(stop);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->task->task_id, a->task->task_id);
    EXPECT_TRUE(c->ok);
    // By the time this is decided the table holds the fetched task and the HTTP one, so the
    // service goes on.
    EXPECT_FALSE(c->shutdown);
    EXPECT_FALSE(rig_->manager.stop_requested());
    EXPECT_EQ(rig_->manager.task_count(), 2u);
}

TEST_F(CreationTest, AFailedFetchLetsTheWaitingRequestsTryAgain) {
    const CreateTask slow = request("http://h/slow.torrent");
    auto first = rig_->create_later(slow);
    auto again = rig_->create_later(slow);
    auto stop = rig_->create_later(request(""));
    rig_->fetch_done("Timeout was reached");
    // The failure answers only the request that started the fetch; the ones behind it are looked
    // at again.
    EXPECT_EQ(Rig::answered(first).value().error, "Timeout was reached");
    // The repeated request fetches for itself; the stop request still waits for it.
    ASSERT_EQ(rig_->fetcher.calls.size(), 2u);
    EXPECT_FALSE(Rig::answered(again) || Rig::answered(stop));
    rig_->fetch_done("Timeout was reached");
    EXPECT_FALSE(Rig::answered(again).value().ok);
    auto c = Rig::answered(stop);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->shutdown);  // nothing was created
    EXPECT_TRUE(rig_->manager.stop_requested());
}

TEST_F(CreationTest, EngineRefusalMakesAFailedTaskWithoutFallback) {
    rig_->engine.refuse_add = "torrent already exists in session";
    // The clock stands still during the create, so start and end are both 5000 and the elapsed
    // time is 0.
    rig_->clock.wall = 5000;
    const ApiReply r = rig_->create(request("magnet:?xt=urn:btih:abc", "http://h/f.zip"));
    // The answer is ok although the engine refused: the failure is recorded in the task. Its
    // http_url is not used, unlike after an engine error during a running download.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.task->state, TaskState::Failed);
    EXPECT_EQ(r.task->error, "BT start failed: torrent already exists in session");
    EXPECT_EQ(r.task->completed_at_unix_ms, UnixMs{5000});
    EXPECT_EQ(r.task->elapsed_ms, UnixMs{0});
    EXPECT_TRUE(rig_->workers.downloads.empty());
}

TEST_F(CreationTest, HttpTaskStartsItsDownload) {
    CreateTask t = request("", "http://h/files/game.zip?token=1");
    t.speed = 7;
    t.http_time_out = 9;
    const ApiReply r = rig_->create(t);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.task->state, TaskState::DownloadingHttp);
    EXPECT_EQ(r.task->down_type, "http");
    EXPECT_EQ(r.task->source, *t.http_url);
    EXPECT_EQ(r.task->file_name, "game.zip");
    ASSERT_EQ(rig_->workers.downloads.size(), 1u);
    const HttpAttempt& a = rig_->workers.downloads[0];
    EXPECT_EQ(a.task_id, r.task->task_id);
    EXPECT_EQ(a.url, *t.http_url);
    // The query is cut from the address before the name is used, so "game.zip?token=1" is saved as
    // "game.zip".
    EXPECT_EQ(a.target, fs::path(t.save_dir) / "game.zip");
    // HTTP gets the speed as requested; the factor 1024 is applied for the engine's limit only.
    EXPECT_EQ(a.speed, 7u);
    EXPECT_EQ(a.http_time_out, 9u);
    EXPECT_TRUE(rig_->engine.added.empty());
}

TEST_F(CreationTest, RepeatedRequestsAnswerWithTheFirstTask) {
    const ApiReply first = rig_->create(request("magnet:?xt=urn:btih:aaa"));
    // Another magnet into the same folder has the same key.
    const ApiReply second = rig_->create(request("magnet:?xt=urn:btih:bbb"));
    // Both magnets have the display name "torrent-download", and the second link is not used at
    // all.
    EXPECT_EQ(second.task->task_id, first.task->task_id);

    // A failed task still answers for its key.
    rig_->engine.refuse_add = "no";
    CreateTask t = request("", "http://h/x.zip");
    t.save_dir = (dir_ / "two").string();
    const ApiReply a = rig_->create(t);
    EXPECT_EQ(rig_->create(t).task->task_id, a.task->task_id);
    // Keys compare the texts as given: a trailing separator makes another task.
    t.save_dir += "/";
    EXPECT_NE(rig_->create(t).task->task_id, a.task->task_id);
    EXPECT_EQ(rig_->manager.task_count(), 3u);
}

TEST_F(CreationTest, SaveDirThatCannotBeCreatedIsRefused) {
    // A regular file stands where a parent folder would be needed, so creating "sub" below it must
    // fail.
    std::ofstream(dir_ / "file") << "x";
    CreateTask t = request("", "http://h/x.zip");
    t.save_dir = (dir_ / "file" / "sub").string();
    const ApiReply r = rig_->create(t);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.value_or("").empty());
    // The explicit length keeps the zero byte inside the string; built from the literal alone it
    // would end after "a".
    t.save_dir = std::string("a\0b", 3);
    EXPECT_EQ(rig_->create(t).error, "Invalid argument");
    EXPECT_EQ(rig_->manager.task_count(), 0u);
}

TEST(CreationPieces, DisplayNames) {
    struct Case {
        std::string torrent_url;
        std::optional<std::string> http_url;
        std::string want;
    };
    // A torrent address, when not blank, wins over the HTTP one. Only "/" separates, so
    // backslashes stay in the name, and a repeated .torrent ending goes completely. An address
    // ending in "/" leaves an empty name for a torrent but falls back to "torrent-download" for
    // HTTP.
    for (const auto& c : std::vector<Case>{
             {"magnet:?xt=urn:btih:1", "http://h/a.zip", "torrent-download"},
             {"https://h/game.zip.torrent?sig=1", std::nullopt, "game.zip"},
             {"C:\\dl\\game.zip.torrent", std::nullopt, "C:\\dl\\game.zip"},
             {"/dl/pack.torrent.torrent", std::nullopt, "pack"},
             {"https://h/dir/", std::nullopt, ""},
             {"", "http://h/files/", "torrent-download"},
             {"  ", "http://h/a/b.tar.gz?x=1", "b.tar.gz"},
             {"", "http://h/a/b.zip?next=/c", "c"},  // the last "/" wins, even in the query
             {"", std::nullopt, "torrent-download"},
         }) {
        CreateTask t;
        t.torrent_url = c.torrent_url;
        t.http_url = c.http_url;
        EXPECT_EQ(task_display_name(t), c.want) << c.torrent_url;
    }
}

TEST(CreationPieces, LimitsTrackersAndIds) {
    EXPECT_EQ(download_limit_bytes(0), 0u);
    EXPECT_EQ(download_limit_bytes(1), 1024u);
    // This is the smallest speed whose product overflows: 2^54 times 1024 is 2^64, which would
    // wrap to 0. The result is held at the maximum instead.
    EXPECT_EQ(download_limit_bytes(UINT64_MAX / 1024 + 1), UINT64_MAX);

    const Trackers t{.cn = {"c1", "x"}, .global = {"g1", "x", "c1"}};
    EXPECT_EQ(tracker_list(TrackerPriority::ChinaFirst, t), (std::vector<std::string>{"c1", "x", "g1"}));
    // The first occurrence decides the place: "c1" and "x" already stand in the global list, so
    // the China list adds nothing.
    EXPECT_EQ(tracker_list(TrackerPriority::GlobalFirst, t), (std::vector<std::string>{"g1", "x", "c1"}));
    EXPECT_TRUE(tracker_list(TrackerPriority::GlobalFirst, {}).empty());

    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    std::array<std::uint8_t, 16> seq;
    for (int i = 0; i < 16; ++i) seq[i] = static_cast<std::uint8_t>(i * 17);
    // Byte i is i times 0x11. Byte 6 changes from 66 to 46 for the version, while byte 8 stays 88
    // because its top two bits are already the variant's 10.
    EXPECT_EQ(format_uuid_v4(seq), "00112233-4455-4677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace yat::down
