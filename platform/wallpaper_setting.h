#pragma once
// The system's desktop wallpaper setting (on Windows SystemParametersInfoW
// with SPI_SETDESKWALLPAPER, the path as a NUL-terminated UTF-16 text, and
// SPIF_UPDATEINIFILE | SPIF_SENDCHANGE).
#include <optional>
#include <string>

#include "platform/system_error.h"

namespace yat::platform {

class WallpaperSetting {
public:
    virtual ~WallpaperSetting() = default;
    // Nothing when the system took the image; else its failure as it reported it.
    virtual std::optional<SystemError> set_desktop_wallpaper(const std::string& path) = 0;
};

// The setting of the desktop this process runs on.
WallpaperSetting& native_wallpaper_setting();

}  // namespace yat::platform
