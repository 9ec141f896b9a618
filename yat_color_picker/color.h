#pragma once
// Colours as 32-bit COLORREF values (red in bits 0-7, green 8-15, blue 16-23)
// and their text forms: the hex form, the channels, "(r,g,b)" and the
// integer, both written and read back from what the user types.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yat::picker {

using Color = std::uint32_t;

constexpr Color rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr std::uint32_t red_of(Color c) { return c & 0xFF; }
constexpr std::uint32_t green_of(Color c) { return (c >> 8) & 0xFF; }
constexpr std::uint32_t blue_of(Color c) { return (c >> 16) & 0xFF; }
// Channel 0 red, 1 green, 2 blue.
std::uint32_t channel_of(Color c, int channel);
Color with_channel(Color c, int channel, std::uint32_t value);

// "RRGGBB" in uppercase, red first.
std::string hex_digits(Color c);
// "#RRGGBB" in uppercase.
std::string hex_text(Color c);

// The value boxes, by control identifier 100..105.
inline constexpr int kFirstBox = 100;
inline constexpr int kBoxCount = 6;
// The six box texts for `c`: hex, red, green, blue, "(r,g,b)", the integer.
std::array<std::string, kBoxCount> value_box_texts(Color c);

// A hex colour text: blanks around, any leading "#", then any leading "0x",
// then exactly six hex digits (or "+" and five); RRGGBB, red first.
std::optional<Color> parse_hex_color(std::string_view text);
// A channel value 0..255: optional "+", digits only (blanks around allowed).
std::optional<std::uint32_t> parse_channel(std::string_view text);
// "(r,g,b)" with any number of leading "(" and trailing ")".
std::optional<Color> parse_rgb_triple(std::string_view text);
// A decimal number 0..4294967295 whose low 24 bits are the colour.
std::optional<Color> parse_integer_color(std::string_view text);

// What the text typed into box `id` makes of `current`; nothing when the
// text does not read for that box.
std::optional<Color> parse_value_box(int id, std::string_view text, Color current);

// Box text as the control hands it over: at most this many UTF-16 units.
inline constexpr std::size_t kBoxTextUnits = 62;
// The first kBoxTextUnits UTF-16 units of a UTF-8 text; a cut in the middle
// of a surrogate pair leaves U+FFFD for the lone half.
std::string cut_box_text(std::string_view utf8);

}  // namespace yat::picker
