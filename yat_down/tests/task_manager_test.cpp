/*
 * Follows tasks after their creation: switching from BitTorrent to HTTP, retries, post-processing,
 * idle shutdown and the loop that serves the channels. Most tests drive the manager by hand on one
 * thread: they edit the fake engine's record, call status_pass, send worker events with
 * apply_event, or advance the fake clock and call run_due_timers. Nothing moves by itself there,
 * so a change shows only after the matching call. The last tests run run_manager_loop on its own
 * thread with real channels and real time, and end it with a stop request or by dropping the
 * request sender.
 */
#include "yat_down/task_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "manager_fakes.h"
#include "testing/temp_folder.h"
#include "testing/patience.h"

namespace yat::down {
namespace {

namespace fs = std::filesystem;
using fakes::Rig;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Holds the rig and small helpers that create a running task and return its id, which is how the
// tests address engine records, events and states.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_rig(3);
    }

    // Replaces the rig, so ids and references taken from the earlier one must not be used
    // afterwards. The defaults, 7 seconds between retries and 20 seconds idle, are the numbers
    // that the clock steps in the tests are built on.
    void make_rig(std::uint32_t retry_count, std::uint64_t idle = 20) {
        ManagerSettings s;
        s.retry_count = retry_count;
        s.retry_interval_seconds = 7;
        s.idle_shutdown_seconds = idle;
        s.exe_folder = dir_;
        rig_ = std::make_unique<Rig>(s);
    }

    // A BitTorrent task from a magnet link; its id.
    std::string bt_task(std::optional<std::string> http_url, std::uint64_t wait_time = 5, std::string name = "a") {
        CreateTask t;
        t.torrent_url = "magnet:?xt=urn:btih:" + name;
        t.http_url = std::move(http_url);
        // Each name gets its own folder, because magnets into the same folder share a key and
        // would answer with the first task.
        t.save_dir = (dir_ / name).string();
        t.wait_time = wait_time;
        const ApiReply r = rig_->create(t);
        // An EXPECT, as the ASSERT macros return without a value and cannot be used in a function
        // that returns a string.
        EXPECT_TRUE(r.ok && r.task);
        return r.task->task_id;
    }
    std::string http_task(std::string name = "h") {
        CreateTask t;
        t.http_url = "http://h/" + name + ".zip";
        t.save_dir = (dir_ / name).string();
        return rig_->create(t).task->task_id;
    }
    // The id must belong to a task in the table, since the result of find is used unchecked. The
    // reference shows the manager's own entry, not a copy.
    const TaskStatus& status(const std::string& id) { return rig_->manager.find(id)->status; }

    yat::testkit::TempFolder temp_{"manager"};
    fs::path dir_ = temp_.path();
    std::unique_ptr<Rig> rig_;
};

TEST_F(ManagerTest, GetAnswersOneTaskOrTheList) {
    EXPECT_EQ(rig_->manager.get(std::string("nope")).error, "unknown task");
    // An empty id is still an id, and an unknown one; only a missing id asks for the list.
    EXPECT_EQ(rig_->manager.get(std::string("")).error, "unknown task");
    ApiReply list = rig_->manager.get(std::nullopt);
    EXPECT_TRUE(list.ok);
    ASSERT_TRUE(list.tasks);
    EXPECT_TRUE(list.tasks->empty());

    const std::string a = bt_task(std::nullopt), b = http_task();
    const ApiReply one = rig_->manager.get(a);
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.task->task_id, a);
    list = rig_->manager.get(std::nullopt);
    ASSERT_EQ(list.tasks->size(), 2u);
    // The order of the list is left open, so only the ids being different is checked.
    EXPECT_NE((*list.tasks)[0].task_id, (*list.tasks)[1].task_id);
}

TEST_F(ManagerTest, EngineErrorSwitchesToHttpAtOnceWhenThereIsAnAddress) {
    // An empty http_url counts as one, too.
    for (const std::string url : {"http://mirror/files/game.zip?x=1", ""}) {
        // The length of the address goes into the name, giving "t32" and "t0", so the two rounds
        // create separate tasks.
        const std::string id = bt_task(url, 5, "t" + std::to_string(url.size()));
        // The record is what the next status pass reads about this torrent; until that pass the
        // task does not change.
        rig_->engine.record(id).error = "file too short";
        rig_->manager.status_pass();
        const TaskStatus& s = status(id);
        EXPECT_EQ(s.state, TaskState::DownloadingHttp);
        EXPECT_EQ(s.down_type, "http");
        // The switch is not a retry: it leaves the count at 0, and the engine's error is not kept
        // in the task.
        EXPECT_EQ(s.retry_count, 0u);
        EXPECT_FALSE(s.error);
        EXPECT_EQ(rig_->engine.removed.back(), id);
        const HttpAttempt& a = rig_->workers.downloads.back();
        EXPECT_EQ(a.url, url);
        // The name is taken anew from the HTTP address, without its query. An empty address has no
        // name to give and falls back to "torrent-download".
        EXPECT_EQ(a.target, fs::path(s.save_path) / (url.empty() ? "torrent-download" : "game.zip"));
        EXPECT_EQ(s.file_name, url.empty() ? "torrent-download" : "game.zip");
    }
    EXPECT_EQ(rig_->workers.downloads.size(), 2u);
}

TEST_F(ManagerTest, EngineErrorsWithoutAddressRetryThenFail) {
    const std::string id = bt_task(std::nullopt);
    // With no retry pending there is no timer at all, which is different from a timer that is due
    // now.
    EXPECT_EQ(rig_->manager.until_next_timer(), std::nullopt);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        rig_->engine.record(id).error = "tracker unreachable";
        rig_->manager.status_pass();
        EXPECT_EQ(status(id).state, TaskState::Queued);
        EXPECT_EQ(status(id).retry_count, i);
        // The fake clock has not moved since the error, so the whole interval is still left.
        EXPECT_EQ(rig_->manager.until_next_timer(), std::optional<std::chrono::nanoseconds>(seconds(7)));
        // Queued tasks sit out the status passes until their restart.
        rig_->manager.status_pass();
        EXPECT_EQ(status(id).state, TaskState::Queued);
        // The restart comes once the retry interval has passed, not before.
        rig_->clock.advance(milliseconds(6999));
        rig_->manager.run_due_timers();
        EXPECT_EQ(status(id).state, TaskState::Queued);
        rig_->clock.advance(milliseconds(1));
        // At exactly 7000 ms the timer is due and reports zero, not a missing value, so a waiting
        // loop wakes up at once.
        EXPECT_EQ(rig_->manager.until_next_timer(), std::optional<std::chrono::nanoseconds>(0));
        rig_->manager.run_due_timers();
        EXPECT_EQ(status(id).state, TaskState::DownloadingBt);
        // The torrent is restarted inside the engine, once per round, rather than added again.
        ASSERT_EQ(rig_->engine.restarted.size(), i);
        EXPECT_EQ(rig_->engine.restarted.back(), id);
        EXPECT_EQ(rig_->manager.until_next_timer(), std::nullopt);
    }
    // The three retries are used up, so this fourth error ends the task. The extra 1500 ms make
    // the elapsed time differ from a plain multiple of the interval.
    rig_->clock.advance(milliseconds(1500));
    rig_->manager.status_pass();
    const TaskStatus& s = status(id);
    EXPECT_EQ(s.state, TaskState::Failed);
    EXPECT_EQ(s.error, "BT error: tracker unreachable");
    ASSERT_TRUE(s.completed_at_unix_ms && s.elapsed_ms);
    // Three waits of 7000 ms and the last 1500 ms give 22500 ms, so the time spent queued counts
    // as well.
    EXPECT_EQ(*s.elapsed_ms, UnixMs{7 * 3 * 1000 + 1500});
    // A restart that comes after the end changes nothing.
    rig_->manager.apply_event(event::RestartBt{id});
    EXPECT_EQ(status(id).state, TaskState::Failed);
}

// Retry intervals too long for the clock never come due (no wrap-around to "now").
TEST_F(ManagerTest, RetryIntervalBeyondTheClockNeverComesDue) {
    ManagerSettings s;
    // This many seconds cannot be held in a 64-bit count of nanoseconds, which ends at about 292
    // years.
    s.retry_interval_seconds = UINT64_MAX;
    s.exe_folder = dir_;
    rig_ = std::make_unique<Rig>(s);
    const std::string id = bt_task(std::nullopt);
    rig_->engine.record(id).error = "x";
    rig_->manager.status_pass();
    ASSERT_EQ(status(id).state, TaskState::Queued);
    rig_->clock.advance(std::chrono::hours(24 * 365 * 100));
    rig_->manager.run_due_timers();
    EXPECT_EQ(status(id).state, TaskState::Queued);
    // A hundred years have passed and more than another hundred remain. The timer still exists; it
    // is only out of reach.
    EXPECT_GT(*rig_->manager.until_next_timer(), std::chrono::hours(24 * 365 * 100));
}

TEST_F(ManagerTest, NoRetriesConfiguredFailsAtTheFirstError) {
    make_rig(0);
    const std::string bt = bt_task(std::nullopt), http = http_task();
    rig_->engine.record(bt).error = "boom";
    rig_->manager.status_pass();
    EXPECT_EQ(status(bt).state, TaskState::Failed);
    // The worker's text becomes the error as it is, while engine errors get the prefix "BT error:
    // ".
    rig_->manager.apply_event(event::HttpFailed{http, "HTTP 503"});
    EXPECT_EQ(status(http).state, TaskState::Failed);
    EXPECT_EQ(status(http).error, "HTTP 503");
    EXPECT_EQ(rig_->manager.until_next_timer(), std::nullopt);
}

TEST_F(ManagerTest, BitTorrentAndHttpRetriesShareOneBudget) {
    const std::string id = bt_task("http://h/f.zip");
    // Without an address the first error would retry; here it switches.
    rig_->engine.record(id).error = "x";
    rig_->manager.status_pass();
    ASSERT_EQ(status(id).state, TaskState::DownloadingHttp);
    ASSERT_EQ(rig_->workers.downloads.size(), 1u);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        // While waiting for its next attempt an HTTP task stays in DownloadingHttp, whereas a
        // BitTorrent task goes to Queued.
        rig_->manager.apply_event(event::HttpFailed{id, "timed out"});
        EXPECT_EQ(status(id).retry_count, i);
        EXPECT_EQ(status(id).state, TaskState::DownloadingHttp);
        // A fresh attempt after the retry interval.
        rig_->clock.advance(milliseconds(6999));
        rig_->manager.run_due_timers();
        // Before the retry there are i attempts: the one from the switch and i - 1 retries. One
        // millisecond later there is one more.
        EXPECT_EQ(rig_->workers.downloads.size(), i);
        rig_->clock.advance(milliseconds(1));
        rig_->manager.run_due_timers();
        ASSERT_EQ(rig_->workers.downloads.size(), i + 1);
        EXPECT_EQ(rig_->workers.downloads.back().url, "http://h/f.zip");
        EXPECT_EQ(rig_->workers.downloads.back().task_id, id);
    }
    rig_->manager.apply_event(event::HttpFailed{id, "timed out"});
    EXPECT_EQ(status(id).state, TaskState::Failed);
    EXPECT_EQ(status(id).error, "timed out");
    EXPECT_EQ(rig_->manager.until_next_timer(), std::nullopt);
    // The torrent left the engine at the switch; later errors never reach the task.
    rig_->manager.status_pass();
    // Exactly one removal, made at the switch; neither the HTTP failures nor the final one removes
    // the torrent again.
    EXPECT_EQ(rig_->engine.removed, std::vector<std::string>{id});
}

TEST_F(ManagerTest, WaitRuleSwitchesOnlyAStalledTorrentAfterWaitTime) {
    const std::string id = bt_task("http://h/f.zip", 5);
    BtTaskStatus& rec = rig_->engine.record(id);
    // One millisecond short of the wait time of 5 seconds, so a rate of zero is not yet a reason
    // to switch.
    rig_->clock.advance(milliseconds(4999));
    rig_->manager.status_pass();
    EXPECT_EQ(status(id).state, TaskState::DownloadingBt);

    rig_->clock.advance(milliseconds(1));
    rec.download_rate = 10;  // still moving: stays
    rig_->manager.status_pass();
    EXPECT_EQ(status(id).state, TaskState::DownloadingBt);
    EXPECT_EQ(status(id).download_rate, 10u);

    // The wait time has long been reached, so the switch follows in the very next pass after the
    // rate drops to zero.
    rig_->engine.record(id).download_rate = 0;
    rig_->manager.status_pass();
    EXPECT_EQ(status(id).state, TaskState::DownloadingHttp);
    EXPECT_EQ(rig_->workers.downloads.size(), 1u);

    // Without an address nothing switches, however long it waits.
    const std::string lone = bt_task(std::nullopt, 0, "lone");
    rig_->engine.record(lone);
    rig_->clock.advance(seconds(100));
    rig_->manager.status_pass();
    EXPECT_EQ(status(lone).state, TaskState::DownloadingBt);
}

TEST_F(ManagerTest, CompleteTorrentStartsPostProcessingOnceWithItsOwnFiles) {
    // With an address and a wait time of 0, a torrent without a download rate may switch to HTTP
    // at once. A complete one has no rate either, so completion has to be decided first.
    const std::string id = bt_task("http://h/f.zip", 0);
    const fs::path own = dir_ / "a" / "pack" / "game.zip";
    rig_->engine.files[id] = {own};
    BtTaskStatus& rec = rig_->engine.record(id);
    rec.is_seeding = true;
    rec.progress = 1.0f;
    rec.total = rec.downloaded = 100;
    rec.info_hash = std::string(40, 'a');
    // Only the last part of the torrent's name is used: "dir/pack" becomes "pack", and the target
    // lies directly in the save folder.
    rec.name = "dir/pack";
    rig_->manager.status_pass();
    const TaskStatus& s = status(id);
    EXPECT_EQ(s.state, TaskState::Verifying);
    EXPECT_EQ(s.file_name, "pack");
    EXPECT_EQ(s.info_hash, std::string(40, 'a'));
    EXPECT_EQ(s.total_size, 100u);
    ASSERT_EQ(rig_->workers.post.size(), 1u);
    const PostProcessJob& job = rig_->workers.post[0];
    EXPECT_EQ(job.task_id, id);
    EXPECT_EQ(job.target, dir_ / "a" / "pack");
    // Post-processing gets the files the engine lists for this torrent, so other files in the save
    // folder are not among its candidates.
    EXPECT_EQ(job.candidates, std::vector<fs::path>{own});

    // Still verifying: later passes neither restart post-processing nor fall
    // back to HTTP, even when the torrent stops seeding with no rate.
    rig_->manager.status_pass();
    rig_->engine.record(id).is_seeding = false;
    rig_->clock.advance(seconds(30));
    rig_->manager.status_pass();
    EXPECT_EQ(status(id).state, TaskState::Verifying);
    EXPECT_EQ(rig_->workers.post.size(), 1u);
    EXPECT_TRUE(rig_->workers.downloads.empty());

    rig_->manager.apply_event(event::Extracting{id});
    EXPECT_EQ(status(id).state, TaskState::Extracting);
    // No text in a Finished event means success; a text would make the task fail with that error.
    rig_->manager.apply_event(event::Finished{id, std::nullopt});
    EXPECT_EQ(status(id).state, TaskState::Success);
    EXPECT_TRUE(status(id).completed_at_unix_ms);
}

TEST_F(ManagerTest, TorrentWithoutKnownFilesGetsAnEmptyListNotTheWholeFolder) {
    const std::string id = bt_task(std::nullopt);
    // Seeding alone marks the torrent as complete here; sizes and progress are not set.
    rig_->engine.record(id).is_seeding = true;
    rig_->manager.status_pass();
    ASSERT_EQ(rig_->workers.post.size(), 1u);
    // The list must be present although it is empty. A missing list is what HTTP jobs carry, so
    // the two cases must not be merged.
    ASSERT_TRUE(rig_->workers.post[0].candidates.has_value());
    EXPECT_TRUE(rig_->workers.post[0].candidates->empty());
    EXPECT_EQ(status(id).info_hash, std::nullopt);  // an empty hash stays absent
}

TEST_F(ManagerTest, WorkerEvents) {
    const std::string id = http_task();
    rig_->manager.apply_event(event::Progress{id, 25, 100, 9});
    EXPECT_FLOAT_EQ(status(id).progress, 0.25f);
    EXPECT_EQ(status(id).download_rate, 9u);
    // A total of 0 means there is nothing to divide by, so progress goes to 0 even though 25 bytes
    // have arrived.
    rig_->manager.apply_event(event::Progress{id, 25, 0, 9});
    EXPECT_FLOAT_EQ(status(id).progress, 0.0f);

    rig_->manager.apply_event(event::HttpDone{id});
    // A repeated event must not start post-processing a second time; the task has already left the
    // download state.
    rig_->manager.apply_event(event::HttpDone{id});
    EXPECT_EQ(status(id).state, TaskState::Verifying);
    ASSERT_EQ(rig_->workers.post.size(), 1u);
    // An HTTP job has no list of files, only its target.
    EXPECT_FALSE(rig_->workers.post[0].candidates.has_value());
    EXPECT_EQ(rig_->workers.post[0].target, dir_ / "h" / "h.zip");

    // A wall clock set back since the start gives 0, not a wrapped number.
    rig_->clock.wall -= 60'000;
    rig_->manager.apply_event(event::Finished{id, std::string("sha256 mismatch")});
    EXPECT_EQ(status(id).state, TaskState::Failed);
    EXPECT_EQ(status(id).error, "sha256 mismatch");
    // The end is recorded as the wall clock shows it, even though that lies before the start; only
    // the elapsed time is held at 0.
    EXPECT_EQ(status(id).completed_at_unix_ms, rig_->clock.wall);
    EXPECT_EQ(status(id).elapsed_ms, UnixMs{0});
    rig_->manager.apply_event(event::Progress{"unknown", 1, 2, 3});  // dropped
}

TEST_F(ManagerTest, IdleShutdownCountsFromTheLastCreateOrEvent) {
    EXPECT_FALSE(rig_->manager.idle_check());
    rig_->clock.advance(seconds(100));
    EXPECT_FALSE(rig_->manager.idle_check()) << "an empty table never idles out";

    const std::string id = http_task();
    rig_->clock.advance(seconds(100));
    EXPECT_FALSE(rig_->manager.idle_check()) << "an active task keeps it alive";
    rig_->manager.apply_event(event::Finished{id, std::nullopt});
    // One second short of the limit of 20, counted from the Finished event.
    rig_->clock.advance(seconds(19));
    (void)rig_->manager.get(std::nullopt);  // lists do not keep it alive
    EXPECT_FALSE(rig_->manager.idle_check());
    rig_->manager.apply_event(event::Progress{"nobody", 0, 0, 0});  // unknown ids do
    // Now 38 seconds have passed since the task finished but only 19 since the event for the
    // unknown id, which is the one that counts.
    rig_->clock.advance(seconds(19));
    EXPECT_FALSE(rig_->manager.idle_check());
    CreateTask refused;
    // Without a save_dir this request is refused and creates nothing.
    rig_->create(refused);  // even a refused create restarts the time
    rig_->clock.advance(milliseconds(19999));
    EXPECT_FALSE(rig_->manager.idle_check());
    rig_->clock.advance(milliseconds(1));
    EXPECT_TRUE(rig_->manager.idle_check());
}

TEST_F(ManagerTest, IdleTimeCountsFromTheEndOfASlowCreate) {
    const std::string id = http_task();
    // A finished task is needed first, because an empty table never counts as idle and the checks
    // below would prove nothing.
    rig_->manager.apply_event(event::Finished{id, std::nullopt});
    CreateTask t;
    t.torrent_url = "http://h/x.torrent";
    t.save_dir = (dir_ / "x").string();
    auto reply = rig_->create_later(t);
    // A fetch under way keeps the service up, however long it takes.
    rig_->clock.advance(seconds(30));
    EXPECT_FALSE(rig_->manager.idle_check());
    // The idle time starts here, at the end of the fetch, not 30 seconds earlier when the request
    // came in.
    rig_->fetch_done("Timeout was reached");
    EXPECT_FALSE(Rig::answered(reply).value().ok);
    rig_->clock.advance(seconds(19));
    EXPECT_FALSE(rig_->manager.idle_check());
    // This completes 20 seconds after the failed fetch, and the service may stop.
    rig_->clock.advance(seconds(1));
    EXPECT_TRUE(rig_->manager.idle_check());
}

TEST_F(ManagerTest, IdleZeroStopsOnceEverythingFinished) {
    make_rig(3, 0);
    const std::string id = http_task();
    // Even with a limit of 0 an active task keeps the service running.
    EXPECT_FALSE(rig_->manager.idle_check());
    rig_->manager.apply_event(event::Finished{id, std::nullopt});
    EXPECT_TRUE(rig_->manager.idle_check());
}

// The loop itself on real channels: the stop request, a list, a closed channel.
TEST_F(ManagerTest, LoopAnswersAndStops) {
    // Named ends, not a structured binding: `ask` captures the sender.
    auto requests = make_channel<ApiRequest>();
    auto& req_tx = requests.first;
    auto& req_rx = requests.second;
    // The event sender is not used in this test, but holding it keeps the event channel open while
    // the loop runs.
    auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
    // The receivers move into the thread's function, which must be mutable because the loop takes
    // them as changeable references. The manager itself is only borrowed, so the thread has to end
    // before the rig does.
    std::thread loop([&, rx = std::move(req_rx), erx = std::move(ev_rx)]() mutable {
        run_manager_loop(rig_->manager, rx, erx);
    });
    auto ask = [&](ApiRequest r, ReplyReceiver<ApiReply>& reply) {
        // A failed ASSERT leaves only this lambda, not the test; the wait for the reply then
        // reports the problem.
        ASSERT_TRUE(req_tx.send(std::move(r)));
        (void)reply;
    };
    {
        // Each request carries the sending end of its own reply channel, and the test keeps the
        // receiving end.
        auto [tx, rx] = make_reply_channel<ApiReply>();
        ask(request::Get{std::move(tx), std::nullopt}, rx);
        // A wait with a limit, so a loop that does not answer fails the test instead of hanging
        // it.
        auto got = rx.recv_for(yat::testkit::patience);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->ok && got->tasks && got->tasks->empty());
    }
    {
        CreateTask stop;
        // With a save_dir but no address, and no task in the table, this is the request that stops
        // the service.
        stop.save_dir = "x";
        auto [tx, rx] = make_reply_channel<ApiReply>();
        ask(request::Create{std::move(tx), stop}, rx);
        auto got = rx.recv_for(yat::testkit::patience);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->ok && got->shutdown);
    }
    loop.join();  // returned after the stop answer
}

// Requests arriving faster than every 500 ms still leave room for status passes.
TEST_F(ManagerTest, SteadyRequestsDoNotStarveTheStatusPass) {
    auto [req_tx, req_rx] = make_channel<ApiRequest>();
    auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
    std::thread loop([&, rx = std::move(req_rx), erx = std::move(ev_rx)]() mutable {
        run_manager_loop(rig_->manager, rx, erx);
    });
    // A list request every 20 ms: the loop never waits 500 ms without a message.
    for (int i = 0; i < 1500 && rig_->engine.status_passes == 0; ++i) {
        auto [tx, rx] = make_reply_channel<ApiReply>();
        ASSERT_TRUE(req_tx.send(request::Get{std::move(tx), std::nullopt}));
        ASSERT_TRUE(rx.recv_for(yat::testkit::patience));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rounds above end at the first pass, or after 1500 waits of at least 20 ms each, so about
    // 30 seconds without a pass fail here.
    EXPECT_GT(rig_->engine.status_passes, 0);
    // No stop request is sent; dropping the only request sender is what lets the loop return for
    // the join.
    req_tx.reset();
    loop.join();
}

TEST_F(ManagerTest, LoopEndsWhenNoRequestSenderIsLeft) {
    auto [req_tx, req_rx] = make_channel<ApiRequest>();
    auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
    // The channel is closed before the loop starts, so it must notice this by itself, without a
    // message to wake it.
    req_tx.reset();
    // A thread cannot be joined with a time limit, so the promise reports the return and the test
    // waits on its future instead.
    std::promise<void> ended;
    auto returned = ended.get_future();
    std::thread loop([&, rx = std::move(req_rx), erx = std::move(ev_rx)]() mutable {
        run_manager_loop(rig_->manager, rx, erx);
        ended.set_value();
    });
    const bool in_time = returned.wait_for(yat::testkit::patience) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the loop still waits on a closed request channel";
    if (!in_time) {
        // It would use the rig after the test: leave both to the process's end.
        loop.detach();
        (void)rig_.release();
        return;
    }
    loop.join();
}

// On real channels: a create waiting for its .torrent file holds neither the
// list nor other creations; its answer comes with the fetch's event.
TEST_F(ManagerTest, LoopServesOthersWhileATorrentIsFetched) {
    auto requests = make_channel<ApiRequest>();
    // A plain reference to the sender; the receiver in the same pair is moved into the thread
    // below.
    auto& req_tx = requests.first;
    auto [ev_tx, ev_rx] = make_channel<WorkerEvent>();
    std::thread loop([&, rx = std::move(requests.second), erx = std::move(ev_rx)]() mutable {
        run_manager_loop(rig_->manager, rx, erx);
    });
    CreateTask slow;
    slow.torrent_url = "http://h/slow.torrent";
    slow.save_dir = (dir_ / "slow").string();
    auto [create_tx, create_rx] = make_reply_channel<ApiReply>();
    ASSERT_TRUE(req_tx.send(request::Create{std::move(create_tx), slow}));
    {
        auto [tx, rx] = make_reply_channel<ApiReply>();
        ASSERT_TRUE(req_tx.send(request::Get{std::move(tx), std::nullopt}));
        auto got = rx.recv_for(yat::testkit::patience);
        ASSERT_TRUE(got);
        // The answer arrives while the fetch is open. The list is empty because the task enters
        // the table only when its file is there.
        EXPECT_TRUE(got->ok && got->tasks && got->tasks->empty());
    }
    // A wait of zero only looks. It must report a timeout, which means the sender still exists and
    // the answer is yet to come.
    EXPECT_TRUE(create_rx.recv_for(std::chrono::milliseconds(0)).timed_out());
    // The first id of the counting random source.
    ASSERT_TRUE(ev_tx.send(event::TorrentFetched{"00000000-0000-4000-8000-000000000000", std::nullopt}));
    // An event without an error text stands for a successful fetch, and it is the event that
    // completes the create still waiting here.
    auto created = create_rx.recv_for(yat::testkit::patience);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->ok);
    EXPECT_EQ(created->task->task_id, "00000000-0000-4000-8000-000000000000");
    req_tx.reset();
    loop.join();
    // Read after the join, when the loop's thread no longer touches the engine.
    EXPECT_EQ(rig_->engine.added.size(), 1u);
}

}  // namespace
}  // namespace yat::down
