#pragma once
// A media-player control inside a window, in the terms of the Windows Media
// Player control: the URL to play, its settings (mute, volume 0 to 100), its
// controls (play, pause, stop, current position), the current media's
// duration, the play state and its change event, stretch-to-fit, the user
// interface mode, the context menu, and the control's place in its window.
//
// A Win32 backend hosts the control (IWMPPlayer4: put_URL, put_uiMode,
// put_enableContextMenu, put_stretchToFit, get_playState,
// get_currentMedia->get_duration, get_controls->get_currentPosition / play /
// pause / stop, get_settings->put_mute / put_volume, close, and the
// PlayStateChange event of _WMPOCXEvents). The simulated desktop
// (platform/sim/sim_media_player.h) plays media that tests describe.
//
// Every call is made on the event loop; play-state changes reach the handler
// there too, after the call that caused them has returned.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/geometry.h"

namespace yat::platform {

class AppHandle;

// The control's playState values.
namespace play_state {
inline constexpr std::int32_t kUndefined = 0;
inline constexpr std::int32_t kStopped = 1;
inline constexpr std::int32_t kPaused = 2;
inline constexpr std::int32_t kPlaying = 3;
inline constexpr std::int32_t kMediaEnded = 8;
inline constexpr std::int32_t kTransitioning = 9;
inline constexpr std::int32_t kReady = 10;
}  // namespace play_state

class MediaPlayer {
public:
    virtual ~MediaPlayer() = default;
    using StateHandler = std::function<void(std::int32_t new_state)>;

    // The control's name in its window ("win_player1").
    virtual const std::string& name() const = 0;

    virtual void set_url(const std::string& url) = 0;          // URL
    virtual void set_ui_mode(const std::string& mode) = 0;     // uiMode ("none", "full", ...)
    virtual void set_context_menu(bool enabled) = 0;           // enableContextMenu
    virtual void set_stretch_to_fit(bool stretch) = 0;         // stretchToFit
    virtual void set_mute(bool mute) = 0;                      // settings.mute
    virtual void set_volume(std::int32_t volume) = 0;          // settings.volume, 0 to 100

    virtual void play() = 0;   // controls.play
    virtual void pause() = 0;  // controls.pause
    virtual void stop() = 0;   // controls.stop
    virtual void close() = 0;  // close: the media is released

    virtual std::int32_t play_state() = 0;       // playState
    virtual double duration() = 0;               // currentMedia.duration, seconds; 0 without media
    virtual double current_position() = 0;      // controls.currentPosition, seconds

    // The control's rectangle in its window's client area, in pixels.
    virtual void set_bounds(const Rect& bounds) = 0;

    // PlayStateChange: called on the loop with the new state.
    virtual void on_play_state_change(StateHandler handler) = 0;
};

// A player control in the window with this native handle; `name` tells it
// apart from the window's other players.
Result<std::shared_ptr<MediaPlayer>> create_media_player(const AppHandle& app, std::uintptr_t window,
                                                         const std::string& name);

}  // namespace yat::platform
