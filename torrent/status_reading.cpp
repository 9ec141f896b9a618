/*
 * Queries a torrent once and copies the answer into a StatusReading, with signed counters made
 * unsigned and the v1 hash written as hex.
 */
#include "torrent/status_reading.h"

#include <libtorrent/torrent_status.hpp>

#include "torrent/session_settings.h"

namespace yat::torrent {
namespace {

// The sign is checked before the cast, since -1 cast directly would show as 18446744073709551615.
std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace

std::optional<StatusReading> read_status(const lt::torrent_handle& handle) {
    lt::torrent_status st;
    try {
        st = handle.status(lt::torrent_handle::query_accurate_download_counters);
    } catch (...) {
        // An exception of whatever type from the query counts as a torrent that is gone, so a
        // caller checks the optional and needs no try block for it.
        return std::nullopt;
    }
    StatusReading r;
    r.progress = st.progress;
    r.upload_rate = non_negative(st.upload_payload_rate);
    r.download_rate = non_negative(st.download_payload_rate);
    r.uploaded = non_negative(st.total_payload_upload);
    r.downloaded = non_negative(st.total_payload_download);
    r.total_done = non_negative(st.total_done);
    r.total_wanted = non_negative(st.total_wanted);
    r.peers = non_negative(st.num_peers);
    r.seeds = non_negative(st.num_seeds);
    r.is_seeding = st.is_seeding;
    r.is_checking = st.state == lt::torrent_status::checking_files || st.state == lt::torrent_status::checking_resume_data;
    r.info_hash = hex_lower(st.info_hashes.v1);
    if (st.errc) r.error = st.errc.message();
    return r;
}

}  // namespace yat::torrent
