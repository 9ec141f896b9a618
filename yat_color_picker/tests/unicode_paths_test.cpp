// The picker's configuration under an APPDATA folder with a Chinese name (and
// one beyond the BMP), made through UTF-16 paths in Windows builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/host_paths.h"
#include "temp_folder.h"
#include "yat_color_picker/config.h"

namespace fs = std::filesystem;
using namespace yat::picker;

TEST(UnicodePaths, ConfigUnderAChineseAppdataFolder) {
    yat::testkit::TempFolder tmp("picker-unicode");
    const fs::path ua = tmp / fs::path(u8"用户🙂") / "yat" / "user_asset";
    tmp.write(ua / "db" / "yat.db", "");
    tmp.write(ua / "color_picker" / "config.json", R"({"app_name":"取色"})");
#ifdef _WIN32
    _wputenv_s(L"APPDATA", (tmp / fs::path(u8"用户🙂")).c_str());
#else
    setenv("APPDATA", (tmp / fs::path(u8"用户🙂")).c_str(), 1);
#endif
    EXPECT_EQ(yat::path_text(picker_config_path(process_config_search())), yat::path_text(ua / "color_picker" / "config.json"));
    EXPECT_EQ(load_picker_config().app_name, "取色");
}
