#pragma once
// Image files made in memory for the decoder's tests and the title-bar
// icons: PNG data (stb's writer), ICO containers and their bitmap entries.
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace yat::testkit {

inline std::string png_bytes(int w, int h, const std::vector<unsigned char>& rgba) {
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                           &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

inline void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// An ICO container over the given entries (width, height, bit depth, data).
struct IcoEntry {
    unsigned width, height, bits;
    std::string data;
};
inline std::string ico_bytes(const std::vector<IcoEntry>& entries) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(entries.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(entries.size());
    for (const auto& e : entries) {
        out += static_cast<char>(e.width & 0xFF);
        out += static_cast<char>(e.height & 0xFF);
        out += '\0';
        out += '\0';
        put16(out, 1);
        put16(out, e.bits);
        put32(out, static_cast<unsigned>(e.data.size()));
        put32(out, offset);
        offset += static_cast<unsigned>(e.data.size());
    }
    for (const auto& e : entries) out += e.data;
    return out;
}

// A 2x2 bitmap entry at 24 bits: colours bottom-up in BGR, rows padded to 4
// bytes, then the 1-bit mask (top-right pixel transparent).
inline std::string bitmap_2x2_24() {
    std::string d;
    put32(d, 40);
    put32(d, 2);
    put32(d, 4);  // doubled height
    put16(d, 1);
    put16(d, 24);
    for (int i = 0; i < 6; ++i) put32(d, 0);
    // bottom row: blue, white; top row: red, green
    d += std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);
    d += std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);
    // mask bottom-up: bottom row opaque, top row: second pixel transparent
    d += std::string("\x00\x00\x00\x00", 4);
    d += std::string("\x40\x00\x00\x00", 4);
    return d;
}

// A 1x1 bitmap entry at 32 bits with its own alpha.
inline std::string bitmap_1x1_32() {
    std::string d;
    put32(d, 40);
    put32(d, 1);
    put32(d, 2);
    put16(d, 1);
    put16(d, 32);
    for (int i = 0; i < 6; ++i) put32(d, 0);
    d += std::string("\x30\x20\x10\x80", 4);
    d += std::string("\x00\x00\x00\x00", 4);
    return d;
}

}  // namespace yat::testkit
