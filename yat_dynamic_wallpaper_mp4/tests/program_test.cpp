// The built video wallpaper on the simulated desktop and its simulated players.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "desktop_program.h"

namespace {

using nlohmann::json;
using yat::blackbox::eventually;
using yat::blackbox::Launch;
using yat::blackbox::Process;
using yat::testing::SimDesktopClient;
namespace fs = std::filesystem;

// The $1 in the failure text gives way to the program's path, which the error layout test checks
// in the message box.
constexpr const char* kLang =
    R"({"dynamic_wallpaper_mp4_exe:fail_des":"not in place","dynamic_wallpaper_mp4_exe:btn_retry":"retry",)"
    R"("dynamic_wallpaper_mp4_exe:set_fail":"failed: $1","dynamic_wallpaper_mp4_exe:set_success":"in place"})";

// Each test starts the built program as a process of its own and watches it through the simulated
// desktop's socket. The program runs in real time beside the test, so a state it has yet to reach
// is polled with eventually and not read just once.
class Mp4Program : public yat::testing::DesktopProgram {
protected:
    Mp4Program() : DesktopProgram("yat_dynamic_wallpaper_mp4") {}
    void SetUp() override {
        with_host_database();
        // The file starts out empty, so whatever a test later finds in it was written by the
        // program.
        write_asset("dynamic_wallpaper/mp4_playing.txt", "");
    }
    std::string video(const std::string& name, double seconds) {
        // A simulated video is just a line of text naming its length; to_string turns 2 into
        // "duration=2.000000".
        box.write_file("videos/" + name, "duration=" + std::to_string(seconds));
        return (box.dir() / "videos" / name).string();
    }
    void configure(const std::vector<std::string>& videos, const std::string& more = "") {
        std::string list;
        for (std::size_t i = 0; i < videos.size(); ++i)
            list += std::string(i ? "," : "") + R"({"type":0,"id":)" + std::to_string(i + 1) + R"(,"path":")" + videos[i] + "\"}";
        // Ids count from 1 in the order of the videos, so now_paper_id 1 picks the first one
        // given. more is placed before the closing brace and must begin with a comma.
        write_asset("dynamic_wallpaper/mp4_config.ini",
                       "[config]\r\nvalue={\"now_paper_id\":1,\"play_mode\":1,\"paper_list\":[" + list + "]" + more +
                           "}\r\nlang=" + kLang + "\r\n");
    }
    // Starts the program and waits until its first player plays.
    Process start_playing(SimDesktopClient& desk, const Launch& l, const std::string& path) {
        Process p = box.start(l);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a Process.
        EXPECT_TRUE(desk.connect(path));
        // Until the player is listed, player gives an empty object and the default 0 keeps the
        // poll going.
        EXPECT_TRUE(eventually([&] { return player(desk, "win_player1").value("state", 0) == 3; }));
        return p;
    }
    std::string playing() const { return read_asset("dynamic_wallpaper/mp4_playing.txt"); }
    static json player(SimDesktopClient& desk, const std::string& name) {
        for (const auto& p : desk.call({{"cmd", "media_players"}}).value("players", json::array()))
            if (p["name"] == name) return p;
        return json::object();
    }
    // The form's controls in the order the program makes them.
    enum Role { kGroupBox, kLabIntro, kLabAppPath, kBtnToBottom, kBtnGl, kBtnClose };
    static json control(SimDesktopClient& desk, Role role) {
        auto reply = desk.call({{"cmd", "window"}, {"label", "yat_dynamic_wallpaper_mp4"}});
        auto controls = reply.value("window", json::object()).value("controls", json::array());
        // A role beyond the controls reported so far gives an empty object, so a poll can ask
        // before the window is complete.
        return role < static_cast<int>(controls.size()) ? controls[role] : json::object();
    }
    static void click(SimDesktopClient& desk, Role role) {
        desk.must({{"cmd", "control_click"}, {"label", "yat_dynamic_wallpaper_mp4"}, {"control", control(desk, role)["id"]}});
    }
    // The error layout puts the close label 40 pixels left of the half-size window's right edge.
    static bool error_layout_shown(SimDesktopClient& desk) {
        auto close = control(desk, kBtnClose);
        // Half of 1920 is 960, so the label's left edge must be at 920. Visibility is tested
        // first, which keeps a missing control from being asked for its rectangle.
        return close.value("visible", false) && close["rect"]["x"] == 1920 / 2 - 40;
    }
    static json message_boxes(SimDesktopClient& desk) {
        json boxes = json::array();
        // Held in a named value because the loop refers into it; looping over a member of the
        // temporary reply could leave the loop with a destroyed object.
        const json shown = desk.must({{"cmd", "dialogs_shown"}});
        for (const auto& d : shown["dialogs"])
            if (d["kind"] == "message_box") boxes.push_back(d["text"]);
        return boxes;
    }
};

TEST_F(Mp4Program, PlaysBehindTheIconsAndHandsOverBetweenThePlayers) {
    // Two seconds bring the hand-over about soon, while the 30 seconds of b keep it playing
    // through the later checks.
    auto a = video("a.mp4", 2), b = video("b.mp4", 30);
    configure({a, b});
    SimDesktopClient desk;
    Process p = start_playing(desk, launch(), socket);
    EXPECT_EQ(player(desk, "win_player1")["url"], a);
    EXPECT_EQ(playing(), a + "\r\n");
    auto window = desk.must({{"cmd", "window"}, {"label", "yat_dynamic_wallpaper_mp4"}})["window"];
    EXPECT_EQ(window["desktop"]["parent_class"], "WorkerW");
    EXPECT_FALSE(control(desk, kGroupBox)["visible"].get<bool>());
    EXPECT_EQ(control(desk, kBtnToBottom)["text"], "retry");

    // b waits paused in the other player, then takes over before a ends.
    // (Loading b plays it for a moment before the hold: the hand-over is
    // done once the first player is emptied.)
    ASSERT_TRUE(eventually([&] {
        auto p2 = player(desk, "win_player2");
        return p2["url"] == b && p2["state"] == 3 && player(desk, "win_player1")["url"] == "";
    }));
    auto calls = player(desk, "win_player2")["calls"];
    // The hold is over by now and no longer shows in the state, so it is looked for in the
    // player's call history.
    auto pause_at = std::find(calls.begin(), calls.end(), "pause");
    EXPECT_NE(pause_at, calls.end());  // loaded and held before the hand-over
    EXPECT_EQ(playing(), b + "\r\n");

    // A configuration change applies within half a second.
    configure({a, b}, R"(,"volume":0.25,"pause":true)");
    // After the hand-over the second player is the one in use, so the pause has to show there, as
    // state 2.
    ASSERT_TRUE(eventually([&] { return player(desk, "win_player2")["state"] == 2; }));
    // The configuration gives the volume as a fraction and the player as a percentage: 0.25
    // becomes 25.
    EXPECT_EQ(player(desk, "win_player2")["volume"], 25);
    EXPECT_TRUE(p.running());
}

TEST_F(Mp4Program, AFolderInPlaceOfTheConfigurationIsAMissingFile) {
    // On Linux a folder can be opened for reading and fails only when it is read, so this takes
    // another path than a file that is absent.
    fs::create_directories(user_asset() / "dynamic_wallpaper" / "mp4_config.ini");
    Process p = box.start(launch());
    // The message is built only when the connection fails; it then waits for the program to end
    // and shows its error output.
    ASSERT_TRUE(desk.connect(socket)) << p.wait().err;
    // Placed behind the icons, as without a file.
    ASSERT_TRUE(eventually([&] {
        auto window = desk.call({{"cmd", "window"}, {"label", "yat_dynamic_wallpaper_mp4"}}).value("window", json::object());
        return window.value("desktop", json::object()).value("parent_class", "") == "WorkerW";
    }));
    EXPECT_TRUE(p.running());
}

TEST_F(Mp4Program, ErrorLayoutRetriesOpensHelpAndCloses) {
    auto a = video("a.mp4", 30);
    configure({a});
    // This layout offers no WorkerW to go behind the icons, which brings up the error layout.
    Process p = box.start(launch({{"YAT_SIM_DESKTOP_TREE", "layout=none"}}));
    SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    ASSERT_TRUE(eventually([&] { return error_layout_shown(desk); }));
    EXPECT_TRUE(control(desk, kGroupBox)["visible"].get<bool>());
    EXPECT_EQ(control(desk, kLabIntro)["text"], "not in place");
    // The window, the group box and the transparent labels on them show one colour.
    constexpr std::uint32_t kFormColour = 0xB67527;
    auto window = desk.must({{"cmd", "window"}, {"label", "yat_dynamic_wallpaper_mp4"}})["window"];
    EXPECT_EQ(window["background"], kFormColour);
    for (Role role : {kGroupBox, kLabIntro, kLabAppPath, kBtnClose})
        EXPECT_EQ(control(desk, role)["back_colour"], kFormColour) << role;

    click(desk, kBtnToBottom);
    // Message boxes add up over the run, so the second press below is awaited as a count of 2 and
    // read at index 1.
    ASSERT_TRUE(eventually([&] { return message_boxes(desk).size() == 1; }));
    EXPECT_EQ(message_boxes(desk)[0], "failed: " + box.exe().string());

    click(desk, kBtnGl);
    ASSERT_TRUE(eventually([&] { return !desk.must({{"cmd", "opened"}})["opened"].empty(); }));
    EXPECT_EQ(desk.must({{"cmd", "opened"}})["opened"][0],
              "https://yat.example.com/exe/dynamic_wallpaper/gl.php?from=yat_dynamic_wallpaper_mp4.exe");

    // The desktop changes under the running program, so the same button now succeeds, reports it
    // and hides the group box.
    desk.must({{"cmd", "tree_set_layout"}, {"layout", "progman_child"}});
    click(desk, kBtnToBottom);
    ASSERT_TRUE(eventually([&] { return message_boxes(desk).size() == 2; }));
    EXPECT_EQ(message_boxes(desk)[1], "in place");
    EXPECT_FALSE(control(desk, kGroupBox)["visible"].get<bool>());
    // In place the close label is hidden: it cannot be pressed.
    EXPECT_FALSE(desk.call({{"cmd", "control_click"}, {"label", "yat_dynamic_wallpaper_mp4"}, {"control", control(desk, kBtnClose)["id"]}})["ok"].get<bool>());
}

TEST_F(Mp4Program, CloseLabelEndsTheProgram) {
    configure({video("a.mp4", 30)});
    Process p = box.start(launch({{"YAT_SIM_DESKTOP_TREE", "layout=none"}}));
    SimDesktopClient desk;
    ASSERT_TRUE(desk.connect(socket));
    ASSERT_TRUE(eventually([&] { return error_layout_shown(desk); }));
    try {
        click(desk, kBtnClose);
    } catch (const std::exception&) {
        // The program may end before it answers.
    }
    // Waiting for code 0 shows that the program ended by itself in the normal way, even if the
    // click got no answer.
    EXPECT_EQ(p.wait().exit_code, 0);
}

TEST_F(Mp4Program, SecondCopyEndsAndRestartSwitchPasses) {
    auto a = video("a.mp4", 30);
    configure({a});
    SimDesktopClient desk;
    Process first = start_playing(desk, launch(), socket);

    // The later copies get a socket of their own, since the first one is still answering on the
    // usual one.
    auto second_socket = (box.dir() / "second.sock").string();
    // Without the switch the copy has to end by itself, and with code 0, while the first is
    // running.
    auto second = box.run(Launch{.env = {{"YAT_SIM_DESKTOP", second_socket}, {"APPDATA", (box.dir() / "appdata").string()}}});
    EXPECT_EQ(second.exit_code, 0);

    SimDesktopClient desk2;
    // With the switch the running first copy is no obstacle: the new one gets as far as playing,
    // and the first is still there afterwards.
    Process restarted = start_playing(
        desk2, Launch{.args = {"/restart"}, .env = {{"YAT_SIM_DESKTOP", second_socket}, {"APPDATA", (box.dir() / "appdata").string()}}},
        second_socket);
    EXPECT_TRUE(first.running());
}

TEST_F(Mp4Program, StalledPlaybackRestartsThroughANewCopy) {
    // Ten minutes of video cannot run out during the test, so a restart can only come from the
    // stall.
    auto a = video("a.mp4", 600);
    configure({a});
    SimDesktopClient desk;
    Process p = start_playing(desk, launch(), socket);
    // The new copy answers on the same socket as the old, so the process id is what tells them
    // apart.
    const int first_pid = desk.must({{"cmd", "ping"}})["pid"];
    desk.must({{"cmd", "media_stall"}, {"name", "win_player1"}, {"stalled", true}});

    // The watchdog rests for its first 15 seconds, then checks every 2.5 s.
    ASSERT_TRUE(eventually([&] { return !p.running(); }));
    SimDesktopClient again;
    int new_pid = 0;
    ASSERT_TRUE(eventually([&] {
        // The short limit hands control back to the poll while the new copy is not listening yet.
        if (!again.connect(socket, std::chrono::milliseconds(200))) return false;
        new_pid = again.call({{"cmd", "ping"}}).value("pid", 0);
        return new_pid != 0 && new_pid != first_pid;
    }));
    // Read before the kill, since the entry under /proc goes away with the process. Arguments are
    // separated there by zero bytes, which a std::string can hold and find can search past.
    std::ifstream cmdline("/proc/" + std::to_string(new_pid) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    ::kill(new_pid, SIGKILL);  // the new copy holds our output pipes
    // This is the exit code of the first program, which must end normally after starting its
    // successor. The wait comes after the kill because the output stays open as long as the new
    // copy lives.
    EXPECT_EQ(p.wait().exit_code, 0);
    EXPECT_NE(args.find("/restart"), std::string::npos);
}

}  // namespace
