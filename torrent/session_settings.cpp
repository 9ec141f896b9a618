/*
 * Turns a SessionTuning into a libtorrent settings pack and holds the small conversions that go
 * with it, for ports, rate limits, hashes and caught exceptions. No function keeps state between
 * calls, so they can run in any order.
 */
#include "torrent/session_settings.h"

#include <algorithm>
#include <utility>

namespace yat::torrent {

lt::settings_pack session_settings_pack(const SessionTuning& t) {
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_dht, t.enable_dht);
    pack.set_bool(lt::settings_pack::enable_lsd, t.enable_lsd);
    pack.set_bool(lt::settings_pack::enable_upnp, t.enable_upnp);
    pack.set_bool(lt::settings_pack::enable_natpmp, t.enable_natpmp);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, true);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, true);
    // Each pair refers to the optional inside `t` instead of copying it, so the table is only good
    // while `t` lives. A new numeric setting needs one more row here.
    const std::pair<lt::settings_pack::int_types, const std::optional<int>&> numbers[] = {
        {lt::settings_pack::connections_limit, t.connections_limit},
        {lt::settings_pack::active_downloads, t.active_downloads},
        {lt::settings_pack::active_seeds, t.active_seeds},
        {lt::settings_pack::unchoke_slots_limit, t.unchoke_slots_limit},
        {lt::settings_pack::alert_queue_size, t.alert_queue_size},
        {lt::settings_pack::aio_threads, t.aio_threads},
        {lt::settings_pack::hashing_threads, t.hashing_threads},
        {lt::settings_pack::max_queued_disk_bytes, t.max_queued_disk_bytes},
        {lt::settings_pack::send_buffer_watermark, t.send_buffer_watermark},
        {lt::settings_pack::alert_mask, t.alert_mask},
    };
    for (const auto& [name, value] : numbers) {
        // The test is for presence, not for a nonzero number: a tuning value of 0 is still written
        // to the pack.
        if (value) pack.set_int(name, *value);
    }
    pack.set_str(lt::settings_pack::listen_interfaces, listen_interfaces_text(t.listen_port));
    return pack;
}

std::string listen_interfaces_text(std::uint16_t port) {
    const std::string p = std::to_string(port);
    return "0.0.0.0:" + p + ",[::]:" + p;
}

int engine_rate_limit(std::uint64_t limit) {
    // The limit is applied in 64 bits, before the cast. Cast directly, 4294967296 would become 0,
    // which means "no limit".
    return static_cast<int>(std::min<std::uint64_t>(limit, 2000000000));
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Plain char may be signed, and a negative value would index outside `digits`. As
        // unsigned, 0xAB splits into 10 and 11, giving "ab".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string hex_lower(const lt::sha1_hash& hash) {
    return hex_lower(std::string_view(hash.data(), hash.size()));
}

std::string exception_text(std::exception_ptr error) {
    try {
        // `error` must hold an exception, because rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace yat::torrent
