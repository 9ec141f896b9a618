/*
 * Converts and repairs text between UTF-8, UTF-16 and base64, and trims and lower-cases it. UTF-8
 * reading rests on one strict decoder, decode_at: validation, trimming and wide conversion reach
 * it through decode_utf8, while utf8_lossy calls it directly to learn how many bytes to replace.
 * Functions that need well-formed input run utf8_lossy first and then decode without failure
 * checks. utf8_lossy_bytewise stands apart with its own looser rule. The functions keep no state
 * between calls.
 */
#include "common/text.h"

#include <algorithm>

#ifndef YAT_NO_ICU
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

namespace yat {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The range ends at U+200A, so the zero-width space U+200B is not trimmed.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes at `pos`; on failure `bad` receives the length of the maximal
// invalid subpart (at least 1) so a broken sequence is replaced once.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t& used) {
    // The cast is needed because char may be signed; a byte such as 0xE4 would then be negative
    // and miss every range below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads without a bounds check, so callers must pass a position inside the text.
    unsigned char b0 = byte(pos);
    // At least one byte is always reported, which lets utf8_lossy move on after a bad lead byte.
    used = 1;
    if (b0 < 0x80) return b0;
    std::size_t len;
    char32_t cp;
    // These bounds apply to the second byte alone. Narrowing them refuses overlong forms after
    // 0xE0 and 0xF0, and values above U+10FFFF after 0xF4.
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (pos + i >= s.size()) return std::nullopt;
        unsigned char b = byte(pos + i);
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return std::nullopt;
        // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D. The count is
        // raised only after a byte is accepted, so E4 B8 followed by "b" fails with two bytes used
        // and "b" is read afresh.
        cp = (cp << 6) | (b & 0x3F);
        used = i + 1;
    }
    return cp;
}

}  // namespace

// The end of the text and a broken sequence both give nullopt, so loops compare the position with
// the size themselves.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return std::nullopt;
    std::size_t used = 0;
    auto c = decode_at(s, pos, used);
    if (c) pos += used;
    return c;
}

// Expects a code point up to U+10FFFF that is not a surrogate, and does not check; utf8_of_wide
// replaces lone surrogates before calling. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!decode_utf8(bytes, pos)) return false;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t used = 0;
        if (decode_at(s, pos, used)) {
            out.append(s.substr(pos, used));
        } else {
            out += "\xEF\xBF\xBD";
        }
        // Advances by the same count for good and bad input. ED A0 80 gives three replacements,
        // since A0 is refused after ED and then A0 and 80 each fail as lead bytes.
        pos += used;
    }
    return out;
}

std::string utf8_lossy_bytewise(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto continuation = [&](std::size_t at) {
        return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        bool valid_lead = true;
        if (lead < 0x80) {
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
        } else {
            valid_lead = false;
        }
        bool ok = valid_lead;
        // The check also fails past the end of the input, so a cut-off sequence is not copied.
        for (std::size_t k = 1; ok && k <= extra; ++k) ok = continuation(i + k);
        if (ok) {
            out.append(bytes.substr(i, extra + 1));
            i += extra + 1;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

// The result is a view into the caller's text and is valid only as long as that storage.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t p = begin;
        auto c = decode_utf8(text, p);
        if (!c || !is_white_space(*c)) break;
        begin = p;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes, the most a UTF-8 sequence can have,
        // and never past the trimmed start.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        std::size_t p = start;
        auto c = decode_utf8(text, p);
        // The decoded character must end exactly at the current end. For a space followed by a
        // stray 0x80, the step back lands on the space, which decodes one byte short, so both
        // bytes are kept.
        if (!c || p != end || !is_white_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes of multi-byte characters lie outside A to Z and pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Equal sizes are required first, which also keeps the index valid for both texts.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string unicode_lower(std::string_view text) {
    // ASCII maps to ASCII: most paths and names need no trip through ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(text);
#ifdef YAT_NO_ICU
    return unicode_lower_by_table(text);
#else
    std::string valid = utf8_lossy(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
    // The root locale keeps the result the same on every machine; a Turkish locale would map "I"
    // to a dotless i. Mapping the whole string at once gives ICU the neighbours it needs to choose
    // the final sigma.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
#endif
}

std::u16string to_wide_nul(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::u16string out;
    out.reserve(valid.size() + 1);
    std::size_t pos = 0;
    while (pos < valid.size()) {
        // Dereferenced without a check because the text was repaired above and the position is
        // still inside it.
        char32_t c = *decode_utf8(valid, pos);
        if (c >= 0x10000) {
            // Splits the value into two ten-bit halves: U+1F600 leaves 0xF600, whose top part 0x3D
            // gives D83D and low part 0x200 gives DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    // The terminator counts in the string's size, so "Progman" returns eight units.
    out += u'\0';
    return out;
}

std::string utf8_of_wide(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            // Taking the low half also advances the index, so the loop does not see it again as an
            // unpaired surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

namespace {
// The position of a character is its six-bit value; the arithmetic in base64_decode must stay in
// step with this order.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three: four bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        // Cuts 24 bits into four six-bit indexes, highest first: "foo" is 0x666F6F, giving 25, 38,
        // 61, 47 and so "Zm9v".
        for (int shift : {18, 12, 6, 0}) out += kBase64[(n >> shift) & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two leftover bytes sit at the top of the 24 bits with zeros below. "f" gives 25
        // and 32, so "Zg==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += rest == 2 ? kBase64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Unpadded text is refused here. Empty text passes and yields an empty string, which is
    // distinct from nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        unsigned n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // Padding counts only in the last group, in the fourth place, or in the third when the
            // fourth is padding too. Any other "=" falls through to the lookup and is refused, as
            // in "Zg=a" or "Z===".
            if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                ++pad;
                // Shifting in zeros keeps the real bits in their usual places, so the byte
                // extraction below works for padded groups too.
                n <<= 6;
                continue;
            }
            int v = value(c);
            if (v < 0 || pad) return std::nullopt;
            n = (n << 6) | static_cast<unsigned>(v);
        }
        // Each padding mark drops one output byte: "Zg==" gives n = 0x660000 with two marks, so
        // only 0x66, "f", is written.
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace yat
