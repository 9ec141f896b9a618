#pragma once
// Fakes of the task manager's ports: a scripted engine, a hand-moved clock,
// counting random bytes and workers that only record what they were asked.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yat_down/bt_engine.h"
#include "yat_down/manager_ports.h"
#include "yat_down/task_manager.h"

namespace yat::down::fakes {

struct FakeEngine final : BtEngine {
    struct Added {
        std::string task_id, source;
        bool is_magnet;
        std::string save_path;
        std::vector<std::string> trackers;
        std::uint64_t limit;
    };
    std::vector<Added> added;
    std::vector<std::string> removed, restarted;
    std::vector<BtTaskStatus> scripted;  // what statuses() answers
    std::map<std::string, std::vector<std::filesystem::path>> files;
    std::optional<std::string> refuse_add;
    int stops = 0;

    Status add_task(const std::string& id, const std::string& source, bool magnet, const std::string& save,
                    const std::vector<std::string>& trackers, std::uint64_t limit) override {
        if (refuse_add) return make_error(*refuse_add);
        added.push_back({id, source, magnet, save, trackers, limit});
        return ok_status();
    }
    Status restart_task(const std::string& id) override {
        restarted.push_back(id);
        return make_error("unknown task");
    }
    void remove_task(const std::string& id) override { removed.push_back(id); }
    std::vector<BtTaskStatus> statuses() override {
        ++status_passes;
        return scripted;
    }
    std::atomic<int> status_passes{0};
    std::optional<std::vector<std::filesystem::path>> task_files(const std::string& id) override {
        auto it = files.find(id);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    void stop() override { ++stops; }

    // Sets (or replaces) the scripted record of one task.
    BtTaskStatus& record(const std::string& id) {
        for (auto& s : scripted)
            if (s.task_id == id) return s;
        scripted.push_back(BtTaskStatus{.task_id = id});
        return scripted.back();
    }
};

struct FakeClock final : ManagerClock {
    MonoTime mono{std::chrono::hours(1000)};
    UnixMs wall = 1'700'000'000'000;
    MonoTime now() override { return mono; }
    UnixMs unix_ms() override { return wall; }
    void advance(std::chrono::milliseconds d) {
        mono += d;
        wall += static_cast<UnixMs>(d.count());
    }
};

struct CountingRandom final : RandomSource {
    std::uint8_t next = 0;
    std::array<std::uint8_t, 16> random16() override {
        std::array<std::uint8_t, 16> b{};
        b.fill(next++);
        return b;
    }
};

struct RecordingWorkers final : WorkerSpawner {
    std::vector<HttpAttempt> downloads;
    std::vector<PostProcessJob> post;
    void spawn_http_download(HttpAttempt a, WorkerEventSink) override { downloads.push_back(std::move(a)); }
    void spawn_post_process(PostProcessJob job, WorkerEventSink) override { post.push_back(std::move(job)); }
};

// Records each fetch; the test reports its end (Rig::fetch_done), like a
// worker thread would.
struct FakeFetcher final : TorrentFetcher {
    struct Call {
        std::string task_id, url;
        std::filesystem::path target;
    };
    std::vector<Call> calls;
    void start_fetch(std::string id, std::string url, std::filesystem::path target, WorkerEventSink) override {
        calls.push_back({std::move(id), std::move(url), std::move(target)});
    }
};

// A manager wired to the fakes above.
struct Rig {
    FakeEngine engine;
    FakeClock clock;
    CountingRandom random;
    RecordingWorkers workers;
    FakeFetcher fetcher;
    std::vector<WorkerEvent> sent;  // events workers would send (unused by fakes)
    TaskManager manager;

    explicit Rig(ManagerSettings settings)
        : manager(std::move(settings), ManagerPorts{engine, clock, random, workers, fetcher,
                                                    [this](WorkerEvent e) { sent.push_back(std::move(e)); }}) {}

    // A create request that must be answered at once.
    ApiReply create(const CreateTask& request) {
        ReplyReceiver<ApiReply> reply = create_later(request);
        auto got = reply.recv_until(ChannelClock::now());
        if (!got) {
            ADD_FAILURE() << "no answer at once for " << request.torrent_url;
            return error_reply("no answer");
        }
        return *got;
    }
    // A create request whose answer may come later.
    ReplyReceiver<ApiReply> create_later(const CreateTask& request) {
        auto [tx, rx] = make_reply_channel<ApiReply>();
        manager.create(request, std::move(tx));
        return std::move(rx);
    }
    // The last fetch reports, as its thread would.
    void fetch_done(std::optional<std::string> failure = std::nullopt) {
        manager.apply_event(event::TorrentFetched{fetcher.calls.back().task_id, std::move(failure)});
    }
    // Answered by now, or not.
    static std::optional<ApiReply> answered(ReplyReceiver<ApiReply>& reply) {
        auto got = reply.recv_until(ChannelClock::now());
        if (!got) return std::nullopt;
        return *got;
    }
};

}  // namespace yat::down::fakes
