#pragma once
// Fakes of the task manager's ports: a scripted engine, a hand-moved clock,
// counting random bytes and workers that only record what they were asked.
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
    std::vector<std::pair<HttpAttempt, std::uint64_t>> restarts;
    std::vector<PostProcessJob> post;
    std::vector<std::pair<std::string, std::uint64_t>> bt_timers;
    void spawn_http_download(HttpAttempt a, WorkerEventSink) override { downloads.push_back(std::move(a)); }
    void delayed_http_restart(HttpAttempt a, WorkerEventSink, std::uint64_t d) override {
        restarts.emplace_back(std::move(a), d);
    }
    void spawn_post_process(PostProcessJob job, WorkerEventSink) override { post.push_back(std::move(job)); }
    void bt_retry_timer(std::string id, std::uint64_t d, WorkerEventSink) override { bt_timers.emplace_back(id, d); }
};

struct FakeFetcher final : TorrentFetcher {
    std::vector<std::pair<std::string, std::filesystem::path>> calls;
    std::optional<std::string> fail;
    std::function<void()> during;  // e.g. moves the clock, as a slow server would
    Status fetch(const std::string& url, const std::filesystem::path& target) override {
        calls.emplace_back(url, target);
        if (during) during();
        if (fail) return make_error(*fail);
        return ok_status();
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
};

}  // namespace yat::down::fakes
