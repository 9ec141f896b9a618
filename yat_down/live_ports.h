#pragma once
// The live forms of the task manager's ports.
#include "yat_down/manager_ports.h"

namespace yat::down {

class SystemClock final : public ManagerClock {
public:
    MonoTime now() override;
    UnixMs unix_ms() override;
};

// getrandom(2): the kernel's generator, which never hands out weak bytes.
class SystemRandom final : public RandomSource {
public:
    std::array<std::uint8_t, 16> random16() override;
};

// Detached threads, joined by no one; they end with their work or the process.
class ThreadWorkers final : public WorkerSpawner {
public:
    void spawn_http_download(HttpAttempt attempt, WorkerEventSink events) override;
    void spawn_post_process(PostProcessJob job, WorkerEventSink events) override;
};

// libcurl with a 30 s limit for the whole request; http and https only,
// redirects included. Each fetch runs on a detached thread of its own.
class CurlTorrentFetcher final : public TorrentFetcher {
public:
    void start_fetch(std::string task_id, std::string url, std::filesystem::path target,
                     WorkerEventSink events) override;
};

// The fetch itself, on the calling thread.
Status fetch_torrent_file(const std::string& url, const std::filesystem::path& target);

}  // namespace yat::down
