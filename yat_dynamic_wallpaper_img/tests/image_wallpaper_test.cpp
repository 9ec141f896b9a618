// The slideshow's rules on a fake clock: the playlist, the start image, the
// commands, the switch, img_playing.txt and the err.dat lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "planted_files.h"
#include "platform/sim/sim_wallpaper.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_img/image_wallpaper.h"
#include "yat_dynamic_wallpaper_img/playlist.h"

namespace fs = std::filesystem;
using namespace yat::img;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty text, so
// log() also works before anything was logged.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a fresh folder: ua() is the user asset folder and dir_ the root that $AppPath
// stands for. Time moves only when a test moves it, and wallpapers go to a simulated setting whose
// history the tests read back.
class ImageWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; the removal clears what
        // an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("image_wallpaper_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(ua() / "dynamic_wallpaper");
        fs::create_directories(dir_ / "pics");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path ua() const { return dir_ / "ua"; }
    std::string pic(const std::string& name) {
        // Normalizing turns "../single.png" into a path directly under dir_, so the returned text
        // has no ".." and can be compared with playlist entries.
        fs::path p = (dir_ / "pics" / name).lexically_normal();
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    void config(const std::string& json) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a pass can read it.
        std::ofstream(ua() / "dynamic_wallpaper" / "img_config.ini") << "[config]\nvalue=" << json << "\n";
        ++file_time_;  // each write is a new modification time
    }
    void favorites(int n, const std::string& text) {
        // Leaves file_time_ alone: a changed list alone does not look like a new configuration.
        std::ofstream(ua() / "dynamic_wallpaper" / ("img_fav" + std::to_string(n) + "_list.txt")) << text;
    }
    // A second call replaces the app with a new one, but the clocks, the wallpaper history and the
    // error stream carry on, so a test that calls it repeatedly has to compare with earlier
    // counts.
    ImageWallpaper& make() {
        ImgPorts ports;
        ports.monotonic_now = [this] { return mono_; };
        ports.system_now = [this] { return wall_; };
        // The same made-up time answers for every existing file, which makes two writes within one
        // tick of the real file clock still differ.
        ports.modified = [this](const fs::path& p) -> std::optional<std::chrono::system_clock::time_point> {
            if (!fs::exists(p)) return std::nullopt;
            return std::chrono::system_clock::time_point(std::chrono::seconds(file_time_));
        };
        ports.wallpaper = &wallpaper_;
        ports.err = &err_;
        app_.emplace(ua(), dir_, ports);
        return *app_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Names are relative to pics, so a.jpg lies in it and ../c.jpg beside it.
        for (const auto& p : app_->state().playlist) out.push_back(fs::path(p).lexically_relative(dir_ / "pics").string());
        return out;
    }
    std::string log() { return read(ua() / "log" / "err.dat"); }
    std::string set_last() { return wallpaper_.current().value_or(""); }
    // Stands in for one round of the program's loop: both clocks advance as the sleep would make
    // them, then one pass runs.
    void tick(std::chrono::seconds s = 1s) {
        mono_ += s;
        wall_ += s;
        app_->pass();
    }

    fs::path dir_;
    std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
    // This is 2025-03-07 01:05:01 UTC; the log line test expects it as local time eight hours
    // further east.
    std::chrono::system_clock::time_point wall_{std::chrono::seconds(1741309501)};
    int file_time_ = 100;
    yat::platform::sim::SimWallpaperSetting wallpaper_;
    std::ostringstream err_;
    // Declared last and so destroyed first, while the clocks, wallpaper and stream its ports point
    // to still exist.
    std::optional<ImageWallpaper> app_;
};

TEST_F(ImageWallpaperTest, PlaylistFromFoldersAndListsInLowerCasedOrder) {
    pic("B.jpg");
    pic("a10.PNG");
    pic("a2.gif");
    pic("sub/c.jpeg");
    pic("sub/deep/𝒜.bmp");  // outside the Basic Multilingual Plane
    pic("notes.txt");
    pic("noext");
    std::string single = pic("../single.png");
    std::string dup = pic("../dups/Dup.jpg");
    std::string dup_upper = pic("../dups/DUP.JPG");
    // Resolves to pics, which is already being scanned, so it must be skipped; entering it would
    // list the same images again under ever longer paths.
    fs::create_directory_symlink(dir_ / "pics", dir_ / "pics" / "sub" / "loop");  // a folder linking back
    std::string upper = pic("../other/A2.GIF");
    // Covers a byte-order mark, padding, CR LF, a blank line, $AppPath and a file that does not
    // exist. Only A2.GIF in other is new to the playlist; the single and B.jpg also come from the
    // configuration and must appear once.
    favorites(1, "\xEF\xBB\xBF" + single + "\n  " + upper + "  \r\n\n$AppPath/pics/B.jpg\n" + dir_.string() +
                     "/missing.jpg\n");
    config(R"({"img_dir_list":["$AppPath/pics", ")" + dup + R"(", ")" + dup_upper + R"(", ")" + single +
           R"(", "  ", ")" + (dir_ / "nowhere").string() + R"("]})");
    auto& app = make();
    app.start();
    // Whole paths are ordered, so dups and other come before pics, and single.png after it. Digits
    // compare as characters: a10 precedes a2 because '1' is less than '2'. Dup.jpg wins over
    // DUP.JPG because it is listed first.
    EXPECT_EQ(names(), (std::vector<std::string>{"../dups/Dup.jpg", "../other/A2.GIF", "a10.PNG", "a2.gif", "B.jpg",
                                                 "sub/c.jpeg", "sub/deep/𝒜.bmp", "../single.png"}));
    EXPECT_NE(log().find("[yat_dynamic_wallpaper_img] image source unavailable: " + (dir_ / "nowhere").string() + "\r\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("image source unavailable:  "), std::string::npos) << "a blank item is skipped silently";
    // The first image of the list started the show.
    EXPECT_EQ(wallpaper_.history(), (std::vector<std::string>{app.state().playlist.front()}));
    EXPECT_EQ(read(app.playing_path()), app.state().playlist.front());
    EXPECT_EQ(app.state().current, 0u);
}

TEST_F(ImageWallpaperTest, PlantedFilesAreFailuresTakenAtOnce) {
    using yat::testkit::Planted;
    const std::string a = pic("a.jpg");
    const std::string b = pic("b.jpg");
    const fs::path folder = ua() / "dynamic_wallpaper";
    // With play_fav1 off, list 1 would remove b if it could be read, so a playlist that still
    // holds b proves it was not.
    const std::string good = R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_fav1":false})";
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const char* reason = yat::testkit::planted_reason(kind);
        // The configuration: its failure is logged.
        fs::remove_all(ua() / "log");
        // The counter runs on over all kinds, so a failed load is checked against its value just
        // before.
        const auto attempts = wallpaper_.attempts();
        // No new file time is needed, because make() builds a new app whose start loads the
        // configuration anyway.
        yat::testkit::plant(kind, folder / "img_config.ini", "[config]\nvalue=" + good + "\n");
        ASSERT_TRUE(yat::testkit::without_blocking(folder / "img_config.ini", [&] { make().start(); return true; }))
            << planted_name(kind) << " blocked the start";
        EXPECT_NE(log().find("config: " + (folder / "img_config.ini").string() + " (" + reason + ")"), std::string::npos)
            << planted_name(kind) << ": " << log();
        EXPECT_EQ(wallpaper_.attempts(), attempts);

        // A favourite list (excluding b, were it read) and the playing file (naming b).
        fs::remove_all(folder / "img_config.ini");
        // The planted entry is gone by now, so this writes an ordinary file and the load gets as
        // far as the list and the playing file.
        config(good);
        yat::testkit::plant(kind, folder / "img_fav1_list.txt", b + "\n");
        yat::testkit::plant(kind, folder / "img_playing.txt", b);
        ASSERT_TRUE(yat::testkit::without_blocking(folder / "img_fav1_list.txt", [&] { make().start(); return true; }))
            << planted_name(kind) << " blocked the start";
        // The start's image is set all the same; only a regular playing file takes its path.
        const std::string why = std::string(reason).substr(0, std::string(reason).find(" (os error"));
        // Both sides are truth values: the line must be there for each kind but Huge, where the
        // write is expected to succeed. The reason is compared without its " (os error" ending, if
        // it has one.
        EXPECT_EQ(log().find("write playing path: " + (folder / "img_playing.txt").string() + " (" + why + ")") !=
                      std::string::npos,
                  kind != Planted::Huge)
            << planted_name(kind) << ": " << log();
        EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg"})) << planted_name(kind);
        EXPECT_NE(log().find("favorite list: " + (folder / "img_fav1_list.txt").string() + " (" + reason + ")"),
                  std::string::npos)
            << planted_name(kind) << ": " << log();
        // Had the playing file been read, its b would have been shown.
        EXPECT_EQ(set_last(), a) << planted_name(kind) << ": the start image is the list's first";
        fs::remove_all(folder / "img_fav1_list.txt");
        fs::remove_all(folder / "img_playing.txt");
    }
}

// List 1 is on by default and adds c. List 2 is off, here by the text "false", and so excludes its
// entries; its B.JPG removes b.jpg too, since paths are compared in lower case.
TEST_F(ImageWallpaperTest, FavouriteFlagsAddOrExcludeTheirLists) {
    pic("a.jpg");
    pic("b.jpg");
    std::string upper_b = pic("B.JPG");
    std::string c = pic("../c.jpg");
    favorites(1, c + "\n");
    favorites(2, upper_b + "\n");
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_fav0":false,"play_fav2":"false"})");
    auto& app = make();
    app.start();
    // With play_fav0 off, the images from img_dir_list are left out, so even a.jpg is missing.
    EXPECT_EQ(names(), (std::vector<std::string>{"../c.jpg"}));
    // Without play_fav0 the flag falls back to on and a.jpg returns, while list 2 still keeps both
    // spellings of b out.
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_fav2":false})");
    app.load_config(false);
    EXPECT_EQ(names(), (std::vector<std::string>{"../c.jpg", "a.jpg"}));
}

TEST_F(ImageWallpaperTest, StartImageComesFromThePlayingFile) {
    pic("a.jpg");
    std::string b = pic("b.jpg");
    // The padding and the line end must be trimmed and $AppPath expanded before the path can match
    // the playlist entry.
    std::ofstream(ua() / "dynamic_wallpaper" / "img_playing.txt") << "  $AppPath/pics/b.jpg\n";
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("]})");
    auto& app = make();
    app.start();
    EXPECT_EQ(set_last(), b);
    EXPECT_EQ(app.state().current, 1u);
    // The start writes the expanded path back over the text it read.
    EXPECT_EQ(read(app.playing_path()), b);  // no line end
}

TEST_F(ImageWallpaperTest, AFailedFirstLoadSetsNothingAndALaterLoadChoosesNoStartImage) {
    pic("a.jpg");
    auto& app = make();
    // No configuration exists yet, so this first load fails and uses up the one chance for a start
    // image.
    app.start();
    EXPECT_NE(log().find(" [yat_dynamic_wallpaper_img] config: " + app.config_path().string() + " ("), std::string::npos)
        << log();
    tick();
    const std::string lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "a missing file is reported once";
    // The next pass, at second 2, loads this. Passes at seconds 3 and 4 are 1 and 2 seconds after
    // the load and must stay quiet; the one at second 5 reaches change_time and switches.
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_mode":1,"change_time":3})");
    tick();
    EXPECT_EQ(wallpaper_.attempts(), 0u);
    tick();
    tick();
    EXPECT_EQ(wallpaper_.attempts(), 0u);
    tick();
    EXPECT_EQ(wallpaper_.history().size(), 1u) << "the switch comes change_time seconds after the load";
}

// Each step rewrites the configuration and runs one pass. The playlist is rebuilt from the folder
// every time, so an entry removed or added by one step is back to normal in the next, while the
// current image carries over.
TEST_F(ImageWallpaperTest, CommandsRunOnEveryLoadWhileTheyStay) {
    std::string a = pic("a.jpg");
    std::string b = pic("b.jpg");
    std::string c = pic("c.jpg");
    std::string outside = pic("../outside.png");
    const std::string dirs = R"("img_dir_list":[")" + (dir_ / "pics").string() + R"("])";
    config("{" + dirs + "}");
    auto& app = make();
    app.start();
    ASSERT_EQ(set_last(), a);
    struct Step {
        std::string fields;
        std::string shown;  // empty: nothing new set
        std::vector<std::string> playlist;
    };
    // From a, two times next gives b and c, and pre goes back to b. A.JPG removes a.jpg through
    // the lower-cased comparison. The leading space in " del_img" makes the difference between the
    // two removals of b: the padded one shortens the playlist without setting an image, the exact
    // one also shows a.
    const Step steps[] = {
        {R"("update_type":"next")", b, {"a.jpg", "b.jpg", "c.jpg"}},
        {R"("update_type":"next")", c, {"a.jpg", "b.jpg", "c.jpg"}},  // left in the file: again
        {R"("update_type":"pre")", b, {"a.jpg", "b.jpg", "c.jpg"}},
        {R"("update_type":"sub_img","update_content":")" + (dir_ / "pics" / "A.JPG").string() + "\"", "",
         {"b.jpg", "c.jpg"}},
        {R"("update_type":"pre")", c, {"a.jpg", "b.jpg", "c.jpg"}},  // after sub_img: no current, n - 1
        {R"("update_type":" del_img","update_content":")" + b + "\"", "", {"a.jpg", "c.jpg"}},
        {R"("update_type":"del_img","update_content":")" + b + "\"", a, {"a.jpg", "c.jpg"}},
        {R"("update_type":"add_img","update_content":"$AppPath/outside.png")", "",
         {"../outside.png", "a.jpg", "b.jpg", "c.jpg"}},
        {R"("update_type":"update_now_img","now_img_path":")" + outside + "\"", outside, {"a.jpg", "b.jpg", "c.jpg"}},
    };
    for (const Step& s : steps) {
        std::size_t before = wallpaper_.history().size();
        config("{" + dirs + "," + s.fields + "}");
        tick();
        EXPECT_EQ(names(), s.playlist) << s.fields;
        if (s.shown.empty()) {
            // set_last() would still return the earlier image, so only an unchanged history proves
            // that nothing was set.
            EXPECT_EQ(wallpaper_.history().size(), before) << s.fields;
        } else {
            EXPECT_EQ(set_last(), s.shown) << s.fields;
        }
    }
    EXPECT_EQ(app.state().current, std::nullopt) << "an image outside the playlist";
    // An unknown command is logged and does not stop the slideshow. The first pass loads, the
    // second comes change_time later and switches; with no current image, order mode begins at
    // index 0.
    config("{" + dirs + R"(,"play_mode":1,"change_time":1,"update_type":"rotate"})");
    tick();
    tick();
    EXPECT_NE(log().find("unsupported update_type: rotate\r\n"), std::string::npos) << log();
    EXPECT_EQ(set_last(), a) << "mode 1 starts at the first entry";
}

TEST_F(ImageWallpaperTest, RandomModeNeverRepeatsTheCurrentImage) {
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) pic(n);
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_mode":2,"change_time":1})");
    auto& app = make();
    app.start();
    std::size_t previous = *app.state().current;
    for (int i = 0; i < 40; ++i) {
        // Shifts the wall clock by a different amount each round, about 1 second in the first and
        // 40 in the last, so the choice is tried at uneven times. The monotonic clock still moves
        // one second per tick, which is exactly change_time.
        wall_ += std::chrono::nanoseconds(1000000007LL * (i + 1));
        tick();
        ASSERT_NE(*app.state().current, previous);
        previous = *app.state().current;
    }
    // Two images alternate strictly.
    fs::remove(dir_ / "pics" / "c.jpg");
    fs::remove(dir_ / "pics" / "d.jpg");
    // The text is the same as before; writing it again gives the new file time that brings about a
    // reload without c and d.
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_mode":2,"change_time":1})");
    // The first pass loads the shorter playlist and the second switches, so the image noted next
    // was chosen from two.
    tick();
    tick();
    std::size_t first = *app.state().current;
    tick();
    EXPECT_NE(*app.state().current, first);
}

TEST_F(ImageWallpaperTest, RefusedAndVanishedImagesAreRetriedEverySecond) {
    std::string a = pic("a.jpg");
    std::string b = pic("b.jpg");
    config(R"({"img_dir_list":[")" + (dir_ / "pics").string() + R"("],"play_mode":1,"change_time":1})");
    auto& app = make();
    app.start();
    // From here each attempt to show b is refused, and the current index must stay on a.
    wallpaper_.fail(5, "Access is denied.");
    tick();
    tick();
    EXPECT_EQ(app.state().current, 0u);
    std::string expected = "set wallpaper: " + b + " (Access is denied.)\r\n";
    EXPECT_NE(log().find(expected), std::string::npos) << log();
    // First and last occurrence differ only if the line is there at least twice.
    EXPECT_NE(log().rfind(expected), log().find(expected)) << "logged again a second later";
    // A failure without a code counts as success.
    wallpaper_.fail(0);
    tick();
    EXPECT_EQ(app.state().current, 1u);
    EXPECT_EQ(read(app.playing_path()), b);
    wallpaper_.clear_failure();
    // From b the order wraps round to a, which is now gone. The show stays on b and tries a again
    // on the next pass instead of moving past it.
    fs::remove(a);
    tick();
    tick();
    std::string gone = "wallpaper unavailable: " + a + "\r\n";
    EXPECT_NE(log().rfind(gone), log().find(gone)) << log();
    EXPECT_EQ(app.state().current, 1u);
}

// In POSIX notation CST-8 lies eight hours east of UTC, hence 09:05:01 below. The variable stays
// set for the rest of the process.
TEST_F(ImageWallpaperTest, LogLinesCarryTheTagAndCrLfOrGoToStandardError) {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    auto& app = make();
    app.log_line("hello");
    EXPECT_EQ(log(), "2025-03-07 09:05:01 [yat_dynamic_wallpaper_img] hello\r\n");
    fs::remove_all(ua() / "log");
    // A plain file where the log folder belongs makes err.dat impossible to create, so the line
    // has to go to the error port.
    std::ofstream(ua() / "log") << "a file";
    app.log_line("lost");
    // The line keeps its own CR LF there and gets one more line feed.
    EXPECT_EQ(err_.str(), "2025-03-07 09:05:01 [yat_dynamic_wallpaper_img] lost\r\n\n");
}

TEST(ImageWallpaperPlaces, RootAndUserAsset) {
    // From /a/b/c/x the steps are /a/b/c, /a/b, /a. For /a/x the folder /a has only / above it, so
    // there is no third level and /a itself is the root.
    EXPECT_EQ(image_wallpaper_root("/a/b/c/x"), fs::path("/a"));
    EXPECT_EQ(image_wallpaper_root("/a/b/x"), fs::path("/"));
    EXPECT_EQ(image_wallpaper_root("/a/x"), fs::path("/a"));
    EXPECT_EQ(image_wallpaper_root("/x"), fs::path("/"));
    EXPECT_EQ(image_wallpaper_user_asset(std::nullopt, "/r"), fs::path("/r/user_asset"));
    // The variable is set, but no yat/db/yat.db lies below it, so the folder under the root is
    // taken as if it were unset.
    EXPECT_EQ(image_wallpaper_user_asset("/nonexistent-appdata", "/r"), fs::path("/r/user_asset"));
}

}  // namespace

namespace {

TEST(ScanImages, AFolderThatCannotBeListedIsLoggedAndTheScanGoesOn) {
    // The entry already present shows that a scan appends and leaves the caller's earlier finds in
    // place.
    std::vector<std::string> found{"kept"};
    std::vector<std::string> lines;
    yat::img::scan_images("/nonexistent-folder-of-images", found, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(found, std::vector<std::string>{"kept"});
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is compared, because the error text in the brackets comes from the
    // system.
    EXPECT_EQ(lines[0].rfind("scan directory: /nonexistent-folder-of-images (", 0), 0u) << lines[0];
}

// The extension is the file name's last dot, as the path library finds it.
TEST(ImageFiles, ExtensionsInAnyCaseOfRegularFilesOnly) {
    yat::testkit::TempFolder dir;
    // "..gif" has its last dot at index 1 and so the extension .gif; ".jpg" has it at index 0 and
    // counts as having none. "i." leaves a bare dot, which is too short.
    const std::pair<const char*, bool> rows[] = {
        {"a.jpg", true}, {"b.JPEG", true}, {"c.Png", true}, {"d.bmp", true}, {"e.GIF", true}, {"..gif", true},
        {".jpg", false}, {"f.jpg.txt", false}, {"g.pngx", false}, {"h", false}, {"i.", false}, {"j.jp", false},
    };
    for (const auto& [name, image] : rows) {
        std::ofstream(dir.path() / name).put('x');
        EXPECT_EQ(is_image_file(dir.path() / name), image) << name;
    }
    fs::create_directory(dir.path() / "k.jpg");
    EXPECT_FALSE(is_image_file(dir.path() / "k.jpg")) << "a folder";
    EXPECT_FALSE(is_image_file(dir.path() / "gone.jpg"));
    std::vector<std::string> found;
    scan_images(dir.path(), found, [](const std::string&) {});
    // Equals the number of rows marked true: the scan and the single check agree, and the folder
    // k.jpg is entered but adds nothing.
    EXPECT_EQ(found.size(), 6u);
}

// The first spelling of each lower-cased text, ordered by it; OnDisk drops
// what is no image file, Checked trusts the caller.
TEST(ImageFiles, NormalizeKeepsTheFirstSpellingInKeyOrder) {
    yat::testkit::TempFolder dir;
    for (const char* name : {"B.jpg", "b.JPG", "a.png"}) std::ofstream(dir.path() / name).put('x');
    const std::string d = dir.path().string() + "/";
    // b.JPG and B.jpg share one key, and b.JPG comes first, so its spelling stays. Neither
    // gone.gif nor notes.txt was created.
    const std::vector<std::string> paths = {d + "b.JPG", d + "gone.gif", d + "a.png", d + "B.jpg", d + "notes.txt"};
    EXPECT_EQ(normalize_playlist(paths), (std::vector<std::string>{d + "a.png", d + "b.JPG"}));
    // Without the look at the disk even notes.txt stays, although its extension is no image's;
    // only sorting and removal of duplicates remain.
    EXPECT_EQ(normalize_playlist(paths, ImageCheck::Checked),
              (std::vector<std::string>{d + "a.png", d + "b.JPG", d + "gone.gif", d + "notes.txt"}));
}

}  // namespace
