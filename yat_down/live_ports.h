#pragma once
// The live forms of the task manager's ports.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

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
// redirects included. At most `at_once` fetches run side by side, each on a
// detached thread; the others wait their turn in arrival order, so many
// creations from a slow site hold a bounded number of threads and sockets.
class CurlTorrentFetcher final : public TorrentFetcher {
public:
    static constexpr std::size_t kFetchesAtOnce = 16;
    explicit CurlTorrentFetcher(std::size_t at_once = kFetchesAtOnce);
    void start_fetch(std::string task_id, std::string url, std::filesystem::path target,
                     WorkerEventSink events) override;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

// A .torrent file larger than this is refused, and the error says why.
inline constexpr std::uint64_t kMaxTorrentFileBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kTorrentTooLarge = "the .torrent file is larger than 16 MiB";

// The fetch itself, on the calling thread. A fetch that fails leaves no file
// at `target`.
Status fetch_torrent_file(const std::string& url, const std::filesystem::path& target);

}  // namespace yat::down
