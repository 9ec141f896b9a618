/*
 * Checks the state behind the player without any window: how the paths follow from the program's
 * location, how the configuration file becomes fields and a video list, how the next video is
 * chosen, and when a second copy has to end. Most `Form1` tests build a small host tree on disk,
 * let `make` write the configuration and load it, and then read the form's public fields. Code
 * page, random numbers and the message for an oversize file come in through `Form1Ports`, so a
 * test can fix them. The list is built from files that exist, so videos have to be created before
 * `make` is called.
 */
#include "yat_dynamic_wallpaper_mp4/wallpaper_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "planted_files.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace yat::mp4;

namespace {

// Shared by the tests below and emptied after each `Form1Test`, so that leftover files cannot
// enter the next test's list.
yat::testkit::TempFolder host_tree("mp4");

void write(const fs::path& p, const std::string& bytes) { host_tree.write(p, bytes); }
// A missing file and an empty one both read as "", so a test for absence has to ask `fs::exists`.
std::string read(const fs::path& p) { return host_tree.read(p).value_or(""); }

// A host tree: <root>/app/bin holds the program, <root>/user_asset its data.
class Form1Test : public ::testing::Test {
protected:
    void SetUp() override {
        root = host_tree.path();
        fs::create_directories(root / "app" / "bin");
        videos = root / "videos";
    }
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    }

    // The host writes each JSON text on one line.
    Form1 make(std::string value, const std::string& lang = "{}", Form1Ports ports = {}) {
        // An ini value ends with its line. Replacing the line breaks lets the tests write their
        // JSON over several lines; between JSON tokens a blank means the same.
        std::replace(value.begin(), value.end(), '\n', ' ');
        write(root / "user_asset/dynamic_wallpaper/mp4_config.ini",
              "[config]\nvalue=" + value + "\nlang=" + lang + "\n");
        Form1 form(*mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), ""), std::move(ports));
        form.load_config();
        return form;
    }
    std::string v(const std::string& rel) { return (videos / rel).string(); }
    // Only the existence and the name of a video matter here, so one byte is enough.
    void touch(const std::string& rel) { write(videos / rel, "x"); }

    fs::path root, videos;
};

}  // namespace

TEST_F(Form1Test, PathsComeFromTheProgramFolder) {
    auto p = *mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), "");
    EXPECT_EQ(p.root, root.string());
    EXPECT_EQ(p.user_asset, (root / "user_asset").string());
    EXPECT_EQ(p.config_path, (root / "user_asset/dynamic_wallpaper/mp4_config.ini").string());
    EXPECT_EQ(p.playing_path, (root / "user_asset/dynamic_wallpaper/mp4_playing.txt").string());
    // The default video lies beside the program in bin, not under the root like the other paths.
    EXPECT_EQ(p.default_video, (root / "app/bin/files/mp4/test.mp4").string());
    // The APPDATA candidate counts only with its database file.
    auto appdata = root / "roaming";
    fs::create_directories(appdata / "yat/user_asset/db");
    // The folder db exists but yat.db does not, so the tree around the program is still used.
    EXPECT_EQ(mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), appdata.string())->user_asset, (root / "user_asset").string());
    // An empty file is enough: its presence decides, not its content.
    write(appdata / "yat/user_asset/db/yat.db", "");
    EXPECT_EQ(mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), appdata.string())->user_asset,
              (appdata / "yat/user_asset").string());
}

TEST_F(Form1Test, VideoListTakesTypeZeroEntriesInOrder) {
    touch("a.mp4");
    touch("b.txt");
    touch("c.mkv");
    touch("d.mp4");
    touch("e.mov");
    // Type 0 is taken as a number, as text or when left out. d.mp4 and e.mov exist, so it is only
    // their type 1 that keeps them out, while gone.mp4 was never created.
    auto form = make(R"({"paper_list":[
        {"type":0,"path":")" + v("a.mp4") + R"("},
        {"type":1,"path":")" + v("d.mp4") + R"("},
        {"path":")" + v("b.txt") + R"("},
        {"type":"0","path":")" + v("c.mkv") + R"("},
        {"type":"1","path":")" + v("e.mov") + R"("},
        {"type":0,"path":")" + v("gone.mp4") + R"("}]})");
    // A file of another extension given directly is still played; a missing one is skipped.
    EXPECT_EQ(form.video_list, (std::vector<std::string>{v("a.mp4"), v("b.txt"), v("c.mkv")}));
}

TEST_F(Form1Test, FolderEntryListsItsOwnVideosBeforeItsSubFolders) {
    touch("f/sub/inner.MP4");
    touch("f/top.wmv");
    touch("f/notes.txt");
    touch("f/sub/deeper/x.vob");
    fs::create_directories(videos / "f/folder.avi");  // a folder named like a video counts as one
    auto form = make(R"({"paper_list":[{"type":0,"path":"$AppPath/videos/f"}]})");
    ASSERT_FALSE(form.video_list.empty());
    // Gives the position in the list, or the list's size when the name isn't there; the last check
    // uses that for notes.txt.
    auto pos = [&](const std::string& rel) {
        return std::find(form.video_list.begin(), form.video_list.end(), v(rel)) - form.video_list.begin();
    };
    // The four are top.wmv, folder.avi, inner.MP4 and x.vob. The upper-case extension counts too.
    EXPECT_EQ(form.video_list.size(), 4u);
    // Only the order between folder levels is checked, because the order within one folder depends
    // on the file system.
    EXPECT_LT(pos("f/top.wmv"), pos("f/sub/inner.MP4"));
    EXPECT_LT(pos("f/folder.avi"), pos("f/sub/inner.MP4"));
    EXPECT_LT(pos("f/sub/inner.MP4"), pos("f/sub/deeper/x.vob"));
    EXPECT_EQ(pos("f/notes.txt"), static_cast<long>(form.video_list.size()));
}

TEST_F(Form1Test, AppPathIsExpandedOnlyInItsOwnCase) {
    touch("a.mp4");
    auto form = make(R"({"paper_list":[{"path":"$apppath/videos/a.mp4"}]})");
    // The path is left as written and leads to no file, so the list falls back to the default
    // video, even though that file doesn't exist here.
    EXPECT_EQ(form.video_list, std::vector<std::string>{form.default_video});
    // Both occurrences are replaced, not just the first.
    EXPECT_EQ(form.real_path("$AppPath/x $AppPath"), root.string() + "/x " + root.string());
    form = make(R"({"paper_list":[{"path":"$AppPath/videos/a.mp4"}]})");
    EXPECT_EQ(form.video_list, std::vector<std::string>{v("a.mp4")});
}

TEST_F(Form1Test, MissingOrBrokenConfigurationFallsBackToTheDefaultVideo) {
    // An empty object, text that is not JSON, and a `paper_list` that is an object instead of an
    // array must all end the same way.
    for (const char* value : {"{}", "{broken", R"({"paper_list":{"0":1}})"}) {
        auto form = make(value);
        EXPECT_EQ(form.video_list, std::vector<std::string>{form.default_video}) << value;
        EXPECT_FALSE(form.mute);
        EXPECT_EQ(form.play_mode, 0);
    }
    write(root / "user_asset/dynamic_wallpaper/mp4_config.ini", "[config]\n");
    // Built by hand, because `make` would overwrite the file with one that has both keys.
    Form1 form(*mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), ""), {});
    form.load_config();
    EXPECT_EQ(form.config_text, "{}");
    EXPECT_EQ(form.lang_text, "{}");
}

TEST_F(Form1Test, PlantedConfigurationIsAMissingOneAtOnce) {
    touch("a.mp4");
    const fs::path path = root / "user_asset/dynamic_wallpaper/mp4_config.ini";
    for (auto kind : yat::testkit::kEveryPlanted) {
        // The planted content names a video that exists. If it were read, a.mp4 would be in the
        // list, so finding the default video shows that it was not.
        yat::testkit::plant(kind, path, "[config]\nvalue={\"paper_list\":[{\"path\":\"" + v("a.mp4") + "\"}]}\n");
        std::string said;
        Form1Ports ports;
        ports.config_too_large = [&](std::string_view m) { said = m; };
        // Loading runs under a guard that reports a blocked read as an empty result, so a FIFO
        // fails the test instead of hanging it.
        auto form = yat::testkit::without_blocking(path, [&] {
            Form1 f(*mp4_paths((root / "app/bin/yat_dynamic_wallpaper_mp4").string(), ""), ports);
            f.load_config();
            return f;
        });
        ASSERT_TRUE(form) << planted_name(kind) << " blocked the start";
        EXPECT_EQ(form->config_text, "{}") << planted_name(kind);
        // A huge file is still the oversize file it was; the rest are missing ones.
        if (kind == yat::testkit::Planted::Huge)
            EXPECT_EQ(said, kConfigTooLongMessage);
        else
            EXPECT_EQ(form->video_list, std::vector<std::string>{form->default_video}) << planted_name(kind);
    }
}

TEST_F(Form1Test, OversizeConfigurationEndsTheProgramWithItsMessage) {
    touch("a.mp4");
    std::string said;
    Form1Ports ports;
    ports.config_too_large = [&](std::string_view m) { said = m; };
    // Under the limit the padding is harmless; over it the message comes and the list is not rebuilt.
    std::string value = R"({"paper_list":[{"path":")" + v("a.mp4") + R"("}]})";
    auto fits = make(value, "{}", ports);
    EXPECT_TRUE(said.empty());
    // The padding stands on a comment line of its own, outside the value, so it is the size of the
    // file that counts and not the length of the JSON.
    write(root / "user_asset/dynamic_wallpaper/mp4_config.ini",
          "[config]\nvalue=" + value + "\n;" + std::string(65536, 'p') + "\n");
    fits.get_config_str();
    EXPECT_EQ(said, kConfigTooLongMessage);
    // The refused read leaves the text from the earlier load in place.
    EXPECT_EQ(fits.config_text, value);
}

TEST_F(Form1Test, ConfiguredFieldsAndQueries) {
    // Mixes real JSON types with their text forms, since both must be understood. The id " 4 2x"
    // gives 42: blanks are skipped and reading stops at the x.
    auto form = make(R"({"mute":"true","pause":1,"full":false,"desktop_play":"1","volume":"0.3",
        "play_mode":2.5,"now_paper_id":" 4 2x","now_paper_path":"p","update_now_play":"1.2","screen_w":1919.5,"screen_h":"1080"})");
    EXPECT_TRUE(form.mute);
    EXPECT_TRUE(form.pause);
    EXPECT_FALSE(form.full);
    EXPECT_TRUE(form.desktop_play);
    EXPECT_TRUE(form.desktop_pausing);
    EXPECT_DOUBLE_EQ(form.volume, 0.3);
    // 2.5 gives 2 here and 1919.5 gives 1920 below, which fits halves going to the even neighbour.
    EXPECT_EQ(form.play_mode, 2);
    EXPECT_EQ(form.now_paper_id, 42);
    EXPECT_TRUE(form.update_now_play());
    EXPECT_EQ(form.screen_size(), (std::pair<std::int32_t, std::int32_t>{1920, 1080}));
    // A mode that is far too large and an id without digits both read as 0, and without both
    // screen keys there is no size at all.
    form = make(R"({"play_mode":99999,"now_paper_id":"none"})");
    EXPECT_EQ(form.play_mode, 0);
    EXPECT_EQ(form.now_paper_id, 0);
    EXPECT_FALSE(form.screen_size());
    EXPECT_FALSE(form.update_now_play());
}

TEST_F(Form1Test, InterfaceTextsAreFoundUnderTheUnderscoreSpelling) {
    auto form = make("{}", R"j({"dynamic_wallpaper_mp4_exe:fail_des":"失败","dynamic_wallpaper_mp4_exe:set_fail":"no $1 ($1)","dynamic_wallpaper_mp4_exe:btn_retry":"重试"})j");
    auto texts = form.interface_texts();
    EXPECT_EQ(texts.fail_des, "失败");
    EXPECT_EQ(texts.btn_retry, "重试");
    EXPECT_EQ(texts.btn_more, "");
    // $1 is replaced in both places, and the backslash in the path comes through unchanged.
    EXPECT_EQ(texts.set_fail_for("C:\\p"), "no C:\\p (C:\\p)");
}

TEST_F(Form1Test, ReadsInTheSystemCodePage) {
    // C3 A9 is é in UTF-8, the form in which the program keeps its paths.
    touch("caf\xC3\xA9.mp4");
    Form1Ports ports;
    ports.code_page = "windows-1252";
    // The same name as the host writes it: in windows-1252 é is the single byte E9. The file is
    // found only if the text is converted before the path is used.
    auto form = make(R"({"paper_list":[{"path":")" + videos.string() + "/caf\xE9.mp4\"}]}", "{}", ports);
    EXPECT_EQ(form.video_list, std::vector<std::string>{v("café.mp4")});
}

TEST_F(Form1Test, PlayingFileIsWrittenOnlyWhenItExistsAndReadWhenLongEnough) {
    Form1Ports ports;
    ports.code_page = "GBK";
    auto form = make("{}", "{}", ports);
    // There is no playing file yet, and writing must not create one.
    form.write_playing("x");
    EXPECT_FALSE(fs::exists(form.playing_path));
    EXPECT_FALSE(form.read_playing());
    write(form.playing_path, "");
    form.write_playing("D:/视频.mp4");
    // The text goes out in the configured code page: the two characters become CA D3 and C6 B5 in
    // GBK, followed by a line end that reading takes off again.
    EXPECT_EQ(read(form.playing_path), "D:/\xCA\xD3\xC6\xB5.mp4\r\n");
    EXPECT_EQ(form.read_playing(), "D:/视频.mp4");
    // Three bytes are too short to count as a path, while the four characters in the next case are
    // accepted, and only the first line is returned.
    write(form.playing_path, "abc");
    EXPECT_FALSE(form.read_playing());
    write(form.playing_path, "abcd\nsecond");
    EXPECT_EQ(form.read_playing(), "abcd");
    // Only a regular file is written: a FIFO or a device planted there is
    // left alone at once, and the player goes on.
    for (auto kind : {yat::testkit::Planted::Fifo, yat::testkit::Planted::EndlessLink}) {
        yat::testkit::plant(kind, form.playing_path);
        EXPECT_TRUE(yat::testkit::without_blocking(form.playing_path, [&] { form.write_playing("x"); return true; }))
            << planted_name(kind) << " blocked the player";
        // Clears the path, so that the next kind can be planted there.
        fs::remove(form.playing_path);
    }
}

TEST_F(Form1Test, NextVideoInOrderAtRandomAndByPaperId) {
    touch("a.mp4");
    touch("b.mp4");
    touch("c.mp4");
    double u = 0.0;
    Form1Ports ports;
    // Captures `u` by reference, so the test can change the random number after the form has been
    // built.
    ports.uniform = [&] { return u; };
    // The third entry has type 1: it stays out of the video list, which therefore holds two
    // videos, but can still be found by its id.
    auto list = R"({"paper_list":[{"id":1,"path":")" + v("a.mp4") + R"("},{"id":"2","path":")" + v("b.mp4") +
                R"("},{"id":3,"type":1,"path":")" + v("c.mp4") + R"("}]})";
    auto form = make(list, "{}", ports);
    EXPECT_EQ(form.get_next_url(0), v("b.mp4"));
    EXPECT_EQ(form.current_index, 1);
    EXPECT_EQ(form.get_next_url(1), v("a.mp4"));  // past the end wraps
    EXPECT_EQ(form.current_index, 0);
    form.play_mode = 2;
    u = 0.99;
    // 2 x 0.99 = 1.98, whose whole part is index 1, so b.mp4.
    EXPECT_EQ(form.get_next_url(0), v("b.mp4"));
    form.get_now_mp4_i(v("b.mp4"));
    EXPECT_EQ(form.current_index, 1);
    // A path that isn't in the list leaves the index where it was.
    form.get_now_mp4_i("elsewhere");
    EXPECT_EQ(form.current_index, 1);
    // By id, whatever the entry's type; an unknown id takes the next from index 0.
    EXPECT_EQ(form.get_paper_path(2), v("b.mp4"));
    EXPECT_EQ(form.get_paper_path(3), v("c.mp4"));
    EXPECT_EQ(form.get_paper_path(9), "");
    // Back to playing in order; in random mode the answer for the unknown id would depend on `u`.
    form.play_mode = 1;
    EXPECT_EQ(form.get_mp4_url_by_id(9), v("b.mp4"));
}

TEST_F(Form1Test, NextVideoAfterDeletionsRebuildsOnceAndNeverLoops) {
    touch("a.mp4");
    touch("b.mp4");
    touch("c.mp4");
    // The entry names the folder, so a rebuilt list reflects whatever files are in it at that
    // moment.
    auto form = make(R"({"paper_list":[{"path":")" + videos.string() + R"("}]})");
    form.play_mode = 1;
    ASSERT_EQ(form.video_list.size(), 3u);
    // One gone: the rebuilt list gives the next that exists.
    auto gone = form.video_list[1];
    fs::remove(gone);
    auto next = form.get_next_url(0);
    ASSERT_TRUE(next);
    EXPECT_NE(*next, gone);
    EXPECT_EQ(form.video_list.size(), 2u);
    // Every video gone and no default video: nothing to play, at once.
    fs::remove_all(videos);
    // The rebuilt list holds only the default video, and that is missing as well, so the result is
    // empty instead of another search.
    EXPECT_FALSE(form.get_next_url(0));
    EXPECT_EQ(form.video_list, std::vector<std::string>{form.default_video});
    // With the default video present, that is played.
    write(form.default_video, "x");
    EXPECT_EQ(form.get_next_url(0), form.default_video);
}

TEST(Mp4Instance, RestartSwitchAndPreviousInstance) {
    EXPECT_TRUE(is_restart_switch(" /restart "));
    EXPECT_FALSE(is_restart_switch("/RESTART"));
    // The switch has to be the whole command line apart from blanks around it, and in lower case.
    EXPECT_FALSE(is_restart_switch("/restart x"));
    EXPECT_TRUE(must_end_as_second_instance("", true));
    EXPECT_FALSE(must_end_as_second_instance("/restart", true));
    EXPECT_FALSE(must_end_as_second_instance("", false));
    // The list of running processes includes the caller's own id, here 7, so only a different id
    // such as 9 counts as another copy.
    EXPECT_TRUE(another_instance_running({7, 9}, 7));
    EXPECT_FALSE(another_instance_running({7}, 7));
    // The quotes keep a program path with blanks together as one argument, apart from the switch.
    EXPECT_EQ(restart_command_line("C:\\yat\\app"), "\"C:\\yat\\app\\yat_dynamic_wallpaper_mp4\" /restart");
}
