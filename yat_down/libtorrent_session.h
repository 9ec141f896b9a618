#pragma once
// The download service's BitTorrent engine on libtorrent-rasterbar: one
// session, and the list that ties each task id to its torrent. Every call into
// the library that the service makes is made here, on the manager's thread.
#include <cstdint>
#include <libtorrent/settings_pack.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "yat_down/bt_engine.h"

namespace yat::down {

struct SessionSettings {
    std::uint16_t listen_port = 46881;
    std::uint32_t max_connections = 500;
    std::uint32_t max_active_downloads = 3;
    bool enable_dht = true;
    bool enable_lsd = true;
    bool enable_upnp = true;
    bool enable_natpmp = true;
};

// The values the session is built with; exposed so the clamping is testable.
struct EngineLimits {
    int connections_limit = 0;
    int active_downloads = 0;
};
EngineLimits engine_limits(const SessionSettings& settings);
std::string listen_interfaces_text(std::uint16_t port);
// The pack the session starts with; a benchmark's client runs on the same one.
libtorrent::settings_pack session_settings_pack(const SessionSettings& settings);
// Bytes per second handed to the torrent: at most 2000000000, 0 for none.
int torrent_download_limit(std::uint64_t limit);

class LibtorrentSession final : public BtEngine {
public:
    ~LibtorrentSession() override;
    LibtorrentSession(const LibtorrentSession&) = delete;
    LibtorrentSession& operator=(const LibtorrentSession&) = delete;

    Status add_task(const std::string& task_id, const std::string& source, bool is_magnet,
                    const std::string& save_path, const std::vector<std::string>& trackers,
                    std::uint64_t download_limit) override;
    Status restart_task(const std::string& task_id) override;
    void remove_task(const std::string& task_id) override;
    std::vector<BtTaskStatus> statuses() override;
    std::optional<std::vector<std::filesystem::path>> task_files(const std::string& task_id) override;
    void stop() override;

    struct Impl;  // the library's session and the task list

private:
    friend Result<std::unique_ptr<LibtorrentSession>> new_libtorrent_session(const SessionSettings&);
    explicit LibtorrentSession(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

Result<std::unique_ptr<LibtorrentSession>> new_libtorrent_session(const SessionSettings& settings);

}  // namespace yat::down
