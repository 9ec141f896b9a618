#pragma once
// The state of one picker window, and the sizes it takes from its settings.
#include <array>
#include <cstdint>
#include <optional>

#include "platform/canvas.h"
#include "platform/screen.h"
#include "yat_color_picker/color.h"
#include "yat_color_picker/config.h"

namespace yat::picker {

inline constexpr Color kInitialColor = rgb(0x8A, 0xC3, 0x46);
inline constexpr Color kWhite = rgb(0xFF, 0xFF, 0xFF);
inline constexpr std::int32_t kMainHeight = 284;
inline constexpr std::int32_t kBandHeight = 26;  // the magnifier's value band

// Picked colours, newest first; a colour picked again takes another cell.
struct History {
    std::array<Color, 9> colors{kInitialColor, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite};
    void push(Color c);
};

struct PickerState {
    Config config;
    std::optional<platform::PremultipliedPixels> picture;
    platform::Rect select_link_rect, footer_left_rect, footer_right_rect;
    Color active_color = kInitialColor;
    Color shown_color = kInitialColor;
    History history;
    std::int32_t drag_channel = -1;
    bool button_was_down = false;
    bool picking = false;
    bool wait_release = false;
};

// Configured sizes are clamped to a few times a large monitor (window
// coordinates and the magnifier's screen copy stay small); everything
// derived from them is computed in 64 bits.
inline constexpr std::int64_t kMaxConfiguredSize = 8192;
std::int32_t clamp_i32(std::int64_t v);
std::int32_t window_width(const Config& c);

struct MagnifierGeometry {
    std::int32_t size = 0;    // side of the upper square
    std::int32_t zoom = 0;    // at least 4
    std::int32_t source = 0;  // screen pixels a side, at least 5
};
MagnifierGeometry magnifier_geometry(const Config& c);

// Top-left corner of the main window, centred on the primary screen.
platform::Point main_window_origin(const platform::ScreenArea& primary, std::int32_t width);
// Top-left corner of the magnifier: the virtual screen's top-left corner,
// or its top-right one when the cursor comes near the former.
platform::Point magnifier_origin(platform::Point cursor, const platform::ScreenArea& virtual_screen, std::int32_t size);

// Client x in the bars to a channel value 0..255.
std::uint32_t bar_value(std::int32_t x);

}  // namespace yat::picker
