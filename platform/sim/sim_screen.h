#pragma once
// The simulated desktop's screen, mouse and clipboard. The screen is an
// image that tests set (placed at the virtual screen's origin, which may be
// negative); the mouse is a position and a left-button state that tests
// move and press; the clipboard keeps the last text set, and can fail.
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"
#include "platform/pointer.h"
#include "platform/screen.h"

namespace yat::platform::sim {

class SimScreen : public Screen {
public:
    SimScreen();
    ScreenArea virtual_screen() override;
    ScreenArea primary_screen() override;
    Colorref pixel(std::int32_t x, std::int32_t y) override;
    ScreenPixels capture(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;

    // The virtual screen: `image` with its top-left pixel at (x, y). The
    // primary screen is the part at (0, 0) of `primary_width` × `primary_height`.
    void set(std::int32_t x, std::int32_t y, ScreenPixels image, std::int32_t primary_width, std::int32_t primary_height);
    // Counts pixel reads (one a sampling tick while picking).
    std::uint64_t pixel_reads() const;

private:
    mutable std::mutex mutex_;
    std::int32_t x_ = 0, y_ = 0;
    ScreenPixels image_;
    std::int32_t primary_width_ = 0, primary_height_ = 0;
    std::uint64_t pixel_reads_ = 0;
};

class SimPointer : public Pointer {
public:
    Point cursor_pos() override;
    void set_cursor_pos(Point p) override;
    bool left_button_down() override;
    void set_left_button(bool down);

private:
    std::mutex mutex_;
    Point pos_;
    bool down_ = false;
};

class SimClipboard : public Clipboard {
public:
    Status set_text(std::string_view utf8) override;
    std::optional<std::string> text() const;
    // Every later set_text fails (OpenClipboard refused); nothing: they work again.
    void fail(std::optional<std::string> message);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<std::string> failure_;
};

SimScreen& sim_screen();
SimPointer& sim_pointer();
SimClipboard& sim_clipboard();

}  // namespace yat::platform::sim
