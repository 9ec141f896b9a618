/*
 * Holds the history's shift and the arithmetic behind window sizes, magnifier placement and bar
 * positions. Apart from History::push these are pure functions. Settings are first brought into
 * range by configured_size, positions are then computed in 64 bits, and clamp_i32 narrows them at
 * the end.
 */
#include "yat_color_picker/picker_state.h"

#include <algorithm>
#include <limits>

namespace yat::picker {

void History::push(Color c) {
    // Copies from the back because the ranges overlap; the ninth colour drops out.
    std::copy_backward(colors.begin(), colors.end() - 1, colors.end());
    colors[0] = c;
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {
std::int32_t configured_size(std::int32_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, kMaxConfiguredSize)); }
}  // namespace

std::int32_t window_width(const Config& c) { return configured_size(c.window_width); }

MagnifierGeometry magnifier_geometry(const Config& c) {
    MagnifierGeometry g;
    g.size = configured_size(c.magnifier_size);
    // Zero and negative zooms also become 4, so the division below is never by zero.
    g.zoom = c.magnifier_zoom < 5 ? 4 : configured_size(c.magnifier_zoom);
    g.source = g.size / g.zoom;
    // Size 100 at zoom 30 would show 3 pixels; it is raised to 5.
    if (g.source < 6) g.source = 5;
    return g;
}

platform::Point main_window_origin(const platform::ScreenArea& primary, std::int32_t width) {
    return {clamp_i32((std::int64_t{primary.width} - width) / 2), clamp_i32((std::int64_t{primary.height} - kMainHeight) / 2)};
}

platform::Point magnifier_origin(platform::Point cursor, const platform::ScreenArea& vs, std::int32_t size) {
    // The magnifier's side plus its 12-pixel margin on both sides: 516 for size 492.
    const std::int64_t near = std::int64_t{size} + 24;
    const bool near_left_corner = std::int64_t{cursor.x} - vs.x < near && std::int64_t{cursor.y} - vs.y < near;
    const std::int64_t x = near_left_corner ? std::int64_t{vs.x} + vs.width - size - 12 : std::int64_t{vs.x} + 12;
    return {clamp_i32(x), clamp_i32(std::int64_t{vs.y} + 12)};
}

std::uint32_t bar_value(std::int32_t x) {
    // Position 94 gives 0, 149 gives 127 and 204 gives 255, rounding down.
    return static_cast<std::uint32_t>((std::clamp(x, 94, 204) - 94) * 255 / 110);
}

}  // namespace yat::picker
