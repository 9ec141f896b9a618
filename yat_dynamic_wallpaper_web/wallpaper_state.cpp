/*
 * Supplies what the wallpaper takes from its surroundings: timings read from environment
 * variables, and ports that fall back to the real desktop, standard error, clock and random
 * generator when no substitute is set. It also turns a web item's id into the page address to
 * open.
 */
#include "yat_dynamic_wallpaper_web/wallpaper_state.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "host_data/page_address.h"

namespace yat::wallpaper_web {

namespace {

// Takes whole decimal numbers from 0 up: "12x" and "-3" give nothing, like an unset or empty
// variable. A caller that cannot use 0 must test for it.
std::optional<long long> positive_env(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    long long n = std::strtoll(text, &end, 10);
    if (*end != '\0' || n < 0) return std::nullopt;
    return n;
}

}  // namespace

Timings timings_from_environment() {
    Timings t;
    // A pass of 0 is refused and leaves the default; the other three settings accept 0.
    if (auto ms = positive_env("YAT_WALLPAPER_PASS_MS"); ms && *ms > 0) t.pass = std::chrono::milliseconds(*ms);
    if (auto n = positive_env("YAT_WALLPAPER_RELOAD_PASSES")) t.reload_after_passes = static_cast<std::uint64_t>(*n);
    if (auto ms = positive_env("YAT_WALLPAPER_EMBED_PAUSE_MS")) t.embed_pause = std::chrono::milliseconds(*ms);
    if (auto n = positive_env("YAT_WALLPAPER_EMBED_CHECK_PASSES")) t.embed_check_every = static_cast<std::uint64_t>(*n);
    return t;
}

platform::DesktopTree& Ports::desktop_tree() const { return tree ? *tree : platform::native_desktop_tree(); }

std::ostream& Ports::error_stream() const { return err ? *err : std::cerr; }

std::chrono::system_clock::time_point Ports::wall_time() const {
    return now ? now() : std::chrono::system_clock::now();
}

std::size_t Ports::pick(std::size_t n) const {
    if (random_index) return random_index(n);
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The upper bound is inclusive, hence n - 1. n must be at least 1, since 0 - 1 wraps to the
    // largest size_t.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

std::string page_text_of(const json::Value& id, const std::vector<host_data::WebItem>& list,
                         const std::string& default_site, std::chrono::system_clock::time_point now) {
    for (const auto& item : list) {
        if (host_data::json_equal(item.id, id)) return host_data::cache_busted_url(item.path, now);
    }
    return host_data::cache_busted_url(default_site, now);
}

}  // namespace yat::wallpaper_web
