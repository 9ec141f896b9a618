/*
 * Runs a libtorrent session and presents it to the rest of the program as a BtEngine.
 * LibtorrentSession owns the session and one entry per accepted torrent; LibtorrentEngine sits on
 * top, keeps the SeedTask of each key and adds context to the errors. A poll travels upwards: the
 * session gathers statuses and alerts into a PollResult, and events_of_poll joins them with the
 * tasks to make events. Both layers are keyed by the same string and must hold the same keys,
 * since a status without a task fails the whole poll. Data files are checked against the files
 * folder before each add or retry.
 */
#include "yat_p2p/libtorrent_engine.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/load_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "common/text.h"
#include "torrent/session_settings.h"
#include "torrent/status_reading.h"
#include "yat_p2p/files.h"

namespace yat::p2p {

namespace lt = libtorrent;

namespace {

// The sum of libtorrent's category bits 1, 4 and 16. poll() tests an alert's category against it
// before logging the text.
constexpr int kLoggedCategories = 21;  // error, port_mapping, tracker

lt::settings_pack session_settings(std::uint16_t port, std::int32_t active_downloads) {
    torrent::SessionTuning tuning;
    tuning.listen_port = port;
    tuning.connections_limit = 120;
    tuning.active_downloads = active_downloads;
    tuning.active_seeds = 32;
    tuning.unchoke_slots_limit = 16;
    tuning.alert_queue_size = 512;
    tuning.aio_threads = 1;
    tuning.hashing_threads = 1;
    tuning.max_queued_disk_bytes = 1048576;
    tuning.send_buffer_watermark = 131072;
    // Must agree with the initial value of Impl::verbose_alerts, which is true, until
    // set_verbose_alerts changes both.
    tuning.alert_mask = kAlertMaskVerbose;
    return torrent::session_settings_pack(tuning);
}

// Where the torrent's data files lie once added: under the save folder, a
// one-file torrent under its new name.
std::vector<std::filesystem::path> data_files_of(const lt::add_torrent_params& params) {
    // Reads save_path and renamed_files, so add_torrent has to set both before it calls this.
    // Without torrent info the list is empty.
    std::vector<std::filesystem::path> files;
    if (!params.ti) return files;
    const lt::file_storage& storage = params.ti->files();
    for (const lt::file_index_t i : storage.file_range()) {
        if (storage.pad_file_at(i)) continue;  // never written
        const auto renamed = params.renamed_files.find(i);
        files.push_back(std::filesystem::path(params.save_path) /
                        (renamed != params.renamed_files.end() ? renamed->second : storage.file_path(i)));
    }
    return files;
}

// A data file (or a folder on its way) that links out of the files folder
// would be repaired, extended or created there.
Status check_data_files(const std::vector<std::filesystem::path>& files, const std::filesystem::path& files_dir) {
    for (const std::filesystem::path& file : files) {
        auto inside = really_inside(file, files_dir);
        // A path that cannot be resolved is refused just like one that lies outside, with the text
        // and causes of the failure kept.
        if (!inside) return Error{inside.failure().message, inside.failure().causes, ErrorKind::Refused};
        if (!*inside) return make_error("数据文件不在 files 目录内: " + file.string(), ErrorKind::Refused);
    }
    return ok_status();
}

}  // namespace

struct LibtorrentSession::Impl {
    struct SeedEntry {
        std::string key;
        std::string name;
        lt::torrent_handle handle;
        std::int64_t order = 0;
        // Kept from the add, so that a retry or a repeated add can check the same paths again
        // without reading the torrent file.
        std::vector<std::filesystem::path> data_files;
        std::filesystem::path files_dir;
    };
    std::unique_ptr<lt::session> session;
    std::vector<SeedEntry> entries;  // largest order first, equal orders as added
    bool shut_down = false;
    bool verbose_alerts = true;

    // The pointer leads into `entries` and is good only until an entry is added, erased or sorted.
    SeedEntry* find(const std::string& key) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const SeedEntry& e) { return e.key == key; });
        return it == entries.end() ? nullptr : &*it;
    }
    // Entries with orders 5, 9, 5 become 9, 5, 5 and take queue positions 0, 1, 2; the two fives
    // keep the order in which they were added. Positions are set from the front, so each move
    // leaves the ones already placed where they are.
    void apply_queue_order() {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const SeedEntry& a, const SeedEntry& b) { return a.order > b.order; });
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].handle.is_valid()) entries[i].handle.queue_position_set(lt::queue_position_t{static_cast<int>(i)});
    }
};

Result<std::unique_ptr<LibtorrentSession>> LibtorrentSession::create_session(std::uint16_t listen_port,
                                                                             std::int32_t active_downloads) {
    // libtorrent reports a failed start by throwing; callers of this class expect a Result, so the
    // exception ends here as its text.
    try {
        lt::session_params params(session_settings(listen_port, active_downloads));
        auto impl = std::make_unique<Impl>();
        impl->session = std::make_unique<lt::session>(std::move(params));
        return std::unique_ptr<LibtorrentSession>(new LibtorrentSession(std::move(impl)));
    } catch (...) {
        return Error{torrent::exception_text(std::current_exception())};
    }
}

LibtorrentSession::LibtorrentSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete Impl.
LibtorrentSession::~LibtorrentSession() = default;

std::uint16_t LibtorrentSession::listen_port() const { return impl_->session->listen_port(); }

// For a held key only the file check is repeated: the running torrent keeps its trackers, seed and
// order, and the new arguments are ignored. A new key passes through load, rename, file check and
// session in that order, and an entry is made only after the session has accepted it, so a failure
// leaves `entries` unchanged.
Status LibtorrentSession::add_torrent(const std::string& key, const std::string& torrent_path,
                                      const std::string& save_dir, const std::string& name,
                                      const std::string& http_seed, const std::vector<std::string>& trackers,
                                      std::int64_t order, const std::filesystem::path& files_dir) {
    // A link may have been planted since the add.
    if (Impl::SeedEntry* held = impl_->find(key)) return check_data_files(held->data_files, held->files_dir);
    lt::add_torrent_params params;
    try {
        params = lt::load_torrent_file(torrent_path);
    } catch (...) {
        return Error{torrent::exception_text(std::current_exception())};
    }
    params.save_path = save_dir;
    // Only a torrent with exactly one file takes the task's name on disk; one with several files
    // keeps the paths from its own file list.
    if (params.ti && params.ti->num_files() == 1) params.renamed_files[lt::file_index_t{0}] = name;
    // Has to happen before `params` is moved into the session, and the check has to pass before
    // libtorrent can open or create the files.
    std::vector<std::filesystem::path> data_files = data_files_of(params);
    if (auto inside = check_data_files(data_files, files_dir); !inside) return inside;
    // The same content under a second key fails here instead of sharing the
    // first key's handle, which the second row would follow for ever.
    params.flags |= lt::torrent_flags::auto_managed | lt::torrent_flags::update_subscribe |
                    lt::torrent_flags::duplicate_is_error;
    // Appended to the trackers that the loaded params may already hold, not put in their place.
    for (const std::string& url : trackers) params.trackers.push_back(url);
    if (!http_seed.empty()) params.url_seeds.push_back(http_seed);
    lt::error_code ec;
    lt::torrent_handle handle = impl_->session->add_torrent(std::move(params), ec);
    if (ec) return Error{"添加种子到会话失败: " + ec.message()};
    impl_->entries.push_back(Impl::SeedEntry{key, name, handle, order, std::move(data_files), files_dir});
    // The new entry was put at the end. With orders 9 and 5 held, a new 7 moves to index 1 and the
    // 5 moves down to position 2.
    impl_->apply_queue_order();
    return ok_status();
}

Status LibtorrentSession::retry_torrent(const std::string& key) {
    Impl::SeedEntry* entry = impl_->find(key);
    if (!entry || !entry->handle.is_valid()) return Error{"找不到需要重试的种子任务: " + key};
    // Comes before resume(), because a resumed torrent may write to its files at once.
    if (auto inside = check_data_files(entry->data_files, entry->files_dir); !inside) return inside;
    entry->handle.clear_error();
    entry->handle.resume();
    // No delay and tracker index -1, which stands for all trackers. The empty flags leave each
    // tracker's minimum interval in force.
    entry->handle.force_reannounce(0, -1, {});
    entry->handle.force_dht_announce();
    return ok_status();
}

Status LibtorrentSession::remove_torrent(const std::string& key) {
    auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                           [&](const Impl::SeedEntry& e) { return e.key == key; });
    if (it == impl_->entries.end()) return ok_status();
    // Copied, because erasing the entry destroys the handle it holds. With the entry gone first,
    // later polls no longer report the key.
    lt::torrent_handle handle = it->handle;
    impl_->entries.erase(it);
    if (!handle.is_valid()) return ok_status();
    // Wait until the session has closed the torrent's files, so deleting them frees the space.
    impl_->session->remove_torrent(handle);
    // The removal is asynchronous, so the list of torrents is checked every 10 ms for at most 10
    // s. Running out of time is not reported as an error. The calling thread is blocked meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        bool found = false;
        for (const lt::torrent_handle& h : impl_->session->get_torrents()) found = found || h == handle;
        if (!found) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->apply_queue_order();
    return ok_status();
}

Status LibtorrentSession::set_rate_limits(std::uint64_t upload, std::uint64_t download) {
    try {
        // A pack changes only the settings put into it, so the rest of the session's settings stay
        // as they are.
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::upload_rate_limit, torrent::engine_rate_limit(upload));
        pack.set_int(lt::settings_pack::download_rate_limit, torrent::engine_rate_limit(download));
        impl_->session->apply_settings(std::move(pack));
        return ok_status();
    } catch (...) {
        return Error{torrent::exception_text(std::current_exception())};
    }
}

void LibtorrentSession::set_verbose_alerts(bool verbose) {
    // Stored besides changing the mask, because alerts queued under the old mask still arrive in
    // the next poll and must not be logged after a switch to quiet.
    impl_->verbose_alerts = verbose;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, verbose ? kAlertMaskVerbose : kAlertMaskQuiet);
    impl_->session->apply_settings(std::move(pack));
}

// Statuses come from asking each torrent directly, the rest from the alert queue. A torrent that
// vanishes during the loop is left out of this round and does not fail the poll.
PollResult LibtorrentSession::poll() {
    PollResult result;
    for (const Impl::SeedEntry& entry : impl_->entries) {
        if (!entry.handle.is_valid()) continue;
        const auto r = torrent::read_status(entry.handle);
        if (!r) continue;  // the torrent went away between the check and the query
        std::vector<lt::announce_entry> trackers;
        try {
            // trackers() throws when the torrent has been removed since the status was read.
            trackers = entry.handle.trackers();
        } catch (...) {
            continue;
        }
        SeedStatus s;
        s.key = entry.key;
        s.name = entry.name;
        s.progress = r->progress;
        s.upload_rate = r->upload_rate;
        s.download_rate = r->download_rate;
        s.uploaded = r->uploaded;
        s.downloaded = r->downloaded;
        s.total_done = r->total_done;
        s.total_wanted = r->total_wanted;
        s.tracker_count = trackers.size();
        // `verified` is set once a tracker has given a valid response, so one such tracker is
        // enough to count as working.
        s.tracker_working = std::any_of(trackers.begin(), trackers.end(), [](const lt::announce_entry& a) {
            return a.verified;
        });
        // Capped before narrowing: a count of 3000000000 becomes 2147483647 instead of turning
        // negative.
        s.peers = static_cast<std::int32_t>(std::min<std::uint64_t>(r->peers, INT32_MAX));
        s.seeds = static_cast<std::int32_t>(std::min<std::uint64_t>(r->seeds, INT32_MAX));
        s.is_seeding = r->is_seeding;
        s.is_checking = r->is_checking;
        s.error = r->error;
        result.statuses.push_back(std::move(s));
    }
    std::vector<lt::alert*> alerts;
    // The alerts belong to the session and are valid only until the next pop_alerts, so the loop
    // copies their texts at once.
    impl_->session->pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
        // Logging is independent of the sorting below: a tracker error can appear both as a log
        // line and as a tracker failure.
        if (impl_->verbose_alerts && (static_cast<std::uint32_t>(a->category()) & kLoggedCategories))
            result.logs.push_back(utf8_lossy(a->message()));
        if (auto* e = lt::alert_cast<lt::tracker_error_alert>(a)) {
            result.tracker_failures.push_back({utf8_lossy(e->tracker_url()), utf8_lossy(e->error.message())});
        } else if (lt::alert_cast<lt::portmap_alert>(a) || lt::alert_cast<lt::incoming_connection_alert>(a)) {
            result.reachability = 1;
        } else if (lt::alert_cast<lt::portmap_error_alert>(a)) {
            // Success wins within one poll whatever the order: a failed port mapping before or
            // after a working one, or after an incoming connection, still leaves 1.
            if (result.reachability != 1) result.reachability = 0;
        } else if (auto* s = lt::alert_cast<lt::session_error_alert>(a)) {
            // Several session errors in one poll leave only the last.
            result.session_error = utf8_lossy(s->message());
        }
    }
    return result;
}

void LibtorrentSession::shutdown_session() {
    // A second call does nothing. The session object itself stays until LibtorrentSession is
    // destroyed.
    if (impl_->shut_down) return;
    for (const Impl::SeedEntry& entry : impl_->entries)
        if (entry.handle.is_valid()) entry.handle.save_resume_data(lt::torrent_handle::save_info_dict);
    impl_->session->pause();
    impl_->shut_down = true;
}

// Follows the order of `entries`, largest order first. libtorrent gives -1 for a torrent that is
// finished or seeding, as those have no place in the queue.
std::vector<std::pair<std::string, int>> LibtorrentSession::queue_positions() const {
    std::vector<std::pair<std::string, int>> out;
    for (const Impl::SeedEntry& entry : impl_->entries)
        out.emplace_back(entry.key, static_cast<int>(entry.handle.queue_position()));
    return out;
}

Status LibtorrentEngine::set_rate_limits(std::uint64_t upload, std::uint64_t download) {
    auto set = session_->set_rate_limits(upload, download);
    if (!set) return caused_by("设置 libtorrent 总限速失败", set.failure());
    return ok_status();
}

Status LibtorrentEngine::add_torrent(SeedTask task) {
    auto added = session_->add_torrent(task.key, utf8_lossy(task.torrent_path.string()), utf8_lossy(task.save_dir.string()),
                                       task.name, task.http_seed.value_or(""), task.trackers, task.order,
                                       task.files_dir);
    if (!added) return caused_by("添加种子失败: " + task.name, added.failure());
    // A separate copy, since the task is moved into the map and has to keep its own key.
    std::string key = task.key;
    // Reached only after the session has accepted the key, so a refused torrent leaves no task
    // behind. For a held key the new task replaces the old one, and later rows show its save_dir.
    tasks_.insert_or_assign(std::move(key), std::move(task));
    return ok_status();
}

Status LibtorrentEngine::retry_torrent(const std::string& key) {
    auto retried = session_->retry_torrent(key);
    if (!retried) return caused_by("重试 libtorrent 任务失败: " + key, retried.failure());
    return ok_status();
}

Status LibtorrentEngine::remove_torrent(const std::string& key) {
    // The key leaves both tables before this call returns, so the next poll finds no status
    // without a task.
    tasks_.erase(key);
    return session_->remove_torrent(key);
}

// Takes the result by value and moves its strings into the events. The events come in a fixed
// order: statuses, logs, tracker failures, reachability, session error.
Result<std::vector<EngineEvent>> events_of_poll(PollResult result,
                                                const std::unordered_map<std::string, SeedTask>& tasks) {
    std::vector<EngineEvent> events;
    for (SeedStatus& s : result.statuses) {
        // The lookup must come before s.key is moved into the row. An unknown key discards the
        // events gathered so far.
        auto it = tasks.find(s.key);
        if (it == tasks.end()) return Error{"libtorrent 返回未知任务: " + s.key};
        TaskView row;
        row.key = std::move(s.key);
        row.name = std::move(s.name);
        row.save_path = it->second.save_dir;
        row.error = std::move(s.error);
        row.upload_rate = s.upload_rate;
        row.download_rate = s.download_rate;
        row.uploaded = s.uploaded;
        row.downloaded = s.downloaded;
        row.total_done = s.total_done;
        row.total_wanted = s.total_wanted;
        row.tracker_count = s.tracker_count;
        // Negative counts become 0; cast directly, -1 would turn into 18446744073709551615.
        row.peers = static_cast<std::uint64_t>(std::max(s.peers, 0));
        row.seeds = static_cast<std::uint64_t>(std::max(s.seeds, 0));
        row.progress = s.progress;
        row.tracker_working = s.tracker_working;
        // Tests row.error because s.error has been moved from by now. An error outranks the other
        // states, so a seeding torrent with an error text shows as Failed, and Seeding outranks
        // Checking.
        row.state = !row.error.empty() ? SeedState::Failed
                    : s.is_seeding     ? SeedState::Seeding
                    : s.is_checking    ? SeedState::Checking
                                       : SeedState::Downloading;
        events.emplace_back(engine_event::Status{std::move(row)});
    }
    for (std::string& text : result.logs) events.emplace_back(engine_event::Log{std::move(text)});
    for (auto& f : result.tracker_failures) events.emplace_back(std::move(f));
    // A value other than 0 or 1 means this poll learnt nothing about reachability, so no event is
    // sent.
    if (result.reachability == 1 || result.reachability == 0)
        events.emplace_back(engine_event::Reachability{result.reachability == 1});
    if (!result.session_error.empty()) events.emplace_back(engine_event::SessionError{std::move(result.session_error)});
    return events;
}

Result<std::vector<EngineEvent>> LibtorrentEngine::poll() { return events_of_poll(session_->poll(), tasks_); }

Status LibtorrentEngine::shutdown_session() {
    session_->shutdown_session();
    return ok_status();
}

Result<std::unique_ptr<BtEngine>> create_engine(std::uint16_t listen_port, std::int32_t max_active_downloads) {
    auto session = LibtorrentSession::create_session(listen_port, max_active_downloads);
    if (!session) return caused_by("创建 libtorrent 原生会话失败", session.failure());
    // The engine takes ownership of the session, so destroying the returned BtEngine ends the
    // session too.
    return std::unique_ptr<BtEngine>(std::make_unique<LibtorrentEngine>(std::move(*session)));
}

}  // namespace yat::p2p
