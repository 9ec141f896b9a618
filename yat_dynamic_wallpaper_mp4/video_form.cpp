/*
 * Places a window under the desktop's worker window and plays videos in it on two players, one
 * shown and one parked off screen. Loading reads the configuration, sizes the window and runs the
 * placement, whose continuation starts playback; afterwards the two timer ticks and the player
 * events drive everything. Delays are callbacks, not sleeps: the counter busy_ is above zero while
 * one is pending, ticks are then dropped, and player events and two of the three clicks are
 * queued. Once ended_ is set, pending continuations are discarded.
 */
#include "yat_dynamic_wallpaper_mp4/video_form.h"

#include <cmath>
#include <optional>
#include <utility>

#include "platform/profile.h"
#include "yat_dynamic_wallpaper_mp4/placement.h"
#include "yat_dynamic_wallpaper_mp4/video_files.h"

namespace yat::mp4 {
namespace {

namespace desktop = platform::desktop;
using platform::Rect;
using platform::play_state::kPaused;
using platform::play_state::kPlaying;

Rect rect_at(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    return {left, top, left + width, top + height};
}

// Layout of the form at 96 DPI: left, top, width, height.
struct Design {
    std::int32_t left, top, width, height;
};
constexpr Design kGroupBox{40, 72, 521, 257};
constexpr Design kLabIntro{0, 48, 521, 81};
constexpr Design kLabAppPath{0, 124, 513, 49};
constexpr Design kBtnToBottom{0, 168, 321, 57};
constexpr Design kBtnGl{384, 168, 137, 57};
constexpr Design kBtnClose{568, 488, 25, 17};
constexpr std::int32_t kCloseTop = 13, kCloseFromRight = 40;

// Halves round to even in the default rounding mode: 0.125 becomes 12.5 and then 12.
std::int32_t volume_percent(double volume) { return static_cast<std::int32_t>(std::nearbyint(volume * 100)); }

}  // namespace

// The ports and later the delayed callbacks capture this, so the form must stay at one address and
// outlive them. The message port also ends the form, which is why code that reads the
// configuration tests ended_ straight afterwards.
VideoForm::VideoForm(FormHost& host, Mp4Paths paths, std::string program_path)
    : host_(host),
      cfg_(std::move(paths),
           Form1Ports{platform::ansi_code_page(), [this] { return host_.uniform(); },
                      [this](std::string_view message) {
                          host_.message_box(std::string(message));
                          end_now();
                      }}),
      program_path_(std::move(program_path)) {}

// Rounds to nearest, halves away from zero: 57 at 144 DPI is 85.5 and becomes 86.
std::int32_t VideoForm::scaled(std::int32_t px96) const {
    return static_cast<std::int32_t>(std::lround(px96 * dpi_ / 96.0));
}

// There are 1440 twips to the inch, so 96 DPI gives 15 twips per pixel and 144 DPI gives 10.
double VideoForm::twips_per_pixel() const { return 1440.0 / dpi_; }

// The cast drops the fraction: 111111 twips at 96 DPI are 7407.4, so 7407 pixels.
std::int32_t VideoForm::to_pixels(std::int32_t twips) const {
    return static_cast<std::int32_t>(twips / twips_per_pixel());
}

// Waits may nest because busy_ counts them. The count drops before the continuation runs, so that
// one can start a wait of its own, and the queue is drained only after it returns. If the form
// ended meanwhile, the continuation never runs.
void VideoForm::wait(std::chrono::milliseconds delay, std::function<void()> then) {
    ++busy_;
    host_.after(delay, [this, then = std::move(then)] {
        --busy_;
        if (ended_) return;
        then();
        release_events();
    });
}

void VideoForm::release_events() {
    // The conditions are tested again for each event, since a released click can start a new wait;
    // what is left then stays queued in order. The event is taken out of the queue before it runs
    // because it may change the queue itself.
    while (!busy_ && !ended_ && !held_.empty()) {
        auto next = std::move(held_.front());
        held_.pop_front();
        next();
    }
}

// The flag is set before the host is told, so a repeated or nested call does not end the program
// twice.
void VideoForm::end_now() {
    if (ended_) return;
    ended_ = true;
    host_.end();
}

void VideoForm::load(std::string_view command_line) {
    // A DPI of zero or less falls back to 96, which keeps the later division by dpi_ valid.
    dpi_ = host_.dpi() > 0 ? host_.dpi() : 96;
    own_window = host_.own_window();
    active_player = 1;
    duration = kNoDuration;
    last_position = -1.0;
    embedded = preloaded = false;
    cfg_.current_url.clear();

    cfg_.load_config();
    // An oversized configuration file ends the form from inside load_config.
    if (ended_) return;
    const InterfaceTexts texts = cfg_.interface_texts();
    host_.set_text(Control::LabIntro, texts.fail_des);
    host_.set_text(Control::LabAppPath, texts.dir_name + "\r\n" + program_path_);
    host_.set_back_colour(kFormColour);

    if (must_end_as_second_instance(command_line, host_.another_instance())) {
        end_now();
        return;
    }

    auto [screen_w, screen_h] = host_.screen_size();
    const double tpp = twips_per_pixel();
    // A configured size replaces the measured one. Sizes are kept in twips: 1920 pixels at 96 DPI
    // are stored as 28800.
    if (auto configured = cfg_.screen_size()) std::tie(screen_w, screen_h) = *configured;
    full_width = static_cast<std::int32_t>(screen_w * tpp);
    full_height = static_cast<std::int32_t>(screen_h * tpp);
    host_.tree().set_window_pos(own_window, 0, 0, 0, to_pixels(full_width), to_pixels(full_height),
                                desktop::kNoZOrder | desktop::kNoActivate);
    host_.set_bounds(Control::GroupBox, rect_at(scaled(kGroupBox.left), scaled(kGroupBox.top), scaled(kGroupBox.width),
                                                scaled(kGroupBox.height)));
    for (auto [control, d] : {std::pair{Control::LabIntro, kLabIntro}, std::pair{Control::LabAppPath, kLabAppPath},
                              std::pair{Control::BtnToBottom, kBtnToBottom}, std::pair{Control::BtnGl, kBtnGl},
                              std::pair{Control::BtnClose, kBtnClose}})
        host_.set_bounds(control, rect_at(scaled(d.left), scaled(d.top), scaled(d.width), scaled(d.height)));

    cfg_.now_paper_id = round_to_i32(leading_number(cfg_.get_json("now_paper_id").as_text())).value_or(0);
    for (int n = 1; n <= 2; ++n) {
        player(n).set_ui_mode("none");
        player(n).set_context_menu(false);
        player_size_[n - 1][0] = to_pixels(full_width);
        player_size_[n - 1][1] = to_pixels(full_height);
        player(n).set_bounds(rect_at(0, 0, player_size_[n - 1][0], player_size_[n - 1][1]));
    }
    // The loaded settings go to the players unconditionally here; do_change later sends only what
    // differs from them.
    do_mute(cfg_.mute, cfg_.volume);
    do_full(cfg_.full);

    ++busy_;  // the load holds the thread until the first video plays
    win_to_bottom([this, texts] {
        host_.set_text(Control::BtnToBottom, texts.btn_retry);
        host_.set_text(Control::BtnGl, texts.btn_more);
        wait(std::chrono::milliseconds(1500), [this] {
            // Gives back the hold taken by the load. Queued events still wait until start_play
            // returns, because the surrounding wait drains them afterwards.
            --busy_;
            start_play();
        });
    });
}

// --- placement ---------------------------------------------------------------

void VideoForm::win_to_bottom(std::function<void()> then) {
    auto& tree = host_.tree();
    // Every path through the placement ends here, so the status check and the continuation run
    // even when no desktop window was found. It moves its continuation out and can therefore be
    // called only once.
    auto finish = [this, then = std::move(then)]() mutable {
        wait(std::chrono::milliseconds(1000), [this, then = std::move(then)] {
            check_win_status();
            then();
        });
    };
    // Class and title together are tried first, then the title alone with any class.
    progman = tree.find_window(std::string("Progman"), std::string("Program Manager"));
    if (progman == 0) progman = tree.find_window(std::nullopt, std::string("Program Manager"));
    if (progman == 0) {
        finish();
        return;
    }
    // The messages go out in this order, each with a timeout and the abort-if-hung flag, so a hung
    // desktop window cannot block the loop for good. The worker window is looked for only after
    // the following 500 ms.
    for (auto [wparam, lparam] : {std::pair<std::uintptr_t, std::intptr_t>{0, 0}, {13, 0}, {13, 1}})
        tree.send_message_timeout(progman, desktop::kSpawnWorkerMessage, wparam, lparam, desktop::kAbortIfHung, 1000);
    wait(std::chrono::milliseconds(500), [this, finish = std::move(finish)]() mutable {
        auto& tree = host_.tree();
        auto found = choose_worker(tree, progman);
        worker = found.worker;
        icon_host = found.icon_host;
        if (worker != 0) {
            tree.show_window(worker, desktop::kShow);
            auto style = tree.window_style(own_window);
            // The top two style bits, popup and child, are cleared and child is set again. This
            // comes before set_parent, which does not change these styles itself.
            tree.set_window_style(own_window, (style & 0x3FFFFFFF) | desktop::kStyleChild);
            tree.set_parent(own_window, worker);
        }
        auto width = to_pixels(full_width), height = to_pixels(full_height);
        auto [screen_w, screen_h] = host_.screen_size();
        if (width <= 0) width = screen_w;
        if (height <= 0) height = screen_h;
        tree.set_window_pos(own_window, 0, 0, 0, width, height,
                            desktop::kFrameChanged | desktop::kNoActivate | desktop::kNoZOrder);
        finish();
    });
}

// Success is judged by the result, not by what set_parent returned: a window titled kProgramName
// must be found under the worker. The answer selects the layout and switches the hand-over timer,
// so timer2 runs only while embedded. It is called again periodically, so the layout follows if
// the worker disappears.
bool VideoForm::check_win_status() {
    auto child = worker == 0 ? 0
                             : host_.tree().find_window_ex(worker, 0, std::nullopt, std::string(kProgramName));
    embedded = worker != 0 && child != 0;
    if (embedded)
        win_normal();
    else
        win_error();
    host_.set_timer2(embedded);
    return embedded;
}

// The window covers the full area, the active player is brought to the origin, and the help
// controls are hidden.
void VideoForm::win_normal() {
    auto width = to_pixels(full_width), height = to_pixels(full_height);
    host_.tree().set_window_pos(own_window, 0, 0, 0, width, height, desktop::kNoZOrder | desktop::kNoActivate);
    player_size_[0][0] = width;
    player_size_[0][1] = height;
    show_play(active_player);
    host_.set_visible(Control::GroupBox, false);
    host_.set_visible(Control::BtnClose, false);
}

void VideoForm::win_error() {
    // Half the size at a quarter offset centres the window: a 1920 by 1080 screen at 96 DPI gives
    // 960 by 540 at (480, 270).
    auto half_w = to_pixels(full_width / 2), half_h = to_pixels(full_height / 2);
    host_.tree().set_window_pos(own_window, 0, to_pixels(full_width / 4), to_pixels(full_height / 4), half_w, half_h,
                                desktop::kNoZOrder | desktop::kNoActivate);
    player_size_[0][0] = player_size_[0][1] = 0;
    show_play(active_player);
    auto gb_w = scaled(kGroupBox.width), gb_h = scaled(kGroupBox.height);
    // Centres the group in the halved window: with a width of 960 and a group of 521, the left
    // edge is 219.
    host_.set_bounds(Control::GroupBox, rect_at((half_w - gb_w) / 2, (half_h - gb_h) / 2, gb_w, gb_h));
    host_.set_visible(Control::GroupBox, true);
    host_.set_bounds(Control::BtnClose, rect_at(half_w - scaled(kCloseFromRight), scaled(kCloseTop),
                                                scaled(kBtnClose.width), scaled(kBtnClose.height)));
    host_.set_visible(Control::BtnClose, true);
    // Stops the foreground rule in timer1_rest while the window stands alone. The next
    // update_now_data sets the flag from the configuration again.
    cfg_.desktop_pausing = false;
}

// --- buttons -----------------------------------------------------------------

std::string VideoForm::help_address() const { return std::string(kSiteAddress) + std::string(kHelpPath); }

void VideoForm::click_btn_to_bottom() {
    if (ended_) return;
    if (busy()) {
        // The click queues itself and is replayed once the wait is over.
        held_.push_back([this] { click_btn_to_bottom(); });
        return;
    }
    // This extra hold spans the whole placement, including the steps between its two waits, and is
    // given back in the continuation.
    ++busy_;
    win_to_bottom([this] {
        --busy_;
        const InterfaceTexts texts = cfg_.interface_texts();
        if (check_win_status())
            host_.message_box(texts.set_success);
        else
            host_.message_box(texts.set_fail_for(program_path_));
    });
}

void VideoForm::click_btn_gl() {
    if (ended_) return;
    if (busy()) {
        held_.push_back([this] { click_btn_gl(); });
        return;
    }
    host_.open_page(help_address());
}

// Unlike the other two buttons, this one works during a wait; the pending continuation then sees
// ended_ and stops.
void VideoForm::click_btn_close() { end_now(); }

// --- playback ----------------------------------------------------------------

void VideoForm::show_play(int n) {
    // The other player waits far outside the visible area.
    const auto parked = to_pixels(kParkedTwips);
    for (int k = 1; k <= 2; ++k) {
        // The parked offset applies to both axes, and each player keeps its own stored size.
        auto at = k == n ? 0 : parked;
        player(k).set_bounds(rect_at(at, at, player_size_[k - 1][0], player_size_[k - 1][1]));
    }
}

void VideoForm::play_first(std::string url) {
    cfg_.current_url = std::move(url);
    if (cfg_.current_url.empty()) return;  // nothing to play
    // Sets current_index to this video, so that playing in order continues from it.
    cfg_.get_now_mp4_i(cfg_.current_url);
    show_play(active_player);
    active().set_url(cfg_.current_url);
    active().play();
    do_mute(cfg_.mute, cfg_.volume);
}

// The source is chosen by priority: the remembered video, then now_paper_path, then the entry with
// now_paper_id. If the chosen file does not exist, the list supplies another.
void VideoForm::start_play() {
    if (auto resumed = cfg_.read_playing()) {
        cfg_.current_url = *resumed;
    } else {
        cfg_.now_paper_path = cfg_.get_json("now_paper_path").as_text();
        cfg_.current_url = !cfg_.now_paper_path.empty() ? cfg_.now_paper_path
                                                        : cfg_.get_mp4_url_by_id(cfg_.now_paper_id).value_or("");
        if (!cfg_.current_url.empty()) cfg_.write_playing(cfg_.current_url);
    }
    if (!FileExists(cfg_.current_url)) cfg_.current_url = cfg_.get_next_url(0).value_or("");
    play_first(cfg_.current_url);
}

void VideoForm::player_state_changed(int n, std::int32_t state) {
    if (ended_) return;
    if (busy()) {
        held_.push_back([this, n, state] { player_state_changed(n, state); });
        return;
    }
    // This is what holds a preloaded video back. pre_change_player starts the hidden player so
    // that it opens the file, and its state event pauses it here until change_player plays it.
    if (n != active_player) player(n).pause();
    // The length is read only once the active player reports that it is playing; until the first
    // such event kNoDuration keeps the hand-over from firing.
    if (n == active_player && state == kPlaying) duration = player(n).duration();
}

// With a duration of 10, the next video is preloaded once the position passes 9.29 and shown once
// it passes 9.79. The flag preloaded limits the first step to one run per video. If a tick arrives
// past both marks, both steps run in it, in this order.
void VideoForm::timer2_tick() {
    if (busy() || ended_) return;
    position = active().current_position();
    if (duration - 0.71 < position && !preloaded) {
        pre_change_player();
        preloaded = true;
    }
    if (duration - 0.21 < position) {
        // Together with last_position at -1 from change_player, this keeps the stall check from
        // finding two equal positions across a hand-over.
        position = 0;
        change_player();
        preloaded = false;
    }
}

void VideoForm::pre_change_player() {
    // At play mode 0 or below the address is left alone, so the same video is loaded into the
    // other player and repeats.
    if (cfg_.play_mode > 0) {
        cfg_.current_url = cfg_.get_next_url(cfg_.current_index).value_or("");
        if (!cfg_.current_url.empty()) cfg_.write_playing(cfg_.current_url);
    }
    if (cfg_.current_url.empty()) return;  // nothing to play: the next player stays empty
    inactive().set_url(cfg_.current_url);
    inactive().play();
    do_mute(cfg_.mute, cfg_.volume);
}

void VideoForm::change_player() {
    last_position = -1.0;
    // The reference must be taken before active_player flips, since active() follows that field.
    // The new player is started and moved into view before the old one stops, so there is no empty
    // moment between them.
    auto& old_player = active();
    active_player = active_player == 1 ? 2 : 1;
    active().play();
    show_play(active_player);
    old_player.stop();
    old_player.close();
    do_mute(cfg_.mute, cfg_.volume);
}

// The continuation runs at once when there is nothing to play, otherwise after the 500 ms in which
// the hidden player opens the file. Work that must follow the switch belongs in it, not after the
// call.
void VideoForm::click_play(std::int32_t id, std::function<void()> then) {
    last_position = -1.0;
    cfg_.now_paper_path = cfg_.get_json("now_paper_path").as_text();
    auto url = !cfg_.now_paper_path.empty() ? cfg_.now_paper_path : cfg_.get_mp4_url_by_id(id).value_or("");
    if (url.empty()) {  // nothing to play: the video in hand goes on
        then();
        return;
    }
    cfg_.current_url = url;
    cfg_.get_now_mp4_i(cfg_.current_url);
    cfg_.write_playing(cfg_.current_url);
    inactive().set_url(cfg_.current_url);
    inactive().play();
    wait(std::chrono::milliseconds(500), [this, then = std::move(then)] {
        change_player();
        then();
    });
}

void VideoForm::do_mute(bool mute, double volume) {
    // Both players get the setting, so a hand-over does not change the sound. The volume is sent
    // only when sound is on.
    for (int n = 1; n <= 2; ++n) player(n).set_mute(mute);
    if (!mute) do_volume(volume);
}

void VideoForm::do_volume(double volume) {
    for (int n = 1; n <= 2; ++n) player(n).set_volume(volume_percent(volume));
}

// This toggles on the player's real state, not on the configured flag, so do_change calls it only
// when that flag has changed.
void VideoForm::do_pause() {
    if (active().play_state() == kPaused)
        active().play();
    else
        active().pause();
}

void VideoForm::do_full(bool full) {
    for (int n = 1; n <= 2; ++n) player(n).set_stretch_to_fit(full);
}

void VideoForm::timer1_tick() {
    if (busy() || ended_) return;
    ++tick;
    if (auto t = host_.modified(cfg_.config_path); t && t != cfg_.config_time) {
        // The time is stored before the change is applied, so one modification is handled once.
        // The rest of the tick is passed as a continuation because applying may wait for a video
        // switch.
        cfg_.config_time = t;
        do_change([this] { timer1_rest(); });
        return;
    }
    timer1_rest();
}

void VideoForm::timer1_rest() {
    if (ended_) return;
    if (cfg_.desktop_pausing) {
        // The video runs only while the window holding the icons is in front; the player is
        // touched only when its state disagrees with that.
        const bool desktop_in_front = host_.tree().foreground_window() == icon_host;
        const bool paused = active().play_state() == kPaused;
        if (desktop_in_front && paused)
            active().play();
        else if (!desktop_in_front && !paused)
            active().pause();
    }
    if (tick % 120 == 0) check_win_status();
    // Nothing loaded (no video left to play) is no stall.
    if (tick % 5 == 0 && !cfg_.pause && embedded && tick > 30 && !cfg_.desktop_play && !cfg_.current_url.empty()) {
        // The position is refreshed only by timer2, so the same value in two samples five ticks
        // apart means playback stands still, and the program restarts.
        if (last_position == position) {
            restart_me();
            return;
        }
        last_position = position;
    }
    // After the wrap, the stall check rests again until tick has passed 30.
    if (tick > 10000) tick = 0;
}

void VideoForm::do_change(std::function<void()> then) {
    cfg_.config_text = cfg_.get_config_str();
    if (ended_) return;
    struct Read {
        bool mute;
        double volume;
        bool pause, full, desktop_play;
    };
    // The new values are captured now, while the fields of cfg_ still hold the old ones for
    // comparison. They must survive the wait that click_play may start before apply runs.
    const Read now{cfg_.get_json("mute").as_bool(), cfg_.get_json("volume").as_number().value_or(0),
                   cfg_.get_json("pause").as_bool(), cfg_.get_json("full").as_bool(),
                   cfg_.get_json("desktop_play").as_bool()};
    auto apply = [this, now, then = std::move(then)] {
        if (now.mute != cfg_.mute) do_mute(now.mute, now.volume);
        if (now.volume != cfg_.volume && !now.mute) do_volume(now.volume);
        if (now.pause != cfg_.pause) do_pause();
        if (now.full != cfg_.full) do_full(now.full);
        // When the foreground rule is switched off, a video it had paused would otherwise stay
        // paused.
        if (now.desktop_play != cfg_.desktop_pausing && !now.desktop_play) active().play();
        // Must follow the comparisons above, because it overwrites the old values they use.
        cfg_.update_now_data();
        then();
    };
    if (cfg_.update_now_play()) {
        // The id comes from the fresh text, since cfg_.now_paper_id is not updated until apply
        // runs.
        const auto id = round_to_i32(leading_number(cfg_.get_json("now_paper_id").as_text())).value_or(0);
        click_play(id, std::move(apply));
        return;
    }
    // Nothing was left to play; the new list may have something.
    if (cfg_.current_url.empty()) play_first(cfg_.get_next_url(-1).value_or(""));
    apply();
}

void VideoForm::restart_me() {
    if (ended_) return;
    // Sets the same flag as end_now, so ticks and pending waits stop and a later end_now does
    // nothing.
    ended_ = true;
    host_.restart();
}

}  // namespace yat::mp4
