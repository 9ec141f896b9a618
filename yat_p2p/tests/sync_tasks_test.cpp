/*
 * Runs whole refreshes of the task list against fakes for HTTP, the engine and disk space, while
 * torrent and data files are real ones in a temporary folder. Each test sets the list, calls
 * SyncRig::sync() and then looks at the published rows, the calls the engine recorded and the
 * files left behind. A problem with one task normally ends as an error row while the refresh
 * succeeds. The refresh as a whole fails when the list is empty or when no task is left after the
 * space check.
 */
#include "yat_p2p/sync_tasks.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "worker_fakes.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;

// The arguments are pasted in without escaping, so callers pass text that is already JSON-escaped:
// the C++ literal "a\\\\b" yields the name a\b. Text in extra must begin with a comma, since it
// follows min_disk.
std::string file_json(const std::string& name, const std::string& hash, std::int64_t order = 0,
                      std::uint64_t min_disk = 0, const std::string& extra = "") {
    return R"({"name":")" + name + R"(","hash":")" + hash + R"(","torrent":"http://t.test/)" + hash +
           R"(.torrent","order":)" + std::to_string(order) + R"(,"min_disk":)" + std::to_string(min_disk) + extra + "}";
}

// Keeps one worker alive across calls, so that a second sync() meets the rows, files and engine
// state left by the first.
struct SyncRig : fakes::Rig {
    test::TempDir dir;
    std::string files;
    std::map<std::string, HttpGet> torrent_replies;
    SharedRunState state = std::make_shared<SharedGuarded<RunState>>();
    std::unique_ptr<Worker> worker;

    SyncRig() {
        // A scripted reply takes precedence, then a URL ending in .torrent gets a body that names
        // it, and everything else gets the task list. The list is put together at the time of the
        // request, so it picks up the current value of files.
        http->answer = [this](const std::string& url) {
            if (auto it = torrent_replies.find(url); it != torrent_replies.end()) return it->second;
            if (url.ends_with(".torrent")) return fakes::ok_body("torrent of " + url);
            return fakes::ok_body(R"({"code":1,"msg":"","time":"T","data":{"speed_up":18014398509481984,"speed_down":0,"file_list":[)" +
                                  files + "]}}");
        };
    }
    Status sync(const std::string& list) {
        files = list;
        // The first call builds and starts the worker, and start() performs the first refresh.
        // Anything the worker should find at startup must be set up before that.
        if (!worker) {
            AppConfig config = default_app_config();
            config.api_url = "http://s.test/list";
            worker = std::make_unique<Worker>(
                WorkerStart{app_paths_in(dir.path()), config, state, false, TrackerMode::FromConfig}, ports());
            return worker->start();
        }
        return sync_tasks(worker->context());
    }
    // Copies the rows out under the read lock, so a test can keep them through a later refresh.
    std::vector<TaskView> rows() { return (*state->read())->tasks; }
    std::filesystem::path files_dir() { return dir / "files"; }
};

TEST(SyncTasks, OrderRowsAndEngineHandOver) {
    SyncRig rig;
    ASSERT_TRUE(rig.sync(file_json("a", "h1", 5) + "," + file_json("b", "h2", 9) + "," +
                         file_json("c", "h3", 5, 0, R"(,"url":"http://seed.test/c","dir":".\\sub/x","file_size":77)")));
    auto rows = rig.rows();
    ASSERT_EQ(rows.size(), 3u);
    // Higher order comes first, and equal orders keep the order of the list: 9 leads, then h1
    // before h3 with 5 each.
    EXPECT_EQ(rows[0].key, "h2");
    EXPECT_EQ(rows[1].key, "h1");
    EXPECT_EQ(rows[2].key, "h3");
    EXPECT_EQ(rows[2].total_wanted, 77u);
    // The dir was ".\sub/x" after JSON decoding. Both kinds of slash separate folders, and the
    // leading dot disappears.
    EXPECT_EQ(rows[2].save_path, rig.files_dir() / "sub" / "x");
    EXPECT_EQ(rows[2].tracker_count, 13u);
    ASSERT_EQ(rig.engine->added.size(), 3u);
    const SeedTask& c = rig.engine->added[2];
    EXPECT_EQ(c.http_seed, "http://seed.test/c");
    EXPECT_EQ(c.torrent_path, rig.files_dir() / "sub" / "x" / "h3.torrent");
    // Without a url in the list the seed stays unset, rather than becoming an empty string.
    EXPECT_FALSE(rig.engine->added[0].http_seed);
    EXPECT_EQ(test::read_text(rig.files_dir() / "h1.torrent"), "torrent of http://t.test/h1.torrent");
    EXPECT_FALSE(std::filesystem::exists(rig.files_dir() / "h1.torrent.tmp"));
    // The list gives speed_up as 2^54. Times 1024 that is 2^64, one more than 64 bits can hold, so
    // the engine must get the maximum and not a wrapped 0.
    EXPECT_EQ(rig.engine->calls.back(), "limits 18446744073709551615 0");

    // An existing .torrent is never fetched again.
    test::write_text(rig.files_dir() / "h1.torrent", "damaged");
    const std::size_t asked = rig.http->asked.size();
    ASSERT_TRUE(rig.sync(file_json("a", "h1", 5)));
    // The one additional request is for the task list itself.
    EXPECT_EQ(rig.http->asked.size(), asked + 1);
    EXPECT_EQ(test::read_text(rig.files_dir() / "h1.torrent"), "damaged");
}

TEST(SyncTasks, UnsafeNamesGiveErrorRows) {
    const std::pair<std::string, std::string> rows[] = {
        {file_json("..", "h"), "name 不是安全的文件名: .."},
        {file_json("a/b", "h"), "name 不是安全的文件名: a/b"},
        {file_json("a\\\\b", "h"), "name 不是安全的文件名: a\\b"},
        {file_json("C:", "h"), "name 不是安全的文件名: C:"},
        {file_json("   ", "h"), "name 不是安全的文件名:    "},
        {file_json("a\\u0007b", "h"), "name 不是安全的文件名: a\ab"},
        {file_json("a", "h", 0, 0, R"(,"dir":"..\\x")"), "dir 不是安全的相对路径: ..\\x"},
        {file_json("a", "h", 0, 0, R"(,"dir":"\\x")"), "dir 不是安全的相对路径: \\x"},
        {file_json("a", "h", 0, 0, R"(,"dir":"C:\\x")"), "dir 不是安全的相对路径: C:\\x"},
        {file_json("a", "h", 0, 0, R"(,"dir":"/abs")"), "dir 不是安全的相对路径: /abs"},
        {R"({"name":"a","hash":"h","torrent":"http://t.test/dir/"})", "种子 URL 中没有文件名"},
        {R"({"name":"a","hash":"h","torrent":"not a url"})", "种子 URL 无效: not a url"},
        {R"({"name":"a","hash":"h","torrent":"http://t.test/..%2F"})", ""},
        {R"({"name":"a.torrent","hash":"h","torrent":"http://t.test/a.torrent"})",
         "种子文件名与数据文件名相同: a.torrent"},
    };
    // An empty text marks a row that must be accepted: "..%2F" is not decoded, so it is an
    // ordinary file name and does not climb out of the folder.
    for (const auto& [file, text] : rows) {
        SyncRig rig;
        // A good task goes first. It shows that a bad neighbour does not stop it, and it must be
        // the one task that reaches the engine.
        ASSERT_TRUE(rig.sync(file_json("ok", "hok") + "," + file)) << file;
        const TaskView row = rig.rows()[1];
        if (text.empty()) {
            EXPECT_NE(row.state, SeedState::Failed) << file;
            continue;
        }
        EXPECT_EQ(row.state, SeedState::Failed) << file;
        EXPECT_TRUE(row.error.starts_with(text)) << row.error;
        EXPECT_EQ(row.save_path, "");
        EXPECT_EQ(rig.engine->added.size(), 1u);
    }
}

TEST(SyncTasks, TorrentNameKeepsPercentEscapes) {
    FileConfig f;
    f.name = "a";
    // The query and the fragment are cut off before the last path segment is taken as the file
    // name.
    f.torrent = "http://t.test/a/b%20c.torrent?x=1#y";
    auto paths = resolve_task_paths("/files", f);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->torrent_path, std::filesystem::path("/files/b%20c.torrent"));
}

TEST(SyncTasks, TorrentDownloadFailureIsAnErrorRow) {
    SyncRig rig;
    HttpGet gone;
    gone.status = 404;
    // The 404 concerns the second torrent alone, so the refresh succeeds and the cause appears in
    // that task's row.
    rig.torrent_replies["http://t.test/h2.torrent"] = gone;
    ASSERT_TRUE(rig.sync(file_json("a", "h1") + "," + file_json("b", "h2")));
    EXPECT_EQ(rig.rows()[1].error, "种子地址返回 HTTP 错误: http://t.test/h2.torrent: HTTP status 404");
    EXPECT_EQ(rig.rows()[1].state, SeedState::Failed);
}

TEST(SyncTasks, DiskSpaceSkipRemovesFromEngineThenDeletes) {
    SyncRig rig;
    // With 3 GiB free, the file that wants 4 GiB is skipped and the one that wants 1 GiB goes
    // ahead.
    rig.space->bytes = 3ull << 30;
    ASSERT_TRUE(rig.sync(file_json("big.bin", "hb", 0, 4) + "," + file_json("small.bin", "hs", 0, 1)));
    // Later the big file is complete on disk and space is short again.
    test::write_text(rig.files_dir() / "big.bin", "data");
    test::write_text(rig.files_dir() / "hb.torrent", "t");
    std::filesystem::create_directories(rig.dir / "outside");
    test::write_text(rig.dir / "outside" / "keep", "k");
    // The third task's data name is a link to a folder outside. Cleaning up through the link would
    // delete the file "keep".
    std::filesystem::create_directory_symlink(rig.dir / "outside", rig.files_dir() / "linked");
    ASSERT_TRUE(rig.sync(file_json("big.bin", "hb", 0, 4) + "," + file_json("small.bin", "hs", 0, 1) + "," +
                         file_json("linked", "hl", 0, 4)));
    auto rows = rig.rows();
    EXPECT_EQ(rows[0].state, SeedState::SkippedForSpace);
    EXPECT_EQ(rows[0].error, "磁盘剩余空间低于 4 GiB");
    // A skipped task still shows its folder, unlike a task with an unsafe name, whose save_path
    // stays empty.
    EXPECT_EQ(rows[0].save_path, rig.files_dir());
    EXPECT_FALSE(std::filesystem::exists(rig.files_dir() / "big.bin"));
    EXPECT_FALSE(std::filesystem::exists(rig.files_dir() / "hb.torrent"));
    // Removed from the engine before its files went.
    const auto& calls = rig.engine->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "remove hb"), calls.end());
    // A link is removed itself; what it points at stays.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rig.files_dir() / "linked")));
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "outside" / "keep"));
    EXPECT_EQ(rows[1].state, SeedState::Waiting);
    auto log = (*rig.state->read())->logs;
    EXPECT_NE(std::find(log.begin(), log.end(), "[1700000000] 任务 big.bin 空间不足，已删除对应文件和种子"), log.end());
}

TEST(SyncTasks, TooLittleSpaceFailsTheRefresh) {
    SyncRig rig;
    // 1 GiB is free and the one task wants 2 GiB, so nothing is left to run and the refresh itself
    // fails.
    rig.space->bytes = 1ull << 30;
    auto all_skipped = rig.sync(file_json("a", "h1", 0, 2));
    ASSERT_FALSE(all_skipped);
    EXPECT_EQ(all_skipped.error(), "清理后磁盘空间仍不足，剩余 1073741824 bytes，最低要求 2 GiB");
    EXPECT_TRUE(rig.rows().empty());  // not published

    SyncRig some;
    some.space->bytes = (1ull << 30) - 1;
    some.files = file_json("a", "h1", 0, 0);
    ASSERT_TRUE(some.sync(file_json("a", "h1")));
    some.space->bytes = 1;
    // min_disk 0 is never skipped; 2^34 GiB and more always are.
    auto refresh = some.sync(file_json("a", "h1", 0, 0) + "," + file_json("b", "h2", 0, 1ull << 34));
    // 2^34 GiB is 2^64 bytes, which would wrap to 0 in 64 bits and let the task through. The
    // refresh succeeds because task a remains.
    ASSERT_TRUE(refresh) << refresh.error();
    EXPECT_EQ(some.rows()[1].state, SeedState::SkippedForSpace);
}

TEST(SyncTasks, EmptyListAndEngineRefusals) {
    SyncRig rig;
    ASSERT_TRUE(rig.sync(file_json("a", "h1")));
    // Plants a tracker failure by hand. The server answers the next list request, so the failure
    // is cleared even though the empty list makes the refresh fail.
    rig.worker->context().tracker_failure_map["u"] = {"u", 1, "x"};
    auto empty = rig.sync("");
    EXPECT_EQ(empty.error(), "API 没有返回可参与的文件任务");
    EXPECT_TRUE(rig.worker->context().tracker_failure_map.empty());
    // The failed refresh leaves the earlier rows in place.
    EXPECT_EQ(rig.rows().size(), 1u);

    // Both engine calls now fail. The refresh still succeeds, and the row shows the limits error
    // rather than the one from adding.
    rig.engine->limits_result = Error{"设置 libtorrent 总限速失败", {"bad"}};
    rig.engine->add_result = Error{"添加种子失败: a", {"broken"}};
    ASSERT_TRUE(rig.sync(file_json("a", "h1")));
    EXPECT_EQ(rig.rows()[0].state, SeedState::Failed);
    EXPECT_EQ(rig.rows()[0].error, "设置 libtorrent 总限速失败: bad");
}

// The engine refusing a data file that links out of files gives the unsafe
// folder's error row, and takes a torrent it held from before out of the
// session; the folder bound travels with every task.
TEST(SyncTasks, DataFileOutsideFilesGetsTheUnsafeFolderRow) {
    SyncRig rig;
    rig.engine->add_result = make_error("添加种子失败: a", ErrorKind::Refused);
    ASSERT_TRUE(rig.sync(file_json("ok", "hok") + "," + file_json("a", "h1", 0, 0, R"(,"dir":"sub")")));
    EXPECT_EQ(rig.engine->added.at(0).files_dir, rig.files_dir());
    const TaskView row = rig.rows()[1];
    EXPECT_EQ(row.state, SeedState::Failed);
    // The engine's own text is replaced by the message for an unsafe dir, so both ways of leaving
    // the folder look the same to the user.
    EXPECT_EQ(row.error, "dir 不是安全的相对路径: sub");
    EXPECT_EQ(row.save_path, "");
    EXPECT_NE(std::find(rig.engine->calls.begin(), rig.engine->calls.end(), "remove h1"), rig.engine->calls.end());
}

TEST(SyncTasks, CheckingStateNeedsTheFileOnDisk) {
    SyncRig rig;
    // This has to be on disk before the first sync(), because the worker loads it when it starts.
    // Both entries say downed, but just "a" has its data file, so b must start as waiting.
    test::write_text(rig.dir / "status.json",
                     R"({"file_list":[{"name":"a","hash":"h1","torrent":"t","downed":1,"file_path":"a"},
                                      {"name":"b","hash":"h2","torrent":"t","downed":1,"file_path":"b"}]})");
    test::write_text(rig.files_dir() / "a", "x");
    ASSERT_TRUE(rig.sync(file_json("a", "h1") + "," + file_json("b", "h2")));
    EXPECT_EQ(rig.rows()[0].state, SeedState::Checking);
    EXPECT_EQ(rig.rows()[1].state, SeedState::Waiting);
}

}  // namespace
}  // namespace yat::p2p
