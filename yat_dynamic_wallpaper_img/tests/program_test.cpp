// The built program on the simulated desktop: the slideshow, its files, a
// second copy, a configuration that appears later, a refusing system.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_program.h"

namespace fs = std::filesystem;
namespace bb = yat::blackbox;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each test gets three small files whose names sort as a, b, c, so a playlist in name order has a
// known sequence. The contents are just "x": these tests check paths and never a decoded picture.
class ProgramTest : public yat::testing::DesktopProgram {
protected:
    ProgramTest() : DesktopProgram("yat_dynamic_wallpaper_img") {}
    void SetUp() override {
        with_host_database();
        for (const char* name : {"a.jpg", "b.png", "c.gif"}) box.write_file(std::string("pics/") + name, "x");
    }
    fs::path pics() const { return box.dir() / "pics"; }
    // A test may call this before the launch or while the program runs; the file is replaced by
    // one section with one value line.
    void config(const std::string& json_text) {
        write_asset("dynamic_wallpaper/img_config.ini", "[config]\r\nvalue=" + json_text + "\r\n");
    }
    Env program_env() const override { return {{"YAT_IMG_LOOP_MS", "50"}}; }
    // Asks the simulated desktop anew at each call, so it needs desk.connect() first, and two
    // calls may see different states.
    json wallpaper() { return desk.must({{"cmd", "wallpaper"}}); }
    std::string log() { return error_log(); }
    std::string playing() { return read_asset("dynamic_wallpaper/img_playing.txt"); }
};

// With change_time 1 the pictures switch while the test watches, so it waits for three entries and
// then checks a copy of the history that can no longer grow.
TEST_F(ProgramTest, SlideshowSwitchesInOrderAndThePlayingFileFollows) {
    config(R"({"img_dir_list":[")" + pics().string() + R"("],"play_mode":1,"change_time":1})");
    auto program = box.start(launch());
    ASSERT_TRUE(desk.connect(socket));
    ASSERT_TRUE(bb::eventually([&] { return wallpaper()["history"].size() >= 3; })) << wallpaper().dump();
    auto history = wallpaper()["history"];
    EXPECT_EQ(history[0], (pics() / "a.jpg").string());
    EXPECT_EQ(history[1], (pics() / "b.png").string());
    EXPECT_EQ(history[2], (pics() / "c.gif").string());
    // The file and the desktop change at separate moments, so the two are compared again until
    // they agree.
    ASSERT_TRUE(bb::eventually([&] { return playing() == wallpaper()["current"].get<std::string>(); }));
    EXPECT_EQ(log(), "");
}

// The second copy gets a socket path of its own, so its refusal cannot come from sharing the first
// one's desktop. run() yields its exit code and error text, and the first copy must still be
// running afterwards.
TEST_F(ProgramTest, ASecondCopyIsRefused) {
    config(R"({"img_dir_list":[")" + pics().string() + R"("]})");
    auto first = box.start(launch());
    ASSERT_TRUE(desk.connect(socket));
    auto second = box.run(launch({{"YAT_SIM_DESKTOP", (box.dir() / "second.sock").string()}}));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "yat_dynamic_wallpaper_img: another instance is already running\n");
    EXPECT_TRUE(first.running());
}

TEST_F(ProgramTest, AConfigurationThatAppearsLaterSetsNoStartImage) {
    auto program = box.start(launch());
    ASSERT_TRUE(desk.connect(socket));
    const std::string path = (user_asset() / "dynamic_wallpaper" / "img_config.ini").string();
    ASSERT_TRUE(bb::eventually([&] { return log().find("config: " + path + " (") != std::string::npos; })) << log();
    // The first 19 characters are left out of the comparison. The 30 after them are a blank, the
    // 27 of the bracketed program name, a blank and the "c" of "config:".
    EXPECT_EQ(log().substr(19, 30), " [yat_dynamic_wallpaper_img] c");
    EXPECT_EQ(log().substr(log().size() - 2), "\r\n");
    config(R"({"img_dir_list":[")" + pics().string() + R"("],"play_mode":1,"change_time":1})");
    ASSERT_TRUE(bb::eventually([&] { return wallpaper()["history"].size() >= 1; }));
    // The first image came from the switch, a second after the load, not from a start image.
    EXPECT_EQ(wallpaper()["history"][0], (pics() / "a.jpg").string());
    const std::string lines = log();
    // One line in all: the absent file was reported once, and loading it later added nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// Three attempts show that a refused image is tried again. Once the failure is cleared, the same
// running program must succeed without a restart.
TEST_F(ProgramTest, ARefusingSystemIsLoggedAndRetried) {
    config(R"({"img_dir_list":[")" + pics().string() + R"("],"play_mode":1,"change_time":1})");
    auto program = box.start(launch({{"YAT_SIM_WALLPAPER_FAIL", "5"}}));
    ASSERT_TRUE(desk.connect(socket));
    ASSERT_TRUE(bb::eventually([&] { return wallpaper()["attempts"].get<int>() >= 3; }));
    EXPECT_NE(log().find("set wallpaper: " + (pics() / "a.jpg").string() + " ("), std::string::npos) << log();
    // The playing file names only an image the system accepted, so it stays empty while every
    // attempt is refused.
    EXPECT_EQ(playing(), "");
    desk.must({{"cmd", "wallpaper_clear_failure"}});
    ASSERT_TRUE(bb::eventually([&] { return wallpaper()["history"].size() >= 1; }));
    ASSERT_TRUE(bb::eventually([&] { return !playing().empty(); }));
}

TEST_F(ProgramTest, AnItemWithANulCharacterIsAnUnavailableSource) {
    // "\u0000" in the JSON: the system would see the item only up to it, a.jpg.
    const std::string item = (pics() / "a.jpg").string() + "\\u0000.png";
    config(R"({"img_dir_list":[")" + item + R"(", ")" + (pics() / "b.png").string() + R"(", ")" + (pics() / "c.gif").string() +
           R"("],"play_mode":1,"change_time":1})");
    auto program = box.start(launch());
    ASSERT_TRUE(desk.connect(socket));
    ASSERT_TRUE(bb::eventually([&] { return wallpaper()["history"].size() >= 2; })) << wallpaper().dump();
    // The first entry is b.png: the unavailable item is passed over and never reaches the desktop,
    // not even shortened to a.jpg.
    auto history = wallpaper()["history"];
    EXPECT_EQ(history[0], (pics() / "b.png").string());
    EXPECT_EQ(history[1], (pics() / "c.gif").string());
    // The NUL is added as a one-character string because a plain literal would end at it when
    // joined, and ".png" would be lost from the expected line.
    const std::string unavailable = "image source unavailable: " + (pics() / "a.jpg").string() + std::string(1, '\0') + ".png\r\n";
    const std::string lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find(unavailable), std::string::npos) << lines;
}

}  // namespace
