// The image slideshow wallpaper: one copy per machine, no window, no console;
// it follows img_config.ini once a second until the host ends it.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/host_paths.h"
#include "platform/named_mutex.h"
#include "platform/process_path.h"
#include "yat_dynamic_wallpaper_img/image_wallpaper.h"

namespace {

// Tests shorten the loop's period (milliseconds); the host never sets it.
std::chrono::milliseconds loop_period() {
    if (const char* ms = std::getenv("YAT_IMG_LOOP_MS"); ms && *ms) {
        long n = std::strtol(ms, nullptr, 10);
        if (n > 0) return std::chrono::milliseconds(n);
    }
    return std::chrono::seconds(1);
}

}  // namespace

int main() {
    using namespace yat;
    auto mutex = platform::NamedMutex::create("Global\\yat_dynamic_wallpaper_img_singleton");
    if (!mutex) {
        std::cerr << "yat_dynamic_wallpaper_img: " << mutex.error() << '\n';
        return 1;
    }
    if (mutex->already_existed()) {
        std::cerr << "yat_dynamic_wallpaper_img: another instance is already running\n";
        return 1;
    }
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return 0;
    const auto root = img::image_wallpaper_root(*exe);
    const auto user_asset = img::image_wallpaper_user_asset(process_environment()("APPDATA"), root);

    img::ImageWallpaper wallpaper(user_asset, root, img::live_ports());
    wallpaper.start();
    const auto period = loop_period();
    while (true) {
        std::this_thread::sleep_for(period);
        wallpaper.pass();
    }
}
