#pragma once
// The BitTorrent engine as the worker and the refresh see it. The live form
// is LibtorrentEngine (libtorrent_engine.h); tests hand the worker a fake.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "yat_p2p/run_state.h"

namespace yat::p2p {

struct SeedTask {
    std::string key;
    std::filesystem::path torrent_path;
    std::filesystem::path save_dir;
    // The folder every data file must really lie in: a data file, or a folder
    // on its way, that links out of it is refused, never written through.
    std::filesystem::path files_dir;
    std::string name;
    std::vector<std::string> trackers;
    std::optional<std::string> http_seed;
    std::int64_t order = 0;
};

namespace engine_event {
struct Status {
    TaskView row;
};
struct Log {
    std::string text;
};
struct TrackerFailure {
    std::string url;
    std::string message;
};
struct Reachability {
    bool reachable = false;
};
struct SessionError {
    std::string text;
};
}  // namespace engine_event

using EngineEvent = std::variant<engine_event::Status, engine_event::Log, engine_event::TrackerFailure,
                                 engine_event::Reachability, engine_event::SessionError>;

class BtEngine {
public:
    virtual ~BtEngine() = default;
    virtual void set_verbose_alerts(bool verbose) = 0;
    virtual Status set_rate_limits(std::uint64_t upload, std::uint64_t download) = 0;
    // Success for a key the engine already holds. A data file that does not
    // really lie in the task's files folder is refused (kind Refused), also
    // for a held key and on a retry.
    virtual Status add_torrent(SeedTask task) = 0;
    virtual Status retry_torrent(const std::string& key) = 0;
    // Takes the torrent out of the session so nothing keeps its files open or
    // writes to them; success for a key the engine does not hold. A later
    // add of the key starts afresh.
    virtual Status remove_torrent(const std::string& key) = 0;
    virtual Result<std::vector<EngineEvent>> poll() = 0;
    virtual Status shutdown_session() = 0;
};

}  // namespace yat::p2p
