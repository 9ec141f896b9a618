// Folders and files with Chinese names (one beyond the BMP), made through
// UTF-16 paths in Windows builds, found again from the UTF-8 text in which
// the program keeps paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/host_paths.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_mp4/wallpaper_state.h"
#include "yat_dynamic_wallpaper_mp4/video_files.h"

namespace fs = std::filesystem;
using namespace yat::mp4;
using yat::path_text;

namespace {

// <tmp>/主机🏠/app/bin holds the program, <tmp>/主机🏠/视频 the videos.
struct HostTree {
    yat::testkit::TempFolder tmp{"mp4-unicode"};
    fs::path root = tmp / fs::path(u8"主机🏠");
    fs::path videos = root / fs::path(u8"视频");

    HostTree() {
        fs::create_directories(root / "app" / "bin");
        tmp.write(videos / fs::path(u8"海边.mp4"), "x");
        tmp.write(videos / fs::path(u8"子目录") / fs::path(u8"🎬.MKV"), "x");
        tmp.write(videos / fs::path(u8"说明.txt"), "x");
    }
    // The host writes each configuration on one line; names as JSON escapes,
    // so the file's code page plays no part.
    Form1 load(const std::string& value, Form1Ports ports = {}) {
        tmp.write(root / "user_asset" / "dynamic_wallpaper" / "mp4_config.ini", "[config]\nvalue=" + value + "\n");
        Form1 form(*mp4_paths(path_text(root / "app" / "bin" / "yat_dynamic_wallpaper_mp4.exe"), ""), std::move(ports));
        form.load_config();
        return form;
    }
};

}  // namespace

TEST(UnicodePaths, FolderFactsAndListingFromText) {
    HostTree tree;
    const std::string folder = path_text(tree.videos);
    const std::string sub = PathJoin(folder, "子目录");
    EXPECT_TRUE(IsDir(folder));
    EXPECT_FALSE(FileExists(folder));
    EXPECT_TRUE(FileExists(PathJoin(folder, "海边.mp4")));
    EXPECT_TRUE(is_normal_file(PathJoin(sub, "🎬.MKV")));
    EXPECT_FALSE(FileExists(PathJoin(folder, "山.mp4")));

    std::vector<std::string> listed;
    ListAllDir(folder, listed);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected{PathJoin(folder, "海边.mp4"), PathJoin(folder, "说明.txt"), sub,
                                      PathJoin(sub, "🎬.MKV")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST(UnicodePaths, TheFormReadsItsConfigurationAndListsVideosUnderChineseNames) {
    HostTree tree;
    // "$AppPath/视频" and the emoji video named on its own.
    Form1 form = tree.load(R"({"paper_list":[{"type":0,"path":"$AppPath/\u89c6\u9891"},)"
                           R"({"path":"$AppPath/\u89c6\u9891/\u5b50\u76ee\u5f55/\ud83c\udfac.MKV"}],"volume":30})");
    EXPECT_EQ(form.user_asset, path_text(tree.root / "user_asset"));
    EXPECT_TRUE(form.config_time.has_value());  // the file's time was read
    EXPECT_EQ(form.volume, 30);

    const std::string folder = path_text(tree.root) + "/视频";
    std::vector<std::string> list = form.video_list;
    std::sort(list.begin(), list.end());
    std::vector<std::string> expected{PathJoin(folder, "海边.mp4"), PathJoin(PathJoin(folder, "子目录"), "🎬.MKV"),
                                      folder + "/子目录/🎬.MKV"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list, expected);
    EXPECT_EQ(form.get_next_url(-1), form.video_list[0]);

    // mp4_playing.txt in the Chinese-named user_asset: written only when it
    // exists, and read back.
    form.write_playing(list[0]);
    EXPECT_EQ(form.read_playing(), std::nullopt);
    tree.tmp.write(tree.root / "user_asset" / "dynamic_wallpaper" / "mp4_playing.txt", "");
    form.write_playing(list[0]);
    EXPECT_EQ(form.read_playing(), list[0]);
}

TEST(UnicodePaths, AnOversizedConfigurationUnderAChineseNameIsRefused) {
    HostTree tree;
    std::string refused;
    Form1Ports ports;
    ports.config_too_large = [&](std::string_view message) { refused = message; };
    tree.load(R"({"paper_list":[],"pad":")" + std::string(kConfigSizeLimit, 'x') + R"("})", ports);
    EXPECT_EQ(refused, kConfigTooLongMessage);
}
