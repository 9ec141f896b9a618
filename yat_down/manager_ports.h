#pragma once
// What the task manager reaches outside itself: clocks, the random source,
// the worker threads it starts and the fetch of a .torrent file. The live
// forms are in live_ports.h; tests hand the manager fakes.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "yat_down/api.h"
#include "yat_down/http_downloader.h"
#include "yat_down/post_process.h"
#include "yat_down/task_records.h"
#include "yat_down/worker_sink.h"

namespace yat::down {

using MonoTime = std::chrono::steady_clock::time_point;

class ManagerClock {
public:
    virtual ~ManagerClock() = default;
    virtual MonoTime now() = 0;     // monotonic, for durations
    virtual UnixMs unix_ms() = 0;   // wall clock, for the task's times
};

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // 16 bytes from the system's random generator.
    virtual std::array<std::uint8_t, 16> random16() = 0;
};

// Starts the worker threads; each reports only through its sink.
class WorkerSpawner {
public:
    virtual ~WorkerSpawner() = default;
    virtual void spawn_http_download(HttpAttempt attempt, WorkerEventSink events) = 0;
    virtual void delayed_http_restart(HttpAttempt attempt, WorkerEventSink events, std::uint64_t delay_seconds) = 0;
    virtual void spawn_post_process(PostProcessJob job, WorkerEventSink events) = 0;
    // Sends RestartBt for the task after the delay.
    virtual void bt_retry_timer(std::string task_id, std::uint64_t delay_seconds, WorkerEventSink events) = 0;
};

// Downloads a .torrent file to `target` (on the manager's thread). A status
// from 400 to 599 fails before the target is created.
class TorrentFetcher {
public:
    virtual ~TorrentFetcher() = default;
    virtual Status fetch(const std::string& url, const std::filesystem::path& target) = 0;
};

}  // namespace yat::down
