/*
 * Checks the Worker from start to stop against the fakes, mostly on the test's own thread. Most
 * tests build a WorkerRig, adjust its config or files, call make() and start(), and then call the
 * ticks, commands or events directly, moving the fake clock in between. Results are read from a
 * snapshot of the shared run state, the engine's call log, the URLs asked for and status.json on
 * disk. Only the last test runs the real loop on a second thread.
 */
#include "yat_p2p/worker.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "worker_fakes.h"
#include "testing/patience.h"

namespace yat::p2p {
namespace {

using namespace std::chrono_literals;

// Takes the inner JSON objects of file_list, comma separated. The speeds 1 and 2 reach the engine
// as 1024 and 2048, which the start test checks.
std::string answer_with(const std::string& files) {
    return R"({"code":1,"msg":"","time":"T1","data":{"speed_up":1,"speed_down":2,"file_list":[)" + files + "]}}";
}
const std::string kOneFile = R"({"name":"a.bin","hash":"ha","torrent":"http://t.test/a.torrent"})";

// The answer function captures this, so a rig must stay in place and outlive any worker that still
// asks for URLs.
struct WorkerRig : fakes::Rig {
    test::TempDir dir;
    AppConfig config = default_app_config();
    SharedRunState state = std::make_shared<SharedGuarded<RunState>>();
    std::function<std::string()> list = [] { return answer_with(kOneFile); };
    bool service_up = true;

    WorkerRig() {
        http->answer = [this](const std::string& url) {
            // Tested before service_up, so turning the service off fails the task list but not the
            // torrent downloads.
            if (url.ends_with(".torrent")) return fakes::ok_body("d4:infoe");
            if (!service_up) {
                HttpGet g;
                g.stage = HttpGet::Stage::NoHead;
                g.error = "Connection refused";
                return g;
            }
            return fakes::ok_body(list());
        };
        config.api_url = "http://s.test/list";
    }
    // Leaves start() to the caller, so a test can check a failing start. Config changes and a
    // prepared status.json have to come before that call.
    std::unique_ptr<Worker> make(bool hidden = false, TrackerMode mode = TrackerMode::FromConfig) {
        return std::make_unique<Worker>(WorkerStart{app_paths_in(dir.path()), config, state, hidden, mode}, ports());
    }
    // Returns a copy, so later events do not change what a test is comparing; take a new one after
    // each step.
    RunState snapshot() { return **state->read(); }
    std::size_t count(const std::string& call) {
        return static_cast<std::size_t>(std::count(engine->calls.begin(), engine->calls.end(), call));
    }
};

// The default progress of 0.5 keeps an unfinished row under the stall watch, which skips rows at
// 1.0.
TaskView status_row(const std::string& key, SeedState state, std::uint64_t done, float progress = 0.5f) {
    TaskView row;
    row.key = key;
    row.name = "a.bin";
    row.state = state;
    row.total_done = done;
    row.progress = progress;
    return row;
}

TEST(Worker, StartFailuresAreFatal) {
    {
        WorkerRig rig;
        // Broken JSON is found before the engine and HTTP client are created, hence the empty call
        // and URL lists below.
        test::write_text(rig.dir / "status.json", "{oops");
        auto w = rig.make();
        auto started = w->start();
        ASSERT_FALSE(started);
        // start() only returns its error. The test passes it on as run() would, and that is what
        // sets stopped and last_error.
        w->fatal_end(started.failure());
        RunState s = rig.snapshot();
        EXPECT_TRUE(s.stopped);
        EXPECT_TRUE(s.last_error->starts_with("status.json 格式无效: "));
        EXPECT_TRUE(rig.engine->calls.empty());
        EXPECT_TRUE(rig.http->asked.empty());
    }
    {
        WorkerRig rig;
        rig.service_up = false;
        auto w = rig.make();
        auto started = w->start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.failure().full_text(), "请求 P2P 配置接口失败: Connection refused");
        EXPECT_TRUE(rig.snapshot().logs.size() == 0);  // the first failure is not logged
    }
}

TEST(Worker, StartPublishesRowsAndWritesStatus) {
    WorkerRig rig;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    RunState s = rig.snapshot();
    ASSERT_EQ(s.tasks.size(), 1u);
    EXPECT_EQ(s.tasks[0].key, "ha");
    EXPECT_EQ(s.api_time, "T1");
    EXPECT_EQ(rig.engine->verbose, std::vector<bool>{true});
    // The order matters here: the task is added first, then the limits from the same answer are
    // applied.
    EXPECT_EQ(rig.engine->calls, (std::vector<std::string>{"add ha", "limits 1024 2048"}));
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "status.json"));
    EXPECT_EQ(s.logs.front(), "[1700000000] API 刷新成功，服务器时间 T1，任务 1 个");
}

// The gap is counted in whole seconds. Shown, 990ms counts as 0 and stays below 1; hidden, 4990ms
// counts as 4 and stays below 5. The last 10ms completes the interval exactly, which is enough for
// a poll.
TEST(Worker, PollIntervalShownAndHidden) {
    for (bool hidden : {false, true}) {
        WorkerRig rig;
        auto w = rig.make(hidden);
        ASSERT_TRUE(w->start());
        w->second_tick();
        EXPECT_EQ(rig.count("poll"), 1u);  // the first tick polls at once
        const auto interval = hidden ? 5000ms : 1000ms;
        rig.clock->advance(interval - 10ms);
        w->second_tick();
        EXPECT_EQ(rig.count("poll"), 1u);
        rig.clock->advance(10ms);
        w->second_tick();
        EXPECT_EQ(rig.count("poll"), 2u);
    }
}

TEST(Worker, LaterRefreshFailuresAreLoggedAndRetriedEachTick) {
    WorkerRig rig;
    // The refreshes fall due at 60 s. The one at 60 s fails and does not restart the interval, so
    // the tick at 61 s tries again and logs a line with its own time.
    rig.config.api_refresh_interval_seconds = 60;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    rig.service_up = false;
    rig.clock->advance(60s);
    w->second_tick();
    rig.clock->advance(1s);
    w->second_tick();
    RunState s = rig.snapshot();
    EXPECT_EQ(std::count(s.logs.begin(), s.logs.end(),
                         "[1700000061] API 刷新失败: 请求 P2P 配置接口失败: Connection refused"),
              1);
    EXPECT_EQ(rig.http->asked.size(), 4u);  // start, .torrent, and two refreshes
    rig.service_up = true;
    rig.clock->advance(1s);
    w->second_tick();
    rig.clock->advance(1s);
    w->second_tick();
    // The refresh at 62 s succeeds and restarts the interval, so the tick at 63 s asks nothing.
    // Only the list is fetched again, not the torrent already held.
    EXPECT_EQ(rig.http->asked.size(), 5u);
}

TEST(Worker, CommandsHideClearAndTest) {
    WorkerRig rig;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    EXPECT_TRUE(w->handle_command(UiCommand::NetworkTest));
    EXPECT_EQ(rig.snapshot().logs.back(), "[1700000000] 已请求外网可达性自检，等待 libtorrent 端口映射结果");
    EXPECT_TRUE(w->handle_command(UiCommand::ClearLog));
    EXPECT_TRUE(rig.snapshot().logs.empty());
    // Puts a line back in the log, so that the empty log checked below shows that Hide clears it.
    EXPECT_TRUE(w->handle_command(UiCommand::NetworkTest));
    EXPECT_TRUE(w->handle_command(UiCommand::Hide));
    EXPECT_EQ(rig.engine->verbose.back(), false);
    // The command is still accepted while hidden, but its log line is dropped.
    EXPECT_TRUE(w->handle_command(UiCommand::NetworkTest));
    EXPECT_TRUE(rig.snapshot().logs.empty());
    EXPECT_TRUE(w->handle_command(UiCommand::Refresh));
    // Two requests come from start(), the list and the torrent; Refresh adds one more for the
    // list.
    EXPECT_EQ(rig.http->asked.size(), 3u);
}

TEST(Worker, LogKeepsTheNewestThousandLines) {
    SharedGuarded<RunState> state;
    for (int i = 0; i < 1001; ++i) append_log(state, false, std::to_string(i), 5);
    RunState s = **state.read();
    EXPECT_EQ(s.logs.size(), 1000u);
    EXPECT_EQ(s.logs.front(), "[5] 1");
    append_log(state, true, "hidden", 5);
    EXPECT_EQ((*state.read())->logs.back(), "[5] 1000");
}

TEST(Worker, TrackerFailureRule) {
    WorkerRig rig;
    rig.config.trackers.cn.clear();
    // One tracker more than the 32 the failure map can hold, so the last one meets a full map.
    for (int i = 0; i < 33; ++i) rig.config.trackers.cn.push_back("udp://t" + std::to_string(i) + "/announce");
    auto w = rig.make(false, TrackerMode::CnFirst);
    ASSERT_TRUE(w->start());
    auto fail = [&](std::string url, std::string message) {
        w->handle_event(engine_event::TrackerFailure{std::move(url), std::move(message)});
    };
    // A URL outside the selected trackers leaves no entry.
    fail("udp://not-listed/announce", "x");
    EXPECT_TRUE(w->context().tracker_failure_map.empty());
    for (int i = 0; i < 33; ++i) fail("udp://t" + std::to_string(i) + "/announce", "m");
    EXPECT_EQ(w->context().tracker_failure_map.size(), 32u);
    // t32 is a selected tracker, but it was the 33rd to fail and found no room.
    EXPECT_FALSE(w->context().tracker_failure_map.count("udp://t32/announce"));
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "中";
    // An entry that exists is still updated when the map is full. This is the second failure of
    // t0, after the one in the loop.
    fail("udp://t0/announce", long_text);
    const TrackerReport& r = w->context().tracker_failure_map["udp://t0/announce"];
    EXPECT_EQ(r.failures, 2u);
    // The character takes three bytes in UTF-8, so a cut after 160 of the 200 characters leaves
    // 480 bytes.
    EXPECT_EQ(r.last_error.size(), 160u * 3);
    // The largest 32-bit value: one more failure must leave it there instead of wrapping to 0.
    w->context().tracker_failure_map["udp://t0/announce"].failures = 4294967295u;
    fail("udp://t0/announce", "again");
    EXPECT_EQ(w->context().tracker_failure_map["udp://t0/announce"].failures, 4294967295u);

    // The next successful refresh reports them and empties the map.
    ASSERT_TRUE(w->handle_command(UiCommand::Refresh));
    EXPECT_NE(rig.http->asked.back().find("tracker_report="), std::string::npos);
    EXPECT_TRUE(w->context().tracker_failure_map.empty());
}

// Times run from the first status at 0 s. With a limit of 2 minutes, 119 s is too early and 120 s
// brings a retry. That restarts the wait, so 180 s does nothing and 240 s retries again.
TEST(Worker, StallRetry) {
    WorkerRig rig;
    rig.config.stalled_download_retry_minutes = 2;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    auto status = [&](std::uint64_t done, SeedState state = SeedState::Downloading, float progress = 0.5f) {
        w->handle_event(engine_event::Status{status_row("ha", state, done, progress)});
    };
    status(10);  // first status: watched, never retried
    rig.clock->advance(119s);
    status(10);
    EXPECT_EQ(rig.count("retry ha"), 0u);
    rig.clock->advance(1s);
    status(10);
    EXPECT_EQ(rig.count("retry ha"), 1u);
    EXPECT_EQ(rig.snapshot().logs.back(),
              "[1700000120] 任务 a.bin 已连续 2 分钟无下载进展，已恢复任务并重新向 Tracker/DHT 宣告");
    rig.clock->advance(60s);
    status(10);
    EXPECT_EQ(rig.count("retry ha"), 1u);
    rig.clock->advance(60s);
    // Makes the second retry fail: it still counts as a call, and only the log line differs.
    rig.engine->retry_result = Error{"gone"};
    status(10);
    EXPECT_EQ(rig.count("retry ha"), 2u);
    EXPECT_EQ(rig.snapshot().logs.back(), "[1700000240] 任务 a.bin 自动重试失败: gone");
    rig.clock->advance(600s);
    // Either sign of completion is enough to skip the stall check: the state Seeding, or a
    // progress of 1.0 while still Downloading.
    status(10, SeedState::Seeding, 1.0f);
    status(10, SeedState::Downloading, 1.0f);
    EXPECT_EQ(rig.count("retry ha"), 2u);

    WorkerRig never;
    // Zero minutes turns retries off, so even 100 hours without growth bring none.
    never.config.stalled_download_retry_minutes = 0;
    auto n = never.make();
    ASSERT_TRUE(n->start());
    n->handle_event(engine_event::Status{status_row("ha", SeedState::Downloading, 1)});
    never.clock->advance(100h);
    n->handle_event(engine_event::Status{status_row("ha", SeedState::Downloading, 1)});
    EXPECT_EQ(never.count("retry ha"), 0u);
}

TEST(Worker, StatusEventsUpdateRowsTotalsAndCompletion) {
    WorkerRig rig;
    test::write_text(rig.dir / "status.json",
                     R"({"file_list":[{"name":"a.bin","hash":"ha","torrent":"t","downed":0,"file_path":"","uploaded_bytes":100}]})");
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    EXPECT_EQ(rig.snapshot().total_uploaded, 100u);
    TaskView row = status_row("ha", SeedState::Downloading, 5);
    row.uploaded = 7;
    row.upload_rate = 3;
    w->handle_event(engine_event::Status{row});
    RunState s = rig.snapshot();
    // The event carries only the session's 7 bytes; the published row shows 100 + 7.
    EXPECT_EQ(s.tasks[0].uploaded, 107u);
    EXPECT_EQ(s.total_uploaded, 107u);
    EXPECT_EQ(s.upload_rate, 3u);

    // A status for a key not in the task list adds no row, yet its bytes enter the total: 100 + 7
    // + 1000 = 1107.
    TaskView stranger = status_row("gone", SeedState::Seeding, 1);
    stranger.uploaded = 1000;
    w->handle_event(engine_event::Status{stranger});
    s = rig.snapshot();
    EXPECT_EQ(s.tasks.size(), 1u);
    EXPECT_EQ(s.total_uploaded, 1107u);

    const auto before = std::filesystem::last_write_time(rig.dir / "status.json");
    // With the file gone, its return proves that the change from Downloading to Seeding wrote it
    // at once, without waiting for a status tick.
    std::filesystem::remove(rig.dir / "status.json");
    row.state = SeedState::Seeding;
    w->handle_event(engine_event::Status{row});
    auto doc = read_status_file(rig.dir / "status.json");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->file_list[0].downed, 1);
    std::filesystem::remove(rig.dir / "status.json");
    w->handle_event(engine_event::Status{row});  // still seeding: no forced write
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "status.json"));
    (void)before;
}

TEST(Worker, OtherEvents) {
    WorkerRig rig;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    w->handle_event(engine_event::Reachability{false});
    w->handle_event(engine_event::Reachability{true});
    w->handle_event(engine_event::SessionError{"disk full"});
    w->handle_event(engine_event::Log{"alert"});
    RunState s = rig.snapshot();
    EXPECT_EQ(s.reachability, true);
    EXPECT_EQ(s.last_error, "disk full");
    // The last three lines are the two reachability results and the alert, which shows that the
    // session error in between set last_error without logging.
    ASSERT_GE(s.logs.size(), 3u);
    EXPECT_EQ(s.logs[s.logs.size() - 3],
              "[1700000000] 公网可达性检测：暂未确认外网可连入，将继续使用 DHT/Tracker/HTTP Seed");
    EXPECT_EQ(s.logs[s.logs.size() - 2], "[1700000000] 公网可达性检测：外网可以连接当前监听端口");
    EXPECT_EQ(s.logs.back(), "[1700000000] alert");

    // A failed poll is logged and the worker carries on; it comes at once because start() sets the
    // last poll five seconds back.
    rig.engine->polls.push_back(Error{"libtorrent 返回未知任务: zz"});
    w->second_tick();
    EXPECT_EQ(rig.snapshot().logs.back(), "[1700000000] BT 引擎轮询失败: libtorrent 返回未知任务: zz");
}

TEST(Worker, StatusTickWritesOnlyWhenTotalsChange) {
    WorkerRig rig;
    auto w = rig.make();
    ASSERT_TRUE(w->start());
    std::filesystem::remove(rig.dir / "status.json");
    // The totals still equal those last written, so the tick leaves the file missing.
    w->status_tick();
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "status.json"));
    (*rig.state->write())->total_downloaded = 9;
    w->status_tick();
    EXPECT_TRUE(std::filesystem::exists(rig.dir / "status.json"));

    WorkerRig quiet;
    // With no totals to write, a change must not bring the file back.
    quiet.config.write_total_downloaded = quiet.config.write_total_uploaded = false;
    auto q = quiet.make();
    ASSERT_TRUE(q->start());
    std::filesystem::remove(quiet.dir / "status.json");
    (*quiet.state->write())->total_downloaded = 9;
    q->status_tick();
    EXPECT_FALSE(std::filesystem::exists(quiet.dir / "status.json"));
    // The new total is remembered as if written, so the next tick finds no difference.
    EXPECT_EQ(q->context().book.written_total_downloaded, 9u);
}

// The status file comes first and the engine's shutdown second; if the write fails, the shutdown
// call is not made at all.
TEST(Worker, StopWritesBeforeShutdownOrEndsFatally) {
    {
        WorkerRig rig;
        auto w = rig.make();
        ASSERT_TRUE(w->start());
        std::filesystem::remove(rig.dir / "status.json");
        EXPECT_FALSE(w->handle_command(UiCommand::Stop));
        EXPECT_TRUE(std::filesystem::exists(rig.dir / "status.json"));
        EXPECT_EQ(rig.engine->calls.back(), "shutdown");
        EXPECT_TRUE(rig.snapshot().stopped);
        EXPECT_FALSE(rig.snapshot().fatal_error);
    }
    {
        WorkerRig rig;
        auto w = rig.make();
        ASSERT_TRUE(w->start());
        std::filesystem::remove(rig.dir / "status.json");
        // A directory with an entry in it cannot be replaced by a file, so the final write has to
        // fail.
        std::filesystem::create_directories(rig.dir / "status.json" / "x");
        w->stop();
        EXPECT_EQ(rig.count("shutdown"), 0u);
        RunState s = rig.snapshot();
        EXPECT_TRUE(s.stopped);
        EXPECT_TRUE(s.last_error->starts_with("无法提交新的 status.json"));
    }
}

// Both ways out must look the same from outside: a Stop command, and a channel closed by dropping
// its sender.
TEST(Worker, RunLoopEndsOnStopAndOnClosedChannel) {
    for (bool close_instead : {false, true}) {
        WorkerRig rig;
        auto [tx, rx] = make_channel<UiCommand>();
        auto [done_tx, done_rx] = make_channel<bool>();
        // The command may be sent before start() has finished on this thread; it waits in the
        // channel until the loop first looks.
        std::thread t([&, rx = std::move(rx), done_tx = std::move(done_tx)]() mutable {
            run_worker(WorkerStart{app_paths_in(rig.dir.path()), rig.config, rig.state, false, TrackerMode::FromConfig},
                       rig.ports(), std::move(rx), std::move(done_tx));
        });
        if (close_instead)
            tx.reset();
        else
            tx.send(UiCommand::Stop);
        // The signal is sent after the worker is destroyed, so it also covers the clean-up.
        EXPECT_TRUE(done_rx.recv_for(yat::testkit::patience).ok());
        t.join();
        EXPECT_TRUE(rig.snapshot().stopped);
        // No sender can reach a finished worker: either its receiver was closed or the sender
        // itself was dropped.
        EXPECT_FALSE(tx.send(UiCommand::Refresh));
    }
}

}  // namespace
}  // namespace yat::p2p
