#include "common/image_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace yat {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The PNG as the decoder may be given it: without its empty IDAT chunks, or
// nothing when it has none to drop. The decoder allocates its data buffer on
// the first IDAT with data and copies every IDAT into it: an empty one before
// that is a copy into a null buffer; empty chunks carry no image data, so the
// picture stays the same. And it grows that buffer to the size an IDAT states
// before it reads, so one stating more bytes than the file holds (a few bytes
// asking for gigabytes) is refused here.
Result<std::optional<std::string>> prepared_for_decoder(std::string_view png) {
    std::optional<std::string> out;
    std::size_t at = kPngSignature.size();
    while (at + 8 <= png.size()) {
        const std::uint32_t length = be32(png, at);
        const bool data = png.substr(at + 4, 4) == "IDAT";
        if (length > png.size() - at - 8) {
            if (data) return make_error("PNG: data chunk runs past the end of the file");
            break;
        }
        // The last chunk may lack (some of) its check value.
        const std::size_t next = std::min(at + 8 + length + 4, png.size());
        if (length == 0 && data) {
            if (!out) out.emplace(png.substr(0, at));
        } else if (out) {
            out->append(png.substr(at, next - at));
        }
        at = next;
    }
    if (out) out->append(png.substr(at));
    return out;
}

Result<RgbaImage> decode_png(std::string_view bytes, std::uint32_t max_side) {
    const auto prepared = prepared_for_decoder(bytes);
    if (!prepared) return make_error(prepared.error());
    if (*prepared) bytes = **prepared;
    int w = 0, h = 0, channels = 0;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return make_error("PNG data too large");
    // The size stated in the header decides before the decoder allocates for
    // it: a small file can claim gigabytes of pixels.
    if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR" && (be32(bytes, 16) > max_side || be32(bytes, 20) > max_side)) {
        return make_error(std::string(kPngTooLarge));
    }
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return make_error(std::string("PNG: ") + stbi_failure_reason());
    RgbaImage icon;
    icon.width = static_cast<std::uint32_t>(w);
    icon.height = static_cast<std::uint32_t>(h);
    icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(pixels);
    if (icon.width > max_side || icon.height > max_side) return make_error(std::string(kPngTooLarge));
    return icon;
}

// A bitmap entry of an icon: header, optional palette, colour rows and the
// 1-bit transparency mask, both bottom-up and padded to 4 bytes per row.
Result<RgbaImage> decode_icon_bitmap(std::string_view dib, std::uint32_t max_side) {
    if (dib.size() < 40) return make_error("ICO bitmap header truncated");
    const std::uint32_t header_size = le32(dib, 0);
    const auto width_signed = static_cast<std::int32_t>(le32(dib, 4));
    const auto height_signed = static_cast<std::int32_t>(le32(dib, 8));
    const std::uint16_t bits = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16);
    std::uint32_t colors_used = le32(dib, 32);
    if (header_size < 40 || header_size > dib.size()) return make_error("ICO bitmap header invalid");
    if (width_signed <= 0 || height_signed == 0) return make_error("ICO bitmap size invalid");
    const auto width = static_cast<std::uint32_t>(width_signed);
    // The stored height covers the colour rows and the mask.
    const std::uint32_t height = static_cast<std::uint32_t>(height_signed < 0 ? -(std::int64_t)height_signed : height_signed) / 2;
    if (height == 0 || width > max_side || height > max_side) return make_error("ICO bitmap size invalid");
    if (compression != 0 && !(compression == 3 && bits == 32)) return make_error("ICO bitmap compression not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return make_error("ICO bitmap bit depth not supported");

    std::size_t at = header_size;
    std::uint32_t palette_size = 0;
    if (bits <= 8) {
        palette_size = colors_used ? colors_used : (1u << bits);
        if (palette_size > (1u << bits)) palette_size = 1u << bits;
    }
    const std::size_t palette_at = at;
    at += static_cast<std::size_t>(palette_size) * 4;
    const std::size_t row_bytes = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    const std::size_t mask_row_bytes = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t pixels_at = at;
    const std::size_t mask_at = pixels_at + row_bytes * height;
    if (mask_at > dib.size()) return make_error("ICO bitmap data truncated");
    const bool has_mask = mask_at + mask_row_bytes * height <= dib.size();

    RgbaImage icon;
    icon.width = width;
    icon.height = height;
    icon.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = pixels_at + static_cast<std::size_t>(height - 1 - y) * row_bytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned char* out = &icon.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            unsigned char b = 0, g = 0, r = 0, a = 255;
            if (bits == 32 || bits == 24) {
                const std::size_t p = row + static_cast<std::size_t>(x) * (bits / 8);
                b = static_cast<unsigned char>(dib[p]);
                g = static_cast<unsigned char>(dib[p + 1]);
                r = static_cast<unsigned char>(dib[p + 2]);
                if (bits == 32) {
                    a = static_cast<unsigned char>(dib[p + 3]);
                    any_alpha = any_alpha || a != 0;
                }
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const auto byte = static_cast<unsigned char>(dib[row + bit / 8]);
                const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
                const unsigned index = (byte >> shift) & ((1u << bits) - 1);
                if (index < palette_size) {
                    const std::size_t p = palette_at + static_cast<std::size_t>(index) * 4;
                    b = static_cast<unsigned char>(dib[p]);
                    g = static_cast<unsigned char>(dib[p + 1]);
                    r = static_cast<unsigned char>(dib[p + 2]);
                }
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }
    // Without a usable alpha channel the mask says which pixels are transparent.
    if ((bits != 32 || !any_alpha) && has_mask) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t row = mask_at + static_cast<std::size_t>(height - 1 - y) * mask_row_bytes;
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool transparent = (static_cast<unsigned char>(dib[row + x / 8]) >> (7 - x % 8)) & 1;
                icon.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return icon;
}

// The container: a directory of entries; the largest (then deepest) is used.
Result<RgbaImage> decode_ico(std::string_view bytes, std::uint32_t max_side) {
    const std::uint16_t count = le16(bytes, 4);
    if (count == 0) return make_error("ICO file holds no image");
    if (bytes.size() < 6 + static_cast<std::size_t>(count) * 16) return make_error("ICO directory truncated");
    std::size_t best = 0;
    std::uint64_t best_area = 0;
    std::uint16_t best_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + i * 16;
        const std::uint32_t w = static_cast<unsigned char>(bytes[e]) ? static_cast<unsigned char>(bytes[e]) : 256;
        const std::uint32_t h = static_cast<unsigned char>(bytes[e + 1]) ? static_cast<unsigned char>(bytes[e + 1]) : 256;
        const std::uint16_t bits = le16(bytes, e + 6);
        const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
        if (i == 0 || area > best_area || (area == best_area && bits > best_bits)) {
            best = e;
            best_area = area;
            best_bits = bits;
        }
    }
    const std::uint32_t size = le32(bytes, best + 8);
    const std::uint32_t offset = le32(bytes, best + 12);
    if (offset > bytes.size() || size > bytes.size() - offset) return make_error("ICO image data out of bounds");
    const std::string_view data = bytes.substr(offset, size);
    if (data.substr(0, kPngSignature.size()) == kPngSignature) return decode_png(data, max_side);
    return decode_icon_bitmap(data, max_side);
}

}  // namespace

Result<RgbaImage> decode_png_or_ico(std::string_view bytes, std::uint32_t max_side) {
    if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return decode_png(bytes, max_side);
    // ICONDIR: reserved 0, type 1 (icon), entry count.
    if (bytes.size() >= 6 && le16(bytes, 0) == 0 && le16(bytes, 2) == 1) return decode_ico(bytes, max_side);
    return make_error(bytes.empty() ? "empty image data" : "image format not recognised (PNG or ICO expected)");
}

}  // namespace yat
