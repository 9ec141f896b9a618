// Image folders, favourite lists and the data folder with Chinese names (one
// beyond the BMP), made through UTF-16 paths in Windows builds, found again
// from the UTF-8 text in which the slideshow keeps paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/host_paths.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_img/image_wallpaper.h"

namespace fs = std::filesystem;
using namespace yat::img;
using yat::path_text;

namespace {

class RecordingWallpaper : public yat::platform::WallpaperSetting {
public:
    std::optional<yat::platform::SystemError> set_desktop_wallpaper(const std::string& path) override {
        set.push_back(path);
        return std::nullopt;
    }
    std::vector<std::string> set;
};

// Separators as '/', whichever the system joined with.
std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

TEST(UnicodePaths, PlaylistStartImageAndPlayingFileUnderChineseNames) {
    yat::testkit::TempFolder tmp("img-unicode");
    const fs::path root = tmp / fs::path(u8"主机🏠");
    const fs::path data = root / "dynamic_wallpaper_data";
    const fs::path wallpaper_dir = data / "dynamic_wallpaper";
    tmp.write(root / fs::path(u8"图片") / fs::path(u8"日出.png"), "x");
    tmp.write(root / fs::path(u8"图片") / fs::path(u8"子目录") / fs::path(u8"🌄.JPG"), "x");
    tmp.write(root / fs::path(u8"图片") / fs::path(u8"说明.txt"), "x");
    tmp.write(root / fs::path(u8"收藏") / fs::path(u8"猫.bmp"), "x");
    // The folder as a JSON escape ("$AppPath/图片"); the favourite list is UTF-8 text.
    tmp.write(wallpaper_dir / "img_config.ini",
              "[config]\nvalue={\"img_dir_list\":[\"$AppPath/\\u56fe\\u7247\"],\"play_mode\":1,\"change_time\":60}\n");
    tmp.write(wallpaper_dir / "img_fav1_list.txt", "$AppPath/收藏/猫.bmp\n");

    RecordingWallpaper wallpaper;
    std::ostringstream err;
    auto run = [&] {
        ImgPorts ports = live_ports();
        ports.wallpaper = &wallpaper;
        ports.err = &err;
        ImageWallpaper app(data, root, ports);
        app.start();
        return app.state().playlist;
    };

    const std::string base = slashes(path_text(root));
    const std::vector<std::string> playlist = run();
    std::vector<std::string> shown;
    for (const auto& p : playlist) shown.push_back(slashes(p));
    EXPECT_EQ(shown, (std::vector<std::string>{base + "/图片/子目录/🌄.JPG", base + "/图片/日出.png", base + "/收藏/猫.bmp"}));
    ASSERT_EQ(wallpaper.set.size(), 1u);
    EXPECT_EQ(wallpaper.set[0], playlist[0]);
    EXPECT_EQ(tmp.read(wallpaper_dir / "img_playing.txt"), playlist[0]);

    // The next start begins at the image img_playing.txt names.
    tmp.write(wallpaper_dir / "img_playing.txt", "$AppPath/图片/日出.png");
    run();
    ASSERT_EQ(wallpaper.set.size(), 2u);
    EXPECT_EQ(slashes(wallpaper.set[1]), base + "/图片/日出.png");
    EXPECT_EQ(tmp.read(data / "log" / "err.dat"), std::nullopt) << *tmp.read(data / "log" / "err.dat");
}
