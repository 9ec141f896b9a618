#pragma once
// The BitTorrent helpers that the download service and the seeder share:
// one settings pack from a table of tuning values, the listen-interface
// text, rate limits, hash text and the text of a caught exception.
#include <cstdint>
#include <exception>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace yat::torrent {

namespace lt = libtorrent;

// The settings a session starts with. The discovery switches are always
// set; an unset number keeps the library's default.
struct SessionTuning {
    std::uint16_t listen_port = 0;
    bool enable_dht = true;
    bool enable_lsd = true;
    bool enable_upnp = true;
    bool enable_natpmp = true;
    std::optional<int> connections_limit;
    std::optional<int> active_downloads;
    std::optional<int> active_seeds;
    std::optional<int> unchoke_slots_limit;
    std::optional<int> alert_queue_size;
    std::optional<int> aio_threads;
    std::optional<int> hashing_threads;
    std::optional<int> max_queued_disk_bytes;
    std::optional<int> send_buffer_watermark;
    std::optional<int> alert_mask;
};

// uTP both ways is always on.
lt::settings_pack session_settings_pack(const SessionTuning& tuning);

// "0.0.0.0:P,[::]:P": every IPv4 and IPv6 address on one port.
std::string listen_interfaces_text(std::uint16_t port);

// Rate limits in bytes per second for the engine, which takes a signed int:
// 0 stays "no limit", larger values stop at 2000000000.
int engine_rate_limit(std::uint64_t limit);

// Lower-case hex of raw bytes; a v1 info-hash gives 40 digits (all zeros
// for a torrent without a v1 hash).
std::string hex_lower(std::string_view bytes);
std::string hex_lower(const lt::sha1_hash& hash);

// what() of a std::exception, else "unknown error".
std::string exception_text(std::exception_ptr error);

}  // namespace yat::torrent
