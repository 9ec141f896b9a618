/*
 * Pins down the value boxes in both directions: the six texts made from a colour, and the colour
 * read back from typed text. A table feeds parse_value_box one text per row with kStart as the
 * active colour, where no result means the input is ignored. The last test covers cut_box_text,
 * which shortens a text before it is parsed.
 */
#include "yat_color_picker/color.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace yat::picker {
namespace {

// Three different channel values, 138, 195 and 70, so that a swapped channel shows up.
constexpr Color kStart = rgb(0x8A, 0xC3, 0x46);

TEST(ValueBoxes, TextsOfAColour) {
    const auto t = value_box_texts(kStart);
    EXPECT_EQ(t[0], "#8AC346");
    EXPECT_EQ(t[1], "138");
    EXPECT_EQ(t[2], "195");
    EXPECT_EQ(t[3], "70");
    EXPECT_EQ(t[4], "(138,195,70)");
    // Red is the lowest byte of the number: 70 * 65536 + 195 * 256 + 138 = 4637578.
    EXPECT_EQ(t[5], "4637578");
    EXPECT_EQ(value_box_texts(0)[4], "(0,0,0)");
    // Hex digits are padded to two per channel, while the decimal texts above are not.
    EXPECT_EQ(value_box_texts(rgb(0x0A, 0x0B, 0x0C))[0], "#0A0B0C");
}

// Box 100 takes hex, 101 to 103 one channel each, 104 the triple and 105 the decimal number.
struct TypedCase {
    int box;
    std::string text;
    std::optional<Color> expected;  // nothing: ignored
};

TEST(ValueBoxes, TypedTextsTable) {
    // Some rows fix less obvious rules. "#+8AC34" has six characters after the "#", and its first
    // pair "+8" reads as 8; "#8A+346" has seven and fails. "#" may precede "0x" but not follow it.
    // In box 105 only the low 24 bits count, so 16777216 gives 0, while 4294967296 no longer fits
    // 32 bits and is ignored.
    const TypedCase cases[] = {
        {100, "#8ac346", kStart},
        {100, "8AC346", kStart},
        {100, "##8AC346", kStart},
        {100, "0x8AC346", kStart},
        {100, "#0x8AC346", kStart},
        {100, "0x0x8AC346", kStart},
        {100, "0X8AC346", std::nullopt},
        {100, "#8AC34", std::nullopt},
        {100, "#8AC3467", std::nullopt},
        {100, "#+8AC34", rgb(0x08, 0xAC, 0x34)},
        {100, "  #8AC346\t", kStart},
        {100, "\u3000#8AC346\u3000", kStart},
        {100, "#8AC3G6", std::nullopt},
        {100, "#8A+346", std::nullopt},
        {100, "0x#8AC346", std::nullopt},
        {101, "007", with_channel(kStart, 0, 7)},
        {101, "+12", with_channel(kStart, 0, 12)},
        {101, " 12 ", with_channel(kStart, 0, 12)},
        {102, "0", with_channel(kStart, 1, 0)},
        {103, "255", with_channel(kStart, 2, 255)},
        {101, "256", std::nullopt},
        {101, "-1", std::nullopt},
        {101, "1 2", std::nullopt},
        {101, "", std::nullopt},
        {101, "+", std::nullopt},
        {101, "00000000000000000000007", with_channel(kStart, 0, 7)},
        {104, "(1, 2, 3)", rgb(1, 2, 3)},
        {104, "1,2,3", rgb(1, 2, 3)},
        {104, "((1,2,3))", rgb(1, 2, 3)},
        {104, "(1,2,3,)", std::nullopt},
        {104, "(1,2)", std::nullopt},
        {104, "(1,2,300)", std::nullopt},
        {104, "(1,,3)", std::nullopt},
        {105, "16777215", rgb(255, 255, 255)},
        {105, "16777216", 0},
        {105, "+255", rgb(255, 0, 0)},
        {105, "4294967295", rgb(255, 255, 255)},
        {105, "4294967296", std::nullopt},
        {105, "99999999999999999999999", std::nullopt},
        {105, "-1", std::nullopt},
    };
    for (const auto& c : cases) {
        // The message names box and text, since all rows share this one check.
        EXPECT_EQ(parse_value_box(c.box, c.text, kStart), c.expected) << "box " << c.box << " text [" << c.text << "]";
    }
}

TEST(ValueBoxes, LongTextsAreReadUpToTheirSixtySecondUnit) {
    // A valid value followed by many blanks still reads.
    const std::string padded = "#8AC346" + std::string(100, ' ');
    // 7 characters and 100 blanks make 107 units, of which 62 remain.
    EXPECT_EQ(cut_box_text(padded).size(), 62u);
    // Black is passed as the active colour, so kStart can only come from the text itself.
    EXPECT_EQ(parse_value_box(100, cut_box_text(padded), 0), kStart);
    // Blanks first push the value past the cut.
    EXPECT_EQ(parse_value_box(100, cut_box_text(std::string(60, ' ') + "#8AC346"), 0), std::nullopt);
    // A character outside the BMP counts two units; a pair cut in half leaves U+FFFD.
    const std::string emoji = "\U0001F600";
    // 61 letters and a two-unit character make 63 units, so the cut falls inside the pair.
    std::string text = std::string(61, 'a') + emoji;
    EXPECT_EQ(cut_box_text(text), std::string(61, 'a') + "\uFFFD");
    // With 60 letters the pair ends exactly at unit 62 and stays whole.
    EXPECT_EQ(cut_box_text(std::string(60, 'a') + emoji), std::string(60, 'a') + emoji);
}

}  // namespace
}  // namespace yat::picker
