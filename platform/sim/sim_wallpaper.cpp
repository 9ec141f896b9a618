/*
 * Stands in for the system's wallpaper setting by keeping a list of the paths set, a count of
 * attempts and an optional failure, all guarded by one mutex. The single instance is made on first
 * use, which also reads the environment and registers commands that let a test inspect it or make
 * it fail. Those commands go through the same public methods as the program, so both see the same
 * state.
 */
#include "platform/sim/sim_wallpaper.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_desktop_channel.h"

namespace yat::platform::sim {

std::optional<SystemError> SimWallpaperSetting::set_desktop_wallpaper(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Counted before the failure check: a refused call raises attempts but leaves history and
    // current as they were.
    ++attempts_;
    if (failure_) return failure_;
    history_.push_back(path);
    return std::nullopt;
}

void SimWallpaperSetting::fail(std::uint32_t code, std::string text) {
    std::lock_guard lock(mutex_);
    // With no text given, fail(5) reports "The wallpaper could not be set (system error 5)".
    if (text.empty()) text = "The wallpaper could not be set (system error " + std::to_string(code) + ")";
    failure_ = SystemError{code, std::move(text)};
}

void SimWallpaperSetting::clear_failure() {
    std::lock_guard lock(mutex_);
    failure_.reset();
}

std::optional<std::string> SimWallpaperSetting::current() const {
    std::lock_guard lock(mutex_);
    if (history_.empty()) return std::nullopt;
    return history_.back();
}

std::vector<std::string> SimWallpaperSetting::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::uint64_t SimWallpaperSetting::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

namespace {

void register_wallpaper_commands(SimWallpaperSetting& setting) {
    using nlohmann::json;
    register_sim_command("wallpaper", [&setting](const json&) {
        auto current = setting.current();
        return json{{"current", current ? json(*current) : json(nullptr)},
                    {"history", setting.history()},
                    {"attempts", setting.attempts()}};
    });
    register_sim_command("wallpaper_fail", [&setting](const json& req) {
        setting.fail(req.at("code").get<std::uint32_t>(), req.value("text", ""));
        return json::object();
    });
    register_sim_command("wallpaper_clear_failure", [&setting](const json&) {
        setting.clear_failure();
        return json::object();
    });
}

}  // namespace

SimWallpaperSetting& sim_wallpaper_setting() {
    static SimWallpaperSetting* setting = [] {
        auto* s = new SimWallpaperSetting;  // lives until the process ends
        // An unset or empty variable leaves the setting working, while "0" still installs a
        // failure, with code 0.
        if (const char* code = std::getenv(kSimWallpaperFailEnv); code && *code) {
            s->fail(static_cast<std::uint32_t>(std::strtoul(code, nullptr, 10)));
        }
        register_wallpaper_commands(*s);
        // Comes last, so a client of the channel finds the commands registered and the initial
        // failure in place. If the channel cannot start, that is only printed and the setting
        // still works.
        if (const char* path = std::getenv(kSimDesktopEnv); path && *path) {
            if (auto st = start_sim_desktop_channel(path); !st) {
                std::fprintf(stderr, "simulated desktop channel: %s\n", st.error().c_str());
            }
        }
        return s;
    }();
    return *setting;
}

}  // namespace yat::platform::sim

namespace yat::platform {
WallpaperSetting& native_wallpaper_setting() { return sim::sim_wallpaper_setting(); }
}  // namespace yat::platform
