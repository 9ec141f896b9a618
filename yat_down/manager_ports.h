#pragma once
// What the task manager reaches outside itself: clocks, the random source,
// the worker threads it starts and the fetch of a .torrent file. The live
// forms are in live_ports.h; tests hand the manager fakes. The manager keeps
// its own timers by the clock here, so no worker sleeps on its behalf.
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
    virtual void spawn_post_process(PostProcessJob job, WorkerEventSink events) = 0;
};

// Downloads a .torrent file to `target` off the manager's thread (a slow
// server must not hold every other request) and reports with one
// TorrentFetched event for `task_id`. A status from 400 to 599 fails before
// the target is created.
class TorrentFetcher {
public:
    virtual ~TorrentFetcher() = default;
    virtual void start_fetch(std::string task_id, std::string url, std::filesystem::path target,
                             WorkerEventSink events) = 0;
};

}  // namespace yat::down
