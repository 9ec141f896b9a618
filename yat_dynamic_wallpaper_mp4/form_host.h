#pragma once
// What the running video wallpaper asks of its surroundings: its window and
// controls, the two players, the desktop's window tree, the loop's waits and
// timers, file times, message boxes, the opener and the process. The live
// host (app.cpp) maps these to the platform; tests supply their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop_tree.h"
#include "platform/geometry.h"
#include "platform/media_player.h"

namespace yat::mp4 {

// The form's controls besides the players.
enum class Control { GroupBox, LabIntro, LabAppPath, BtnToBottom, BtnGl, BtnClose };

class FormHost {
public:
    virtual ~FormHost() = default;

    // --- window and controls (pixels) ------------------------------------------
    virtual platform::WindowHandle own_window() = 0;
    // Dots per inch of the screen: 96 at 100 %.
    virtual double dpi() = 0;
    // The primary screen's size in pixels.
    virtual std::pair<std::int32_t, std::int32_t> screen_size() = 0;
    virtual platform::MediaPlayer& player(int n) = 0;  // 1 or 2
    virtual void set_text(Control control, const std::string& text) = 0;
    // Left, top, right, bottom in the client area of the control's container.
    virtual void set_bounds(Control control, const platform::Rect& bounds) = 0;
    virtual void set_visible(Control control, bool visible) = 0;
    // 0x00BBGGRR of the window and the group box.
    virtual void set_back_colour(std::uint32_t colorref) = 0;
    virtual platform::DesktopTree& tree() = 0;

    // --- loop --------------------------------------------------------------------
    // `then` runs on the loop after `delay`.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> then) = 0;
    // The 100 ms timer runs only while enabled.
    virtual void set_timer2(bool enabled) = 0;

    // --- the rest ----------------------------------------------------------------
    virtual std::optional<std::chrono::system_clock::time_point> modified(const std::string& path) = 0;
    // An OK box; returns once closed.
    virtual void message_box(const std::string& text) = 0;
    virtual void open_page(const std::string& address) = 0;
    // Another copy of this program runs.
    virtual bool another_instance() = 0;
    // Starts a new copy with "/restart"; the process ends.
    virtual void restart() = 0;
    // Closes the window; the process ends.
    virtual void end() = 0;
    // Uniform in [0, 1), from a generator seeded from the clock.
    virtual double uniform() = 0;
};

}  // namespace yat::mp4
