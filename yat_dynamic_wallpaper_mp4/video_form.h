#pragma once
// The running video wallpaper: the form's load, its placement behind the
// desktop icons and its two layouts, the three buttons, and playback on two
// players taking turns, driven by the 500 ms timer (configuration, foreground
// rule, placement check, watchdog), the 100 ms timer (hand-over) and the
// players' play-state events. Everything runs on the loop; the waits of the
// load, the placement and the chosen-video switch drop timer ticks and hold
// back player events and clicks until they are over, as a blocked window
// thread would.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "yat_dynamic_wallpaper_mp4/wallpaper_state.h"
#include "yat_dynamic_wallpaper_mp4/form_host.h"

namespace yat::mp4 {

inline constexpr std::uint32_t kFormColour = 0xB67527;  // RGB(39, 117, 182)
inline constexpr std::string_view kSiteAddress = "https://yat.example.com";
inline constexpr std::string_view kHelpPath = "/exe/dynamic_wallpaper/gl.php?from=yat_dynamic_wallpaper_mp4.exe";
inline constexpr double kNoDuration = 11111111.0;
inline constexpr std::int32_t kParkedTwips = 111111;

class VideoForm {
public:
    // `program_path`: the executable, as the path text shows it.
    VideoForm(FormHost& host, Mp4Paths paths, std::string program_path);

    // Form_Load; `command_line` is what follows the program's name.
    void load(std::string_view command_line);

    void timer1_tick();
    void timer2_tick();
    void player_state_changed(int player, std::int32_t state);

    void click_btn_to_bottom();
    void click_btn_gl();
    void click_btn_close();

    Form1& config() { return cfg_; }
    const Form1& config() const { return cfg_; }
    // A wait is running (ticks and events are held back).
    bool busy() const { return busy_ > 0; }
    bool ended() const { return ended_; }

    // Playback fields.
    std::int32_t active_player = 1;
    double duration = kNoDuration;
    double position = 0;
    double last_position = -1.0;
    bool preloaded = false;
    std::int32_t tick = 0;
    // Placement fields.
    std::int32_t full_width = 0, full_height = 0;  // twips
    platform::WindowHandle own_window = 0, progman = 0, worker = 0, icon_host = 0;
    bool embedded = false;

    // The procedures of the form, public for tests.
    void win_to_bottom(std::function<void()> then);
    bool check_win_status();
    void win_normal();
    void win_error();
    void start_play();
    void pre_change_player();
    void change_player();
    // Switches to the chosen video; `then` runs once the switch is made.
    void click_play(std::int32_t id, std::function<void()> then = [] {});
    void show_play(int n);
    void do_mute(bool mute, double volume);
    void do_volume(double volume);
    void do_pause();
    void do_full(bool full);
    // Applies a changed configuration; `then` runs once it is applied.
    void do_change(std::function<void()> then = [] {});
    void restart_me();

private:
    platform::MediaPlayer& player(int n) { return host_.player(n); }
    platform::MediaPlayer& active() { return player(active_player); }
    platform::MediaPlayer& inactive() { return player(active_player == 1 ? 2 : 1); }
    // Design pixels at 96 DPI to the screen's pixels.
    std::int32_t scaled(std::int32_t px96) const;
    double twips_per_pixel() const;
    std::int32_t to_pixels(std::int32_t twips) const;
    // Holds back ticks and events for `delay`, then runs `then`.
    void wait(std::chrono::milliseconds delay, std::function<void()> then);
    void release_events();
    void timer1_rest();  // Timer1 after the configuration check
    std::string help_address() const;
    void end_now();
    void play_first(std::string url);

    FormHost& host_;
    Form1 cfg_;
    std::string program_path_;
    double dpi_ = 96;
    std::int32_t player_size_[2][2] = {{0, 0}, {0, 0}};  // width, height in pixels
    int busy_ = 0;
    bool ended_ = false;
    std::deque<std::function<void()>> held_;  // events and clicks that came during a wait
};

}  // namespace yat::mp4
