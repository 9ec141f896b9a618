#pragma once
// One torrent's status as the programs show it: payload counters and rates
// (negatives as 0), peers, state and error, read in one query with accurate
// download counters.
#include <cstdint>
#include <libtorrent/torrent_handle.hpp>
#include <optional>
#include <string>

namespace yat::torrent {

namespace lt = libtorrent;

struct StatusReading {
    float progress = 0.0f;
    std::uint64_t upload_rate = 0;
    std::uint64_t download_rate = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total_done = 0;
    std::uint64_t total_wanted = 0;
    std::uint64_t peers = 0;
    std::uint64_t seeds = 0;
    bool is_seeding = false;
    bool is_checking = false;  // checking files or resume data
    std::string info_hash;     // 40 lowercase hex digits of the v1 hash
    std::string error;         // the library's message (raw bytes); empty when none
};

// Nothing when the torrent left the session (an invalid handle throws).
std::optional<StatusReading> read_status(const lt::torrent_handle& handle);

}  // namespace yat::torrent
