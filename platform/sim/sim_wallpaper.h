#pragma once
// The simulated desktop's wallpaper setting: records every image the
// programs set and fails on demand with a chosen system error code (code 0
// included: the system then reports a failure without a reason).
//
// On the control channel:
//   wallpaper                    -> {"current": path | null, "history": [paths], "attempts": n}
//   wallpaper_fail {code, text?} until wallpaper_clear_failure
// YAT_SIM_WALLPAPER_FAIL=<code> sets the failure before start.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wallpaper_setting.h"

namespace yat::platform::sim {

class SimWallpaperSetting : public WallpaperSetting {
public:
    std::optional<SystemError> set_desktop_wallpaper(const std::string& path) override;

    void fail(std::uint32_t code, std::string text = {});
    void clear_failure();

    std::optional<std::string> current() const;
    std::vector<std::string> history() const;  // images taken, in order
    std::uint64_t attempts() const;             // calls, failed ones included

private:
    mutable std::mutex mutex_;
    std::optional<SystemError> failure_;
    std::vector<std::string> history_;
    std::uint64_t attempts_ = 0;
};

// The process's setting; on first use it reads YAT_SIM_WALLPAPER_FAIL and,
// for a program without windows, opens the control channel named by
// YAT_SIM_DESKTOP.
SimWallpaperSetting& sim_wallpaper_setting();
inline constexpr const char* kSimWallpaperFailEnv = "YAT_SIM_WALLPAPER_FAIL";

}  // namespace yat::platform::sim
