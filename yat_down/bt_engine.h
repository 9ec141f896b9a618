#pragma once
// What the task manager needs of a BitTorrent engine. The live engine is
// LibtorrentSession; tests drive the manager with a fake of their own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat::down {

// The state of one torrent as one status pass sees it.
struct BtTaskStatus {
    std::string task_id;
    std::string name;  // empty unless the engine was asked for it
    float progress = 0.0f;
    std::uint64_t download_rate = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t peers = 0;
    std::uint64_t seeds = 0;
    bool is_seeding = false;
    bool checking = false;
    std::string info_hash;  // 40 lowercase hex digits of the v1 hash
    std::string error;      // empty when the torrent has none
};

class BtEngine {
public:
    virtual ~BtEngine() = default;

    // Adding an id that is already known succeeds and changes nothing.
    // `download_limit` is bytes per second, 0 for none.
    virtual Status add_task(const std::string& task_id, const std::string& source, bool is_magnet,
                            const std::string& save_path, const std::vector<std::string>& trackers,
                            std::uint64_t download_limit) = 0;
    virtual Status restart_task(const std::string& task_id) = 0;
    // Takes the torrent out of the engine; its files stay on disk.
    virtual void remove_task(const std::string& task_id) = 0;
    // One record per torrent still in the engine, in the order of the adds.
    virtual std::vector<BtTaskStatus> statuses() = 0;
    // The full paths of the torrent's own files, once its metadata is known;
    // nothing for an unknown id or a magnet link still without metadata.
    virtual std::optional<std::vector<std::filesystem::path>> task_files(const std::string& task_id) = 0;
    // Asks for resume data and pauses everything; a second call does nothing.
    virtual void stop() = 0;
};

}  // namespace yat::down
