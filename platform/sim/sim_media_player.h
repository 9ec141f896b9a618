#pragma once
// The simulated desktop's media-player control. It plays media that tests
// describe: a URL's duration comes from the library (set by tests or the
// control channel), else from a file at that path whose text holds
// "duration=<seconds>", else 30 s for any other existing file; a URL that
// names nothing opens to Ready and never plays. The position advances with
// the clock of the loop that owns the player while it plays, and can be
// stalled on demand. Every call is kept, in order, for tests to read.
//
// Play states follow the control: a new URL goes Transitioning then Ready,
// play goes Playing, pause Paused, stop Stopped (position 0), close
// Undefined (no media); the end of the media gives MediaEnded then Stopped.
// Each change reaches the handler as a posted event.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/media_player.h"

namespace yat::platform::sim {

// What a player needs of its loop.
struct MediaLoop {
    std::function<Clock::Time()> now;
    std::function<void(std::function<void()>)> post;
    std::function<void(std::chrono::nanoseconds, std::function<void()>)> post_after;
};

// Durations of the media tests describe, by URL; shared by every player of the process.
class SimMediaLibrary {
public:
    void set(const std::string& url, double duration_seconds);
    void clear();
    // Nothing: the URL names no media.
    std::optional<double> duration_of(const std::string& url) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, double> known_;
};
SimMediaLibrary& sim_media_library();

class SimMediaPlayer : public MediaPlayer, public std::enable_shared_from_this<SimMediaPlayer> {
public:
    SimMediaPlayer(std::string name, MediaLoop loop, SimMediaLibrary& library = sim_media_library());

    const std::string& name() const override { return name_; }
    void set_url(const std::string& url) override;
    void set_ui_mode(const std::string& mode) override;
    void set_context_menu(bool enabled) override;
    void set_stretch_to_fit(bool stretch) override;
    void set_mute(bool mute) override;
    void set_volume(std::int32_t volume) override;
    void play() override;
    void pause() override;
    void stop() override;
    void close() override;
    std::int32_t play_state() override;
    double duration() override;
    double current_position() override;
    void set_bounds(const Rect& bounds) override;
    void on_play_state_change(StateHandler handler) override;

    // --- for tests ---------------------------------------------------------------
    // While stalled a playing player keeps its state but its position stands still.
    void set_stalled(bool stalled);
    // Everything the program told the player, oldest first: "url <u>", "ui_mode <m>",
    // "context_menu 0|1", "stretch 0|1", "mute 0|1", "volume <n>", "play", "pause",
    // "stop", "close", "bounds <l> <t> <w> <h>".
    std::vector<std::string> calls() const;
    void clear_calls();
    std::string url() const;
    bool mute() const;
    std::int32_t volume() const;
    bool stretch_to_fit() const;
    Rect bounds() const;
    nlohmann::json report() const;

private:
    void set_state(std::int32_t state);  // under the lock; the event is posted
    double position_locked() const;
    void note(std::string call);
    void schedule_end();

    const std::string name_;
    MediaLoop loop_;
    SimMediaLibrary& library_;
    mutable std::mutex mutex_;
    StateHandler handler_;
    std::string url_, ui_mode_ = "full";
    std::optional<double> media_;  // the duration of the media open
    std::int32_t state_ = play_state::kUndefined;
    double base_position_ = 0;
    Clock::Time playing_since_{};
    bool stalled_ = false;
    bool mute_ = false, stretch_ = false, context_menu_ = true;
    std::int32_t volume_ = 50;
    Rect bounds_;
    std::uint64_t generation_ = 0;  // a pending end of media counts only for its own run
    std::vector<std::string> calls_;
};

// The players of the process, for tests and the control channel.
std::vector<std::shared_ptr<SimMediaPlayer>> sim_media_players();
void register_sim_media_player(const std::shared_ptr<SimMediaPlayer>& player);

// Control-channel commands:
//   media_players                      -> {"players": [{name, url, state, position, duration, mute, volume,
//                                          stretch_to_fit, ui_mode, context_menu, bounds [l,t,w,h], calls}]}
//   media_set {url, duration}          describes a medium; media_clear forgets them all
//   media_stall {name, stalled}        freezes (or frees) a player's position
//   media_clear_calls {name?}
void register_media_commands();

}  // namespace yat::platform::sim
