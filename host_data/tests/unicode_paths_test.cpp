// Host data under folders with Chinese names (one beyond the BMP), made
// through UTF-16 paths in Windows builds and reached from UTF-8 text: the
// environment, the host root, user_asset, err.dat and the configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host_data/error_log.h"
#include "host_data/user_asset.h"
#include "host_data/wallpaper_config.h"
#include "common/host_paths.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace yat;

namespace {

void set_environment(const char* name, const fs::path& value) {
#ifdef _WIN32
    _wputenv_s(fs::path(name).c_str(), value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

TEST(UnicodePaths, TextAndPathRoundTrip) {
    for (const char8_t* name : {u8"视频", u8"壁纸 🎬.mp4", u8"a/b", u8"用户\u00e9"}) {
        const std::string text(reinterpret_cast<const char*>(name));
        EXPECT_EQ(path_of_text(text), fs::path(name)) << text;
        EXPECT_EQ(path_text(path_of_text(text)), text);
    }
#ifdef _WIN32
    // A name the file system allows that no UTF-8 text can name.
    EXPECT_EQ(path_text(fs::path(L"a\xD800" L".mp4")), "a\uFFFD.mp4");
#endif
}

TEST(UnicodePaths, UserAssetFromAChineseAppdataVariable) {
    testkit::TempFolder tmp("host-data-unicode");
    const fs::path appdata = tmp / fs::path(u8"用户🙂") / "AppData";
    const fs::path ua = appdata / "yat" / "user_asset";
    tmp.write(ua / "db" / "yat.db", "");
    tmp.write(ua / "dynamic_wallpaper" / fs::path(u8"配置.ini"), "[config]\nvalue={\"change_time\":5}\n");
    set_environment("YAT_UNICODE_APPDATA", appdata);

    const auto value = process_environment()("YAT_UNICODE_APPDATA");
    ASSERT_EQ(value, path_text(appdata));
    const fs::path resolved = host_data::resolve_user_asset(value, tmp.path());
    EXPECT_EQ(path_text(resolved), path_text(ua));

    host_data::append_error_log(resolved, "失败");
    EXPECT_NE(tmp.read(ua / "log" / "err.dat").value_or("").find(" 失败\n"), std::string::npos);
    auto config = host_data::read_wallpaper_config(path_of_text(path_text(ua) + "/dynamic_wallpaper/配置.ini"));
    ASSERT_TRUE(config) << config.failure().reason;
    EXPECT_EQ(config->change_time, 5u);
}

TEST(UnicodePaths, HostRootOfAChineseProgramFolder) {
    const fs::path root = fs::temp_directory_path() / fs::path(u8"主机🏠");
    EXPECT_EQ(host_root_folder(root / "apps" / fs::path(u8"壁纸") / "x.exe"), path_text(root));
}
