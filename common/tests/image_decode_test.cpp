// PNG data and ICO containers, told apart by their content.
#include "common/image_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/image_files.h"

namespace yat {
namespace {

using testkit::bitmap_1x1_32;
using testkit::bitmap_2x2_24;
using testkit::ico_bytes;
using testkit::png_bytes;

TEST(ImageDecode, DecodesPngAndIcoEntriesByContent) {
    const std::vector<unsigned char> px = {1, 2, 3, 4, 5, 6, 7, 8};
    auto png = decode_png_or_ico(png_bytes(2, 1, px));
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->rgba, px);

    // The largest entry wins; here it holds PNG data.
    auto ico_png = decode_png_or_ico(ico_bytes({{1, 1, 32, bitmap_1x1_32()}, {2, 1, 32, png_bytes(2, 1, px)}}));
    ASSERT_TRUE(ico_png.ok()) << ico_png.error();
    EXPECT_EQ(ico_png->rgba, px);

    auto ico24 = decode_png_or_ico(ico_bytes({{2, 2, 24, bitmap_2x2_24()}}));
    ASSERT_TRUE(ico24.ok()) << ico24.error();
    const std::vector<unsigned char> expect24 = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(ico24->rgba, expect24);

    auto ico32 = decode_png_or_ico(ico_bytes({{1, 1, 32, bitmap_1x1_32()}}));
    ASSERT_TRUE(ico32.ok()) << ico32.error();
    EXPECT_EQ(ico32->rgba, (std::vector<unsigned char>{0x10, 0x20, 0x30, 0x80}));
}

// An empty data chunk before the image data holds nothing: the same picture,
// alone and inside an icon (the decoder must not copy it into a buffer it has
// not made yet).
TEST(ImageDecode, EmptyDataChunkBeforeTheData) {
    const std::vector<unsigned char> px{10, 20, 30, 255, 40, 50, 60, 128};
    std::string png = png_bytes(2, 1, px);
    const std::size_t after_header = 8 + 12 + 13;
    ASSERT_EQ(png.substr(after_header + 4, 4), "IDAT");
    const std::string empty_chunk("\0\0\0\0IDAT\x35\xaf\x06\x1e", 12);
    png.insert(after_header, empty_chunk);
    png.insert(after_header, empty_chunk);
    for (const std::string& bytes : {png, ico_bytes({{2, 1, 32, png}})}) {
        auto image = decode_png_or_ico(bytes);
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->rgba, px);
    }
    // The only data chunk empty, and its check value cut short at the end.
    std::string cut = png_bytes(2, 1, px).substr(0, after_header) + empty_chunk.substr(0, 11);
    EXPECT_FALSE(decode_png_or_ico(cut).ok());
}

// A data chunk that states far more bytes than the file holds is refused
// before anything is allocated for it.
TEST(ImageDecode, DataChunkLongerThanTheFile) {
    std::string png = png_bytes(2, 1, {10, 20, 30, 255, 40, 50, 60, 128});
    const std::size_t data_chunk = 8 + 12 + 13;
    ASSERT_EQ(png.substr(data_chunk + 4, 4), "IDAT");
    png.replace(data_chunk, 4, std::string("\x7f\xff\xff\xf0", 4));
    for (const std::string& bytes : {png, ico_bytes({{2, 1, 32, png}})}) {
        auto image = decode_png_or_ico(bytes);
        ASSERT_FALSE(image.ok());
        EXPECT_EQ(image.error(), "PNG: data chunk runs past the end of the file");
    }
}

TEST(ImageDecode, RefusesWhatIsNotAnIcon) {
    std::string truncated_entry = ico_bytes({{2, 2, 24, bitmap_2x2_24()}});
    truncated_entry.resize(truncated_entry.size() - 12);
    for (const std::string& bad : {std::string(), std::string("GIF89a...."), std::string("\x89PNG\r\n\x1a\nxx", 10),
                                   ico_bytes({}), truncated_entry})
        EXPECT_FALSE(decode_png_or_ico(bad).ok());
}

// A side above the limit is refused before its pixels are made.
TEST(ImageDecode, SidesAboveTheLimit) {
    const std::vector<unsigned char> px(3 * 1 * 4, 7);
    EXPECT_TRUE(decode_png_or_ico(png_bytes(3, 1, px), 3).ok());
    auto wide = decode_png_or_ico(png_bytes(3, 1, px), 2);
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error(), kPngTooLarge);
}

}  // namespace
}  // namespace yat
