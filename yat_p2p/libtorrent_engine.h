#pragma once
// The seeder's engine on libtorrent-rasterbar: LibtorrentSession makes every
// library call (settings, adds in queue order, retries, rate limits, polls of
// statuses and alerts, shutdown); LibtorrentEngine keeps each add by task key
// and turns polls into engine events.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "yat_p2p/engine.h"

namespace yat::p2p {

struct SeedStatus {
    std::string key;
    std::string name;
    float progress = 0.0f;
    std::uint64_t upload_rate = 0;
    std::uint64_t download_rate = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total_done = 0;
    std::uint64_t total_wanted = 0;
    std::uint64_t tracker_count = 0;
    bool tracker_working = false;
    std::int32_t peers = 0;
    std::int32_t seeds = 0;
    bool is_seeding = false;
    bool is_checking = false;
    std::string error;
};

struct PollResult {
    std::vector<SeedStatus> statuses;
    std::vector<std::string> logs;
    std::vector<engine_event::TrackerFailure> tracker_failures;
    std::uint8_t reachability = 255;  // 255 none, 1 reachable, 0 a mapping failed
    std::string session_error;
};

// error, peer, port_mapping, tracker, connect, status and dht; quiet leaves
// out dht. The peer category carries incoming_connection_alert, the proof of
// an inbound peer; its other alerts have no effect and are not logged.
inline constexpr int kAlertMaskVerbose = 1143;
inline constexpr int kAlertMaskQuiet = 119;

class LibtorrentSession {
public:
    static Result<std::unique_ptr<LibtorrentSession>> create_session(std::uint16_t listen_port,
                                                                     std::int32_t active_downloads);
    ~LibtorrentSession();
    LibtorrentSession(const LibtorrentSession&) = delete;
    LibtorrentSession& operator=(const LibtorrentSession&) = delete;

    Status add_torrent(const std::string& key, const std::string& torrent_path, const std::string& save_dir,
                       const std::string& name, const std::string& http_seed, const std::vector<std::string>& trackers,
                       std::int64_t order, const std::filesystem::path& files_dir);
    Status retry_torrent(const std::string& key);
    Status remove_torrent(const std::string& key);
    Status set_rate_limits(std::uint64_t upload, std::uint64_t download);
    void set_verbose_alerts(bool verbose);
    PollResult poll();
    void shutdown_session();

    // The torrents' queue positions in list order (for tests).
    std::vector<std::pair<std::string, int>> queue_positions() const;
    std::uint16_t listen_port() const;

    struct Impl;

private:
    explicit LibtorrentSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class LibtorrentEngine final : public BtEngine {
public:
    explicit LibtorrentEngine(std::unique_ptr<LibtorrentSession> session) : session_(std::move(session)) {}

    void set_verbose_alerts(bool verbose) override { session_->set_verbose_alerts(verbose); }
    Status set_rate_limits(std::uint64_t upload, std::uint64_t download) override;
    Status add_torrent(SeedTask task) override;
    Status retry_torrent(const std::string& key) override;
    Status remove_torrent(const std::string& key) override;
    Result<std::vector<EngineEvent>> poll() override;
    Status shutdown_session() override;

    LibtorrentSession& session() { return *session_; }

private:
    std::unordered_map<std::string, SeedTask> tasks_;
    std::unique_ptr<LibtorrentSession> session_;
};

Result<std::unique_ptr<BtEngine>> create_engine(std::uint16_t listen_port, std::int32_t max_active_downloads);

// PollResult to events (exposed for tests of the turn without a session).
Result<std::vector<EngineEvent>> events_of_poll(PollResult result,
                                                const std::unordered_map<std::string, SeedTask>& tasks);

}  // namespace yat::p2p
