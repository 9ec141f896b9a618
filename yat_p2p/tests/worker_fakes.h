/*
 * Lets a test drive a Worker without real time, network or BT engine. A Rig owns the logs and
 * scripts, and ports() hands the worker factories whose fakes share them. The test can therefore
 * change an answer while the worker runs, and can still read the recorded calls after the worker
 * has dropped its engine and HTTP client.
 */
#pragma once
// Fakes of the worker's ports: a clock the test moves, an engine that
// records its calls and hands out queued events, a scripted HTTP client and
// a fixed free-space figure.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "yat_p2p/worker.h"
#include "yat_p2p/worker_ports.h"

namespace yat::p2p::fakes {

class FakeClock final : public WorkerClock {
public:
    MonoTime now() override { return mono; }
    std::int64_t unix_seconds() override { return unix; }
    // The cast drops fractions on each call: steps of 990ms and 10ms move mono by a full second
    // but leave unix where it was.
    void advance(std::chrono::milliseconds d) {
        mono += d;
        unix += std::chrono::duration_cast<std::chrono::seconds>(d).count();
    }
    // An hour past the epoch, so Worker::start() can subtract five seconds from now() and stay
    // above it.
    MonoTime mono = MonoTime{} + std::chrono::hours(1);
    std::int64_t unix = 1700000000;
};

struct EngineLog {
    std::vector<std::string> calls;  // "add <key>", "retry <key>", "remove <key>", "limits <up> <down>", ...
    std::vector<SeedTask> added;
    // One entry is used up per poll(), front first; an entry may be an Error to act out a failed
    // poll.
    std::deque<Result<std::vector<EngineEvent>>> polls;
    Status add_result = ok_status();
    Status limits_result = ok_status();
    Status retry_result = ok_status();
    std::vector<bool> verbose;
};

class FakeEngine final : public BtEngine {
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
    void set_verbose_alerts(bool verbose) override { log_->verbose.push_back(verbose); }
    Status set_rate_limits(std::uint64_t up, std::uint64_t down) override {
        log_->calls.push_back("limits " + std::to_string(up) + " " + std::to_string(down));
        return log_->limits_result;
    }
    Status add_torrent(SeedTask task) override {
        // Logged before the result is returned, so a refused add shows up in calls and added too.
        log_->calls.push_back("add " + task.key);
        log_->added.push_back(task);
        return log_->add_result;
    }
    Status retry_torrent(const std::string& key) override {
        log_->calls.push_back("retry " + key);
        return log_->retry_result;
    }
    Status remove_torrent(const std::string& key) override {
        log_->calls.push_back("remove " + key);
        return ok_status();
    }
    Result<std::vector<EngineEvent>> poll() override {
        log_->calls.push_back("poll");
        if (log_->polls.empty()) return std::vector<EngineEvent>{};
        auto next = std::move(log_->polls.front());
        log_->polls.pop_front();
        return next;
    }
    Status shutdown_session() override {
        log_->calls.push_back("shutdown");
        return ok_status();
    }

private:
    std::shared_ptr<EngineLog> log_;
};

// Answers by URL prefix; records every URL asked for.
struct HttpScript {
    std::vector<std::string> asked;
    // Must be set before the first get(), because calling an empty std::function throws.
    std::function<HttpGet(const std::string& url)> answer;
};

class FakeHttp final : public HttpGetter {
public:
    explicit FakeHttp(std::shared_ptr<HttpScript> script) : script_(std::move(script)) {}
    HttpGet get(const std::string& url, std::size_t max_body) override {
        script_->asked.push_back(url);
        HttpGet got = script_->answer(url);
        // A body of exactly max_body bytes passes; one byte more turns into a Body stage failure
        // without a body. Answers that had already failed keep their own stage and error.
        if (got.stage == HttpGet::Stage::Done && got.body.size() > max_body) {
            got.stage = HttpGet::Stage::Body;
            got.error = "too large";
            got.body.clear();
        }
        return got;
    }

private:
    std::shared_ptr<HttpScript> script_;
};

class FixedFreeSpace final : public FreeSpace {
public:
    Result<std::uint64_t> free_bytes(const std::filesystem::path&) override { return bytes; }
    std::uint64_t bytes = std::uint64_t{1} << 40;
};

inline HttpGet ok_body(std::string body) {
    HttpGet g;
    g.status = 200;
    g.body = std::move(body);
    return g;
}

struct Rig {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    std::shared_ptr<HttpScript> http = std::make_shared<HttpScript>();
    std::shared_ptr<FixedFreeSpace> space = std::make_shared<FixedFreeSpace>();

    WorkerPorts ports() {
        WorkerPorts p;
        p.clock = clock;
        // The factories copy the shared pointers rather than capture this, so they do not depend
        // on the Rig staying alive.
        auto engine_log = engine;
        p.create_engine = [engine_log](std::uint16_t, std::int32_t) -> Result<std::unique_ptr<BtEngine>> {
            return std::unique_ptr<BtEngine>(std::make_unique<FakeEngine>(engine_log));
        };
        auto script = http;
        p.create_http = [script]() -> Result<std::unique_ptr<HttpGetter>> {
            return std::unique_ptr<HttpGetter>(std::make_unique<FakeHttp>(script));
        };
        p.free_space = space;
        // Worker::run() counts its seconds in ticks, so its loop turns every 5 ms of real time
        // while FakeClock stands still.
        p.tick = std::chrono::milliseconds(5);
        return p;
    }
};

}  // namespace yat::p2p::fakes
