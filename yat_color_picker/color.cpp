/*
 * Packs and unpacks colour channels, writes a colour as the six box texts and reads such texts
 * back. parse_value_box picks the reader for a box; the readers trim blanks and return nothing on
 * bad input, leaving the caller's colour as it was. Decimal forms share parse_decimal, which
 * enforces the upper limit. cut_box_text stands apart and limits text by UTF-16 units.
 */
#include "yat_color_picker/color.h"

#include <cstdio>
#include <vector>

#include "common/text.h"

namespace yat::picker {
namespace {

// Optional "+", then one or more ASCII digits, as an unsigned number no
// larger than `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : text) {
        if (!is_ascii_digit(ch)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        // Checking after each digit also prevents overflow: `value` is at most `max` before the
        // next step, and even 4294967295 * 10 + 9 fits in 64 bits. Leading zeros are accepted, so
        // "007" is 7.
        if (value > max) return std::nullopt;
    }
    return value;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

std::uint32_t channel_of(Color c, int channel) { return (c >> (8 * channel)) & 0xFF; }

Color with_channel(Color c, int channel, std::uint32_t value) {
    const int shift = 8 * channel;
    // Clears the channel's byte, then puts the new one in. For 0x00FF8040, channel 1 and value
    // 0x10, the shift is 8 and the result is 0x00FF1040.
    return (c & ~(Color{0xFF} << shift)) | ((value & 0xFF) << shift);
}

std::string hex_digits(Color c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", red_of(c), green_of(c), blue_of(c));
    return buf;
}

std::string hex_text(Color c) { return "#" + hex_digits(c); }

std::array<std::string, kBoxCount> value_box_texts(Color c) {
    const auto r = std::to_string(red_of(c)), g = std::to_string(green_of(c)), b = std::to_string(blue_of(c));
    // The integer has red in the lowest byte, unlike the hex text: red 1, green 2, blue 3 gives
    // "#010203" but 1 + 512 + 196608 = 197121.
    return {hex_text(c), r, g, b, "(" + r + "," + g + "," + b + ")",
            std::to_string(red_of(c) + 256 * green_of(c) + 65536 * blue_of(c))};
}

std::optional<Color> parse_hex_color(std::string_view text) {
    // The prefixes go in a fixed order, "#" before "0x", and only a lower-case x counts:
    // "#0x102030" reads, "0x#102030" does not.
    text = trim_white_space(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
    if (text.size() != 6) return std::nullopt;
    // A "+" counts towards the six characters, so "+12345" is read as 0x012345: red 0x01, green
    // 0x23, blue 0x45.
    std::size_t start = text.front() == '+' ? 1 : 0;
    std::uint32_t v = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        int d = hex_value(text[i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // rgb() keeps only the low byte of each argument, so the shifted values need no masks: for
    // 0x12AB34, v >> 8 is 0x12AB and green becomes 0xAB.
    return rgb(v >> 16, v >> 8, v);
}

std::optional<std::uint32_t> parse_channel(std::string_view text) {
    auto v = parse_decimal(trim_white_space(text), 255);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<Color> parse_rgb_triple(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && text.front() == '(') text.remove_prefix(1);
    while (!text.empty() && text.back() == ')') text.remove_suffix(1);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        // Empty pieces are kept, so "1,,3" has three parts and fails on the middle one, while
        // "1,2,3," has four and fails the count.
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    std::uint32_t values[3];
    for (int i = 0; i < 3; ++i) {
        auto v = parse_channel(parts[static_cast<std::size_t>(i)]);
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    return rgb(values[0], values[1], values[2]);
}

std::optional<Color> parse_integer_color(std::string_view text) {
    auto v = parse_decimal(trim_white_space(text), 0xFFFFFFFFull);
    if (!v) return std::nullopt;
    // Higher bits are dropped instead of refused: 16777216 gives 0, which is black, and 255 gives
    // pure red.
    return static_cast<Color>(*v & 0xFFFFFF);
}

std::optional<Color> parse_value_box(int id, std::string_view text, Color current) {
    switch (id) {
        case 100:
            return parse_hex_color(text);
        case 101:
        case 102:
        case 103: {
            auto v = parse_channel(text);
            if (!v) return std::nullopt;
            // Boxes 101, 102 and 103 map to channels 0, 1 and 2; the other two channels keep their
            // values from `current`.
            return with_channel(current, id - 101, *v);
        }
        case 104:
            return parse_rgb_triple(text);
        case 105:
            return parse_integer_color(text);
        default:
            return std::nullopt;
    }
}

std::string cut_box_text(std::string_view utf8) {
    std::string out;
    std::size_t units = 0, pos = 0;
    while (pos < utf8.size()) {
        std::size_t at = pos;
        auto c = decode_utf8(utf8, pos);
        if (!c) {
            c = 0xFFFD;
            // A failed decode moves on exactly one byte from where it began, so the loop always
            // advances and a bad byte becomes one U+FFFD.
            pos = at + 1;
        }
        std::size_t need = *c > 0xFFFF ? 2 : 1;
        // With 61 units used, a character above U+FFFF needs 63 in total, so U+FFFD takes the last
        // unit. With 62 used, nothing more is added.
        if (units + need > kBoxTextUnits) {
            // Only the high half of a pair fits: it stands alone.
            if (units < kBoxTextUnits) append_utf8(out, 0xFFFD);
            break;
        }
        units += need;
        append_utf8(out, *c);
    }
    return out;
}

}  // namespace yat::picker
