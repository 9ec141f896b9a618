/*
 * Runs the wallpaper form against a simulated window tree, two simulated players and a clock that
 * moves on only through `run_for`. Most tests write a configuration and video files into the
 * scratch folder, start the form, let time pass and then compare the players, controls and windows
 * with what the form should have done. The form notices later configuration changes by itself
 * while time passes, so a test rewrites the file and waits. The two players take turns: one shows
 * the current video while the other is loaded for the hand-over. Anything the form reads at its
 * start, such as the window layout or an existing playing file, has to be in place before `start`.
 */
#include "yat_dynamic_wallpaper_mp4/video_form.h"

#include <gtest/gtest.h>

#include "form_rig.h"

using namespace yat::mp4;
using namespace yat::mp4::testing;
using yat::platform::sim::WorkerLayout;
namespace ps = yat::platform::play_state;

namespace {

// One folder serves all tests here; `TearDown` empties it, so that a configuration or playing file
// left by one test cannot steer the next.
yat::testkit::TempFolder scratch("mp4form");

// Binary mode keeps "\r\n" as two characters, which the comparisons rely on. A file that can't be
// opened reads as an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VideoFormTest : public ::testing::Test {
protected:
    // Removes the entries but not the folder itself, because `scratch` outlives the single test.
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(scratch.path())) fs::remove_all(entry.path());
    }
    FormRig rig{scratch.path()};
};

// `set_fail` holds $1 twice, so the message box test can tell a full replacement from one that
// stops at the first match.
constexpr const char* kLang =
    R"({"dynamic_wallpaper_mp4_exe:fail_des":"failed","dynamic_wallpaper_mp4_exe:dir_name":"program:",)"
    R"("dynamic_wallpaper_mp4_exe:btn_retry":"retry","dynamic_wallpaper_mp4_exe:btn_more":"more",)"
    R"("dynamic_wallpaper_mp4_exe:set_fail":"put $1 first; $1 again","dynamic_wallpaper_mp4_exe:set_success":"done"})";

}  // namespace

TEST_F(VideoFormTest, LoadPlacesTheFormBehindTheIconsAndPlaysTheFirstVideo) {
    auto a = rig.add_video("a.mp4");
    // The volume is chosen to land on a half: 0.425 x 100 = 42.5, which must give 42, where
    // rounding halves up would give 43. A `full` of 1 must count as true.
    rig.write_config(FormRig::videos_config({a}, R"("mute":false,"volume":0.425,"full":1)"), kLang);
    // Opening the stream already creates the file, with zero bytes. The form writes its current
    // video only into a file that exists, so without this line the last check would find nothing.
    std::ofstream(rig.playing_file()) << "";
    auto& form = rig.start();

    ASSERT_TRUE(form.embedded);
    // The chain is checked from the inside out: the form's window sits in a WorkerW, and that sits
    // in `progman`.
    auto worker = rig.sim_tree().window(rig.own)->parent;
    EXPECT_EQ(rig.sim_tree().window(worker)->class_name, "WorkerW");
    EXPECT_EQ(rig.sim_tree().window(worker)->parent, rig.progman);
    EXPECT_EQ(form.icon_host, rig.progman);
    EXPECT_EQ(rig.screen_rect(rig.own), (Rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(rig.timer2_on);
    EXPECT_FALSE(rig.visible[Control::GroupBox]);
    EXPECT_FALSE(rig.visible[Control::BtnClose]);
    EXPECT_EQ(rig.texts[Control::LabIntro], "failed");
    EXPECT_EQ(rig.texts[Control::LabAppPath], "program:\r\n" + (scratch.path() / "app/bin/yat_dynamic_wallpaper_mp4").string());
    EXPECT_EQ(rig.texts[Control::BtnToBottom], "retry");
    EXPECT_EQ(rig.texts[Control::BtnGl], "more");
    EXPECT_EQ(rig.back_colour, 0xB67527u);

    auto& p1 = rig.sim_player(1);
    EXPECT_EQ(p1.url(), a);
    EXPECT_EQ(p1.play_state(), ps::kPlaying);
    EXPECT_EQ(p1.bounds(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(rig.sim_player(2).bounds().left, 7407);  // parked
    EXPECT_EQ(p1.volume(), 42);                        // halves to even
    EXPECT_TRUE(p1.stretch_to_fit());
    // The first two calls must be these, so the player's own controls and menu are off before
    // anything else is asked of it.
    auto calls = p1.calls();
    EXPECT_EQ(calls[0], "ui_mode none");
    EXPECT_EQ(calls[1], "context_menu 0");
    EXPECT_EQ(read_text(rig.playing_file()), a + "\r\n");
}

TEST_F(VideoFormTest, TheNextVideoWaitsLoadedAndPausedBeforeTheHandOver) {
    // The lengths fix the moments checked below: with 10 s for a, loading is due after 9.29 s and
    // the hand-over after 9.79 s.
    auto a = rig.add_video("a.mp4", 10), b = rig.add_video("b.mp4", 8);
    rig.write_config(FormRig::videos_config({a, b}, R"("play_mode":1,"now_paper_id":1)"));
    std::ofstream(rig.playing_file()) << "";
    auto& form = rig.start();
    auto& p1 = rig.sim_player(1);
    ASSERT_EQ(p1.url(), a);
    auto& p2 = rig.sim_player(2);

    // 9 s is still short of 9.29 s, so the second player must be empty.
    rig.run_for(9s);  // 9 s into a
    EXPECT_EQ(p2.url(), "");
    // Now at 9.4 s, between the two moments: b is loaded and held at position 0, while player 1 is
    // still the active one.
    rig.run_for(400ms);  // past duration - 0.71
    EXPECT_EQ(p2.url(), b);
    EXPECT_EQ(p2.play_state(), ps::kPaused);
    EXPECT_EQ(p2.current_position(), 0);
    // The playing file names b as soon as it is loaded, before the hand-over.
    EXPECT_EQ(read_text(rig.playing_file()), b + "\r\n");
    EXPECT_EQ(form.active_player, 1);

    // Now at 9.9 s, past 9.79 s. The players swap places: the new one moves to left 0 and the old
    // one goes to the parking position.
    rig.run_for(500ms);  // past duration - 0.21, before a ends
    EXPECT_EQ(form.active_player, 2);
    EXPECT_EQ(p2.play_state(), ps::kPlaying);
    EXPECT_EQ(p2.bounds().left, 0);
    EXPECT_EQ(p1.bounds().left, 7407);
    auto c1 = p1.calls();
    const std::vector<std::string> emptied{"stop", "close"};
    // Looks for "stop" directly followed by "close"; `std::search` returns the end when the pair
    // isn't there in that order.
    EXPECT_NE(std::search(c1.begin(), c1.end(), emptied.begin(), emptied.end()), c1.end());
    EXPECT_EQ(p1.url(), "");

    // b's own duration takes over once it plays; then back to a in player 1.
    rig.run_for(100ms);
    EXPECT_EQ(form.duration, 8);
    // b started at about 9.8 s and is due to hand over 8 - 0.21 = 7.79 s later, at about 17.6 s.
    // The clock now stands at 18 s.
    rig.run_for(8s);
    EXPECT_EQ(form.active_player, 1);
    EXPECT_EQ(p1.url(), a);
}

TEST_F(VideoFormTest, PlayModesChooseTheNextVideo) {
    // For the random mode the index is the whole part of count x `uniform`: 3 x 0.99 = 2.97 gives
    // 2, so c.mp4, and 3 x 0.2 = 0.6 gives 0, so a.mp4.
    struct Case {
        int mode;
        double uniform;
        int videos;
        std::string next;  // name of the next video
    } cases[] = {
        {0, 0, 2, "a.mp4"},     // the same again
        {-3, 0, 2, "a.mp4"},    // 0 or less: the same
        {1, 0, 2, "b.mp4"},     // next in order
        {1, 0, 1, "a.mp4"},     // a single entry plays again
        {2, 0.99, 3, "c.mp4"},  // random: the whole part of n x u
        {2, 0.2, 3, "a.mp4"},   // random may give the current one
    };
    // `c` has to stay a reference: the folder name below is its distance from the start of the
    // array, and the address of a copy would give no valid index.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A rig and subfolder of its own for each case, so no files or player state carry over
        // from the case before.
        FormRig r(scratch.path() / std::to_string(&c - cases));
        std::vector<std::string> list;
        for (int i = 0; i < c.videos; ++i) list.push_back(r.add_video(std::string(1, char('a' + i)) + ".mp4", 5));
        r.write_config(FormRig::videos_config(list, R"("now_paper_id":1,"play_mode":)" + std::to_string(c.mode)));
        r.next_uniform = c.uniform;
        auto& form = r.start();
        // The videos last 5 s, so the hand-over is due after 4.79 s. At 4.9 s the next one has
        // played for about 0.11 s, hence the limit of 0.2 below.
        r.run_for(4900ms);
        // Even when the same video is chosen again, it plays in the other player.
        EXPECT_EQ(form.active_player, 2);
        EXPECT_EQ(r.sim_player(2).url(), r.video(c.next).string());
        EXPECT_EQ(r.sim_player(2).play_state(), ps::kPlaying);
        EXPECT_LT(r.sim_player(2).current_position(), 0.2);  // from its beginning
    }
}

TEST_F(VideoFormTest, ConfigurationChangesApplyWithinHalfASecond) {
    auto a = rig.add_video("a.mp4", 100);
    const std::string base = FormRig::videos_config({a}, R"("volume":0.5)");
    rig.write_config(base);
    auto& form = rig.start();
    auto& p1 = rig.sim_player(1);
    auto& p2 = rig.sim_player(2);
    ASSERT_EQ(p1.volume(), 50);
    ASSERT_FALSE(p1.mute());

    // Writes the whole configuration anew, so a key left out of `more` falls back to its default
    // instead of keeping its last value.
    auto change = [&](const std::string& more) {
        rig.write_config(FormRig::videos_config({a}, more));
        rig.run_for(500ms);
    };
    change(R"("volume":0.8)");
    EXPECT_EQ(p1.volume(), 80);
    EXPECT_EQ(p2.volume(), 80);
    change(R"("volume":0.3,"mute":true)");
    EXPECT_TRUE(p1.mute());
    EXPECT_EQ(p1.volume(), 80);  // muted: the volume is not touched
    // Unmuting also brings in the 0.3 that was held back while muted, and both players get it.
    change(R"("volume":0.3,"mute":false,"full":true)");
    EXPECT_FALSE(p2.mute());
    EXPECT_EQ(p2.volume(), 30);
    EXPECT_TRUE(p1.stretch_to_fit());
    change(R"("volume":0.3,"pause":true)");
    EXPECT_EQ(p1.play_state(), ps::kPaused);
    // `full` is missing from this configuration, which turns stretching off again.
    EXPECT_FALSE(p1.stretch_to_fit());
    change(R"("volume":0.3,"pause":false)");
    EXPECT_EQ(p1.play_state(), ps::kPlaying);
    // The same file again (no new time) changes nothing.
    rig.run_for(2s);
    EXPECT_EQ(form.config().volume, 0.3);
}

TEST_F(VideoFormTest, PauseToggles) {
    // The desktop rule has paused the player: asking for pause makes it play.
    auto a = rig.add_video("a.mp4", 100);
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":true)"));
    rig.start();
    auto other = rig.sim_tree().add_window({.class_name = "Notepad", .title = "notes", .width = 400, .height = 300});
    // With another window in front, `desktop_play` makes the form pause the video; this sets up
    // the state that the later pause request meets.
    rig.sim_tree().set_foreground(other);
    rig.run_for(500ms);
    ASSERT_EQ(rig.sim_player(1).play_state(), ps::kPaused);
    // Forgets the calls made so far, so that the exact comparison below sees just those that
    // follow the configuration change.
    rig.sim_player(1).clear_calls();
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":true,"pause":true)"));
    rig.run_for(500ms);
    // The change plays it; the rule, still on, pauses it again in the same tick.
    EXPECT_EQ(rig.sim_player(1).calls(), (std::vector<std::string>{"play", "pause"}));
}

TEST_F(VideoFormTest, ForegroundRulePausesWhileAnotherWindowIsInFront) {
    auto a = rig.add_video("a.mp4", 100);
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":1)"));
    auto& form = rig.start();
    auto& p1 = rig.sim_player(1);
    auto other = rig.sim_tree().add_window({.class_name = "Notepad", .title = "notes", .width = 400, .height = 300});

    rig.sim_tree().set_foreground(other);
    rig.run_for(500ms);
    EXPECT_EQ(p1.play_state(), ps::kPaused);
    // The window that holds the desktop icons counts as the desktop, so bringing it to the front
    // lets the video go on.
    rig.sim_tree().set_foreground(form.icon_host);
    rig.run_for(500ms);
    EXPECT_EQ(p1.play_state(), ps::kPlaying);

    // Turning the rule off plays on at once.
    rig.sim_tree().set_foreground(other);
    rig.run_for(500ms);
    // The other window stays in front, so only switching the rule off can explain that the video
    // plays again.
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":0)"));
    rig.run_for(500ms);
    EXPECT_EQ(p1.play_state(), ps::kPlaying);

    // After the error layout the rule rests until the file changes again.
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":1)"));
    rig.run_for(500ms);
    ASSERT_EQ(p1.play_state(), ps::kPaused);
    form.win_error();
    // With the rule active this would start the video again, as it did above. It stays paused
    // because the error layout suspended the rule.
    rig.sim_tree().set_foreground(form.icon_host);
    rig.run_for(1s);
    EXPECT_EQ(p1.play_state(), ps::kPaused);
    // The desktop is still in front, so the video plays as soon as the changed file puts the rule
    // back to work.
    rig.write_config(FormRig::videos_config({a}, R"("desktop_play":1,"volume":0.1)"));
    rig.run_for(500ms);
    EXPECT_EQ(p1.play_state(), ps::kPlaying);
}

TEST_F(VideoFormTest, WatchdogRestartsAStalledPlayback) {
    auto a = rig.add_video("a.mp4", 1000);
    rig.write_config(FormRig::videos_config({a}));
    std::ofstream(rig.playing_file()) << "";
    auto& form = rig.start();
    // Not in the first 15 seconds.
    rig.sim_player(1).set_stalled(true);
    rig.run_for(12s);
    EXPECT_FALSE(rig.restarted_at);
    // The stall ends at 12 s, before the watchdog starts its work, and the 10 s of normal playback
    // that follow take the clock past that point.
    rig.sim_player(1).set_stalled(false);
    rig.run_for(10s);
    EXPECT_FALSE(rig.restarted_at);
    rig.sim_player(1).set_stalled(true);
    auto stalled_at = rig.now;
    rig.run_for(6s);
    // Must be an ASSERT: the next line dereferences `restarted_at`, which is empty when no restart
    // took place.
    ASSERT_TRUE(rig.restarted_at);
    // The restart must come about 5 s after the stall began; the extra 100 ms leave room for the
    // timer step.
    EXPECT_LE(*rig.restarted_at - stalled_at, 5100ms);
    EXPECT_TRUE(form.ended());
}

TEST_F(VideoFormTest, WatchdogRestsWhilePausedOrUnderTheDesktopRule) {
    for (const char* more : {R"("pause":true)", R"("desktop_play":true)"}) {
        SCOPED_TRACE(more);
        FormRig r(scratch.path() / (more[2] == 'p' ? "pause" : "desk"));
        auto a = r.add_video("a.mp4", 1000);
        r.write_config(FormRig::videos_config({a}, more));
        r.start();
        r.sim_player(1).set_stalled(true);
        // 30 s is longer than the 15 s start period and the 5 s stall time together, so an active
        // watchdog would have restarted by now.
        r.run_for(30s);
        EXPECT_FALSE(r.restarted_at);
    }
}

TEST_F(VideoFormTest, ErrorLayoutAndItsButtons) {
    auto a = rig.add_video("a.mp4", 3);
    rig.write_config(FormRig::videos_config({a}, R"("play_mode":1)"), kLang);
    // Has to come before `start`, which looks for the window to sit behind the icons. With none
    // there, the form falls back to its error layout.
    rig.sim_tree().set_worker_layout(WorkerLayout::None);
    auto& form = rig.start();

    ASSERT_FALSE(form.embedded);
    EXPECT_FALSE(rig.timer2_on);
    // The 960 x 540 form is centred on the 1920 x 1080 screen: (1920 - 960) / 2 = 480 and (1080 -
    // 540) / 2 = 270.
    EXPECT_EQ(rig.screen_rect(rig.own), (Rect{480, 270, 480 + 960, 270 + 540}));
    EXPECT_TRUE(rig.visible[Control::GroupBox]);
    // The 521 x 257 box is centred in the form with whole-number division: 439 / 2 gives 219 and
    // 283 / 2 gives 141.
    EXPECT_EQ(rig.bounds[Control::GroupBox], (Rect{(960 - 521) / 2, (540 - 257) / 2, (960 - 521) / 2 + 521, (540 - 257) / 2 + 257}));
    EXPECT_TRUE(rig.visible[Control::BtnClose]);
    EXPECT_EQ(rig.bounds[Control::BtnClose].left, 960 - 40);
    EXPECT_EQ(rig.bounds[Control::BtnClose].top, 13);
    EXPECT_EQ(rig.sim_player(1).bounds(), (Rect{0, 0, 0, 0}));
    // Out of place: no hand-over.
    rig.run_for(5s);
    EXPECT_EQ(form.active_player, 1);

    form.click_btn_to_bottom();
    // The result of the retry is not there at once, so time has to pass before the message box is
    // counted.
    rig.run_for(2s);
    ASSERT_EQ(rig.boxes.size(), 1u);
    auto program = (scratch.path() / "app/bin/yat_dynamic_wallpaper_mp4").string();
    EXPECT_EQ(rig.boxes[0], "put " + program + " first; " + program + " again");

    // Now there is a window to sit in, so the same button succeeds and undoes the error layout.
    rig.sim_tree().set_worker_layout(WorkerLayout::ProgmanChild);
    form.click_btn_to_bottom();
    rig.run_for(2s);
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_EQ(rig.boxes[1], "done");
    EXPECT_TRUE(form.embedded);
    EXPECT_TRUE(rig.timer2_on);
    EXPECT_FALSE(rig.visible[Control::GroupBox]);
    EXPECT_EQ(rig.screen_rect(rig.own), (Rect{0, 0, 1920, 1080}));

    form.click_btn_gl();
    EXPECT_EQ(rig.opened, (std::vector<std::string>{
                              "https://yat.example.com/exe/dynamic_wallpaper/gl.php?from=yat_dynamic_wallpaper_mp4.exe"}));
    form.click_btn_close();
    EXPECT_TRUE(rig.ended);
}

TEST_F(VideoFormTest, LostParentShowsTheErrorLayoutAtTheMinuteCheck) {
    auto a = rig.add_video("a.mp4", 1000);
    rig.write_config(FormRig::videos_config({a}));
    auto& form = rig.start();
    ASSERT_TRUE(form.embedded);
    // The shell restarts: the WorkerW goes, the form becomes top-level.
    rig.sim_tree().remove_window(form.worker);
    // One second more than a minute, so that the check has surely run once.
    rig.run_for(61s);
    EXPECT_FALSE(form.embedded);
    EXPECT_TRUE(rig.visible[Control::GroupBox]);
    EXPECT_FALSE(rig.restarted_at);  // the watchdog rests out of place
}

TEST_F(VideoFormTest, ConfiguredSizeAndScreenDpiShapeTheForm) {
    auto a = rig.add_video("a.mp4");
    rig.write_config(FormRig::videos_config({a}, R"("screen_w":1280,"screen_h":720)"), "{}");
    // 144 is one and a half times the usual 96 dpi. It is set before `start`, where the form is
    // laid out.
    rig.dpi_value = 144;
    auto& form = rig.start();
    ASSERT_TRUE(form.embedded);
    // The configured size wins over the 1920 x 1080 that the form covers in the other tests.
    EXPECT_EQ(rig.screen_rect(rig.own), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(rig.bounds[Control::BtnGl], (Rect{576, 252, 576 + 206, 252 + 86}));
    // lang without the button keys leaves them without captions.
    EXPECT_EQ(rig.texts[Control::BtnToBottom], "");
    EXPECT_EQ(rig.texts[Control::BtnGl], "");
}

TEST_F(VideoFormTest, ChosenVideoPlaysAtOnceOnEveryChangeWhileAsked) {
    auto a = rig.add_video("a.mp4", 100), b = rig.add_video("b.mp4", 100);
    rig.write_config(FormRig::videos_config({a, b}, R"("play_mode":1)"));
    std::ofstream(rig.playing_file()) << "";
    auto& form = rig.start();
    rig.write_config(FormRig::videos_config({a, b}, R"("play_mode":1,"update_now_play":1,"now_paper_id":2,"mute":true)"));
    rig.run_for(500ms);
    // The switch waits 500 ms with the other player playing.
    EXPECT_EQ(rig.sim_player(2).url(), b);
    EXPECT_EQ(form.active_player, 1);
    rig.run_for(500ms);
    EXPECT_EQ(form.active_player, 2);
    EXPECT_EQ(rig.sim_player(2).play_state(), ps::kPlaying);
    EXPECT_TRUE(rig.sim_player(2).mute());
    // Paper ids count from 1 and the list index from 0, so id 2 is index 1.
    EXPECT_EQ(form.config().current_index, 1);
    EXPECT_EQ(read_text(rig.playing_file()), b + "\r\n");
    // Still 1 on the next change: the chosen video starts again.
    rig.write_config(FormRig::videos_config({a, b}, R"("play_mode":1,"update_now_play":1,"now_paper_id":2,"volume":1)"));
    // 500 ms for the form to notice the file and 500 ms for the switch. The same video moves back
    // to player 1, which shows that it was started afresh.
    rig.run_for(1s);
    EXPECT_EQ(form.active_player, 1);
    EXPECT_EQ(rig.sim_player(1).url(), b);
}

TEST_F(VideoFormTest, StartResumesTheRecordedVideoOrTheConfiguredOne) {
    auto a = rig.add_video("a.mp4"), b = rig.add_video("b.mp4");
    rig.write_config(FormRig::videos_config({a, b}, R"("now_paper_id":2)"));
    {
        std::ofstream(rig.playing_file()) << b << "\r\n";
        // A second rig on the same folder finds the files written through the first, which has not
        // been started yet. The block ends it before `rig` starts.
        FormRig r(scratch.path());
        r.start();
        EXPECT_EQ(r.sim_player(1).url(), b);
        EXPECT_EQ(r.form->config().current_index, 1);
    }
    std::ofstream(rig.playing_file()) << "abc";  // 3 bytes: ignored, then rewritten
    rig.start();
    EXPECT_EQ(rig.sim_player(1).url(), b);
    EXPECT_EQ(read_text(rig.playing_file()), b + "\r\n");
}

TEST_F(VideoFormTest, EveryVideoDeletedWhilePlayingLoadsNothingAndPlaysAgainOnceOneIsBack) {
    auto a = rig.add_video("a.mp4", 5), b = rig.add_video("b.mp4", 5);
    rig.write_config(FormRig::videos_config({a, b}, R"("play_mode":1)"));
    auto& form = rig.start();
    // The empty name stands for the folder of the videos, so all of them go at once.
    fs::remove_all(rig.video("")); // the default video is missing too
    rig.run_for(4900ms);
    // The hand-over found nothing to load and did not hang.
    EXPECT_EQ(form.config().current_url, "");
    EXPECT_EQ(rig.sim_player(2).url(), "");
    rig.run_for(30s);
    EXPECT_FALSE(rig.restarted_at);  // nothing loaded is no stall

    auto c = rig.add_video("c.mp4", 5);
    rig.write_config(FormRig::videos_config({c}, R"("play_mode":1)"));
    rig.run_for(500ms);
    // Asks for the active player instead of a fixed number, because the failed hand-over may have
    // left either one active.
    EXPECT_EQ(rig.sim_player(form.active_player).url(), c);
    EXPECT_EQ(rig.sim_player(form.active_player).play_state(), ps::kPlaying);
}

TEST_F(VideoFormTest, OversizeConfigurationShowsItsMessageAndEnds) {
    auto a = rig.add_video("a.mp4");
    // The padding alone takes the file over the size limit; the video entry is valid, so only the
    // size can keep it from playing.
    rig.write_config(FormRig::videos_config({a}, R"("pad":")" + std::string(70000, 'x') + "\""));
    auto& form = rig.start();
    EXPECT_TRUE(rig.ended);
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0], kConfigTooLongMessage);
    EXPECT_EQ(rig.sim_player(1).url(), "");
    EXPECT_TRUE(form.ended());
}

TEST_F(VideoFormTest, SecondCopyEndsUnlessRestarted) {
    auto a = rig.add_video("a.mp4");
    rig.write_config(FormRig::videos_config({a}));
    rig.another = true;
    // Without the restart switch, a form that finds another copy running ends before it loads a
    // video.
    rig.start("");
    EXPECT_TRUE(rig.ended);
    EXPECT_EQ(rig.sim_player(1).url(), "");

    FormRig again(scratch.path());
    again.another = true;
    // The blanks around the switch must not matter. The other copy is still reported as running,
    // yet the form starts and plays.
    again.start(" /restart ");
    EXPECT_FALSE(again.ended);
    EXPECT_EQ(again.sim_player(1).url(), a);
}
