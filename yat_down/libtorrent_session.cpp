/*
 * Keeps one libtorrent session and a list that ties task ids to torrent handles, and turns the
 * library's error codes and exceptions into results. A task enters the list only once the engine
 * has accepted its torrent; the other calls look it up there by id. Disk errors arrive by alert,
 * so a status read first drains the alert queue and stores them on the entries, where they stay
 * until the task is restarted. Nothing here takes a lock, so calls on one object must not overlap.
 */
#include "yat_down/libtorrent_session.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "common/text.h"
#include "torrent/session_settings.h"
#include "torrent/status_reading.h"

namespace yat::down {

namespace lt = libtorrent;

namespace {

// The cap comes before the cast, because a larger value does not fit an int: 4294967295 gives
// 2147483647.
int clamp_to_int(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

using torrent::exception_text;
using torrent::hex_lower;

}  // namespace

struct LibtorrentSession::Impl {
    struct Entry {
        std::string task_id;
        lt::torrent_handle handle;
        // A disk error the engine reported by alert only: it stops writing
        // (a full disk puts the torrent in upload mode) without an error code.
        std::string file_error;
        std::vector<lt::tcp::endpoint> source_peers;  // the peers its magnet link names
    };

    std::unique_ptr<lt::session> session;
    std::vector<Entry> entries;  // in the order of the adds
    bool stopped = false;

    // The pointer leads into the vector, so the next add or remove can invalidate it; use it at
    // once and do not keep it. An unknown id gives null.
    Entry* find(const std::string& task_id) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.task_id == task_id; });
        return it == entries.end() ? nullptr : &*it;
    }

    // The alerts belong to the session and last only until the next pop_alerts, so the message is
    // copied out here. A later error of the same torrent replaces the earlier one, and an alert
    // whose torrent has no entry any more is dropped.
    void take_file_errors() {
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
        for (lt::alert* a : alerts) {
            auto* failed = lt::alert_cast<lt::file_error_alert>(a);
            if (!failed) continue;
            for (auto& entry : entries) {
                if (entry.handle == failed->handle) entry.file_error = utf8_lossy_bytewise(failed->error.message());
            }
        }
    }
};

// Each value is raised to its floor first and then capped: max_connections 0 gives 50 and
// 3000000000 gives 2147483647, while max_active_downloads 0 gives 1, so downloads can still start.
EngineLimits engine_limits(const SessionSettings& settings) {
    // Configured values are unsigned 32-bit; the engine takes signed ints.
    return EngineLimits{
        .connections_limit = clamp_to_int(std::max<std::uint32_t>(settings.max_connections, 50)),
        .active_downloads = clamp_to_int(std::max<std::uint32_t>(settings.max_active_downloads, 1)),
    };
}

lt::settings_pack session_settings_pack(const SessionSettings& settings) {
    // The two limits come from engine_limits and not straight from the settings, so the pack only
    // carries clamped values.
    const EngineLimits limits = engine_limits(settings);
    return torrent::session_settings_pack({
        .listen_port = settings.listen_port,
        .enable_dht = settings.enable_dht,
        .enable_lsd = settings.enable_lsd,
        .enable_upnp = settings.enable_upnp,
        .enable_natpmp = settings.enable_natpmp,
        .connections_limit = limits.connections_limit,
        .active_downloads = limits.active_downloads,
        .active_seeds = 32,
        .unchoke_slots_limit = 32,
        .alert_queue_size = 1024,
        .aio_threads = 2,
        .hashing_threads = 2,
        .max_queued_disk_bytes = 16777216,
    });
}

std::string listen_interfaces_text(std::uint16_t port) { return torrent::listen_interfaces_text(port); }

int torrent_download_limit(std::uint64_t limit) { return torrent::engine_rate_limit(limit); }

Result<std::unique_ptr<LibtorrentSession>> new_libtorrent_session(const SessionSettings& settings) {
    try {
        lt::session_params params(session_settings_pack(settings));
        auto impl = std::make_unique<LibtorrentSession::Impl>();
        impl->session = std::make_unique<lt::session>(std::move(params));
        // The constructor is private and this function is its friend; std::make_unique could not
        // reach it, hence the plain new.
        return std::unique_ptr<LibtorrentSession>(new LibtorrentSession(std::move(impl)));
    } catch (...) {
        return make_error(exception_text(std::current_exception()));
    }
}

LibtorrentSession::LibtorrentSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying the library's session stops it; stop() is the manager's to call.
LibtorrentSession::~LibtorrentSession() = default;

// An id already in the list counts as success and leaves its torrent, trackers and limit as they
// are. Otherwise `source` is read as a magnet link or as the path of a .torrent file. The entry is
// appended last, so an add the engine refuses leaves nothing in the list.
Status LibtorrentSession::add_task(const std::string& task_id, const std::string& source, bool is_magnet,
                                   const std::string& save_path, const std::vector<std::string>& trackers,
                                   std::uint64_t download_limit) {
    if (impl_->find(task_id)) return ok_status();
    lt::add_torrent_params params;
    if (is_magnet) {
        lt::error_code ec;
        params = lt::parse_magnet_uri(source, ec);
        if (ec) return make_error(ec.message());
    } else {
        // This overload reports a bad or unreadable file by throwing, unlike the magnet parser
        // above, which fills an error code.
        try {
            params = lt::load_torrent_file(source);
        } catch (...) {
            return make_error(exception_text(std::current_exception()));
        }
    }
    params.save_path = save_path;
    // A second torrent with the same info-hash would otherwise share the first
    // task's handle and folder, and removing one would orphan the other.
    params.flags |= lt::torrent_flags::auto_managed | lt::torrent_flags::update_subscribe |
                    lt::torrent_flags::duplicate_is_error;
    for (const auto& url : trackers) params.trackers.push_back(url);

    // Copied before params is moved into the session; restart_task needs these peers again.
    std::vector<lt::tcp::endpoint> source_peers = params.peers;
    lt::error_code ec;
    lt::torrent_handle handle = impl_->session->add_torrent(std::move(params), ec);
    if (ec) return make_error(ec.message());
    handle.set_download_limit(torrent_download_limit(download_limit));
    impl_->entries.push_back({task_id, handle, {}, std::move(source_peers)});
    return ok_status();
}

Status LibtorrentSession::restart_task(const std::string& task_id) {
    Impl::Entry* entry = impl_->find(task_id);
    if (!entry) return make_error("unknown task");
    try {
        // statuses() shows the engine's own error or, without one, file_error. Both are cleared,
        // or the restarted task would go on showing its old failure.
        entry->handle.clear_error();
        // Writing is tried again; a disk still full reports anew.
        entry->file_error.clear();
        // In upload mode a torrent requests no pieces even when it is not paused, so resume()
        // alone would leave it idle.
        entry->handle.unset_flags(lt::torrent_flags::upload_mode);
        entry->handle.resume();
        // A piece the full disk never stored fails its hash check, and the
        // engine bans the peer that sent it, for good when it sent it alone.
        // The retry starts from the peers its sources name.
        entry->handle.clear_peers();
        // This must follow clear_peers(), which would otherwise throw these peers out again.
        for (const auto& peer : entry->source_peers) entry->handle.connect_peer(peer);
        // Announces now (0 seconds) to every tracker (-1); with no flags set, a tracker's minimum
        // interval still holds.
        entry->handle.force_reannounce(0, -1, {});
        entry->handle.force_dht_announce();
    } catch (...) {
        return make_error(exception_text(std::current_exception()));
    }
    return ok_status();
}

void LibtorrentSession::remove_task(const std::string& task_id) {
    auto& entries = impl_->entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.task_id == task_id; });
    if (it == entries.end()) return;
    // The empty flags leave the downloaded files on disk. The validity check comes first because
    // the library throws on a dead handle. The entry goes either way.
    if (it->handle.is_valid()) impl_->session->remove_torrent(it->handle, {});
    entries.erase(it);
}

// Entries whose torrent has left the session are skipped, so the result can be shorter than the
// list and must be matched by task_id, not by position.
std::vector<BtTaskStatus> LibtorrentSession::statuses() {
    impl_->take_file_errors();
    std::vector<BtTaskStatus> out;
    out.reserve(impl_->entries.size());
    for (const auto& entry : impl_->entries) {
        if (!entry.handle.is_valid()) continue;
        const auto r = torrent::read_status(entry.handle);
        if (!r) continue;  // the torrent left the session between the two calls
        BtTaskStatus s;
        s.task_id = entry.task_id;
        s.progress = r->progress;
        s.download_rate = r->download_rate;
        s.downloaded = r->downloaded;
        s.total = r->total_wanted;
        s.peers = r->peers;
        s.seeds = r->seeds;
        s.is_seeding = r->is_seeding;
        s.checking = r->is_checking;
        s.info_hash = r->info_hash;
        // The engine's own error wins; the one taken from an alert fills in only when the engine
        // gives none.
        s.error = r->error.empty() ? entry.file_error : utf8_lossy_bytewise(r->error);
        out.push_back(std::move(s));
    }
    return out;
}

// No value means the files are not known: an unknown task, a dead handle, or a magnet link whose
// metadata has not arrived, for which torrent_file() is null.
std::optional<std::vector<std::filesystem::path>> LibtorrentSession::task_files(const std::string& task_id) {
    Impl::Entry* entry = impl_->find(task_id);
    if (!entry || !entry->handle.is_valid()) return std::nullopt;
    std::shared_ptr<const lt::torrent_info> info;
    std::string save_path;
    try {
        info = entry->handle.torrent_file();
        save_path = entry->handle.status(lt::torrent_handle::query_save_path).save_path;
    } catch (...) {
        return std::nullopt;
    }
    if (!info) return std::nullopt;
    const lt::file_storage& files = info->files();
    std::vector<std::filesystem::path> out;
    for (lt::file_index_t i : files.file_range()) {
        // Pad files are filler that aligns the real files to piece boundaries, not content of the
        // download.
        if (files.pad_file_at(i)) continue;
        // file_path puts save_path in front: "/d" and "a/b.bin" give "/d/a/b.bin".
        out.push_back(std::filesystem::path(files.file_path(i, save_path)));
    }
    return out;
}

void LibtorrentSession::stop() {
    // A second call does nothing. In the first, a handle that throws does not keep the others from
    // their turn or the session from being paused.
    if (impl_->stopped) return;
    for (const auto& entry : impl_->entries) {
        if (!entry.handle.is_valid()) continue;
        try {
            entry.handle.save_resume_data(lt::torrent_handle::save_info_dict);
        } catch (...) {
        }
    }
    impl_->session->pause();
    impl_->stopped = true;
}

}  // namespace yat::down
