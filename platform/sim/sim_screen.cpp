/*
 * Holds the simulated screen, pointer and clipboard, one object of each for the whole process.
 * Tests change them through the sim_ accessors, and the application reads the same objects through
 * the desktop_ functions, so a change is seen at the next call. Each method takes its object's
 * mutex, because the channel threads and the application may call at the same time. The screen is
 * one image placed at an origin on the virtual desktop, and reads translate desktop coordinates
 * into it.
 */
#include "platform/sim/sim_screen.h"

#include <algorithm>

namespace yat::platform::sim {

// A plain grey 1920 × 1080 screen until a test sets one.
SimScreen::SimScreen() {
    set(0, 0, ScreenPixels{1920, 1080, std::vector<Colorref>(1920u * 1080u, 0x808080)}, 1920, 1080);
}

ScreenArea SimScreen::virtual_screen() {
    std::lock_guard lock(mutex_);
    return {x_, y_, image_.width, image_.height};
}

ScreenArea SimScreen::primary_screen() {
    std::lock_guard lock(mutex_);
    // The primary screen starts at the desktop's zero point, wherever the image itself begins.
    return {0, 0, primary_width_, primary_height_};
}

Colorref SimScreen::pixel(std::int32_t x, std::int32_t y) {
    std::lock_guard lock(mutex_);
    // Counted even when the point lies outside the image; capture does not add to this count.
    ++pixel_reads_;
    // With the origin at -100, desktop x -90 is image column 10. The 64-bit difference cannot
    // overflow, even at the ends of the coordinate range.
    const std::int64_t ix = std::int64_t{x} - x_, iy = std::int64_t{y} - y_;
    if (ix < 0 || iy < 0 || ix >= image_.width || iy >= image_.height) return kInvalidColor;
    return image_.at(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy));
}

ScreenPixels SimScreen::capture(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    std::lock_guard lock(mutex_);
    ScreenPixels out;
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    // Starts filled with 0, which is what parts outside the screen keep. Capturing 5 columns from
    // x -2 on a screen that begins at 0 leaves the first two at 0. A negative width or height
    // gives an empty image.
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    for (std::int32_t j = 0; j < out.height; ++j) {
        const std::int64_t iy = std::int64_t{y} + j - y_;
        if (iy < 0 || iy >= image_.height) continue;
        for (std::int32_t i = 0; i < out.width; ++i) {
            const std::int64_t ix = std::int64_t{x} + i - x_;
            if (ix < 0 || ix >= image_.width) continue;
            out.pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(i)] =
                image_.at(static_cast<std::int32_t>(ix), static_cast<std::int32_t>(iy));
        }
    }
    return out;
}

void SimScreen::set(std::int32_t x, std::int32_t y, ScreenPixels image, std::int32_t primary_width, std::int32_t primary_height) {
    // One lock covers the image, its origin and the primary size, so a reader cannot see a mix of
    // old and new. The read count carries on.
    std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
    image_ = std::move(image);
    primary_width_ = primary_width;
    primary_height_ = primary_height;
}

std::uint64_t SimScreen::pixel_reads() const {
    std::lock_guard lock(mutex_);
    return pixel_reads_;
}

Point SimPointer::cursor_pos() {
    std::lock_guard lock(mutex_);
    return pos_;
}

void SimPointer::set_cursor_pos(Point p) {
    std::lock_guard lock(mutex_);
    pos_ = p;
}

bool SimPointer::left_button_down() {
    std::lock_guard lock(mutex_);
    return down_;
}

void SimPointer::set_left_button(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
}

Status SimClipboard::set_text(std::string_view utf8) {
    std::lock_guard lock(mutex_);
    // While a failure is set, the earlier text stays on the clipboard.
    if (failure_) return make_error(*failure_);
    text_ = std::string(utf8);
    return ok_status();
}

std::optional<std::string> SimClipboard::text() const {
    std::lock_guard lock(mutex_);
    // Reading works even while a failure is set.
    return text_;
}

void SimClipboard::fail(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

SimScreen& sim_screen() {
    static SimScreen* s = new SimScreen;  // lives until the process ends; channel threads use it
    return *s;
}
SimPointer& sim_pointer() {
    static SimPointer* p = new SimPointer;
    return *p;
}
SimClipboard& sim_clipboard() {
    static SimClipboard* c = new SimClipboard;
    return *c;
}

}  // namespace yat::platform::sim

namespace yat::platform {
Screen& desktop_screen() { return sim::sim_screen(); }
Pointer& desktop_pointer() { return sim::sim_pointer(); }
Clipboard& desktop_clipboard() { return sim::sim_clipboard(); }
}  // namespace yat::platform
