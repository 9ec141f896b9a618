// Lower-casing by the table generated from ICU at build time, for builds
// without ICU; it gives what ICU's root-locale lower-casing gives.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace yat {
namespace {

struct LowerMapping {
    char32_t code;
    const char* utf8;
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "unicode_lower_table.inc"

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c, [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

bool cased(char32_t c) { return in_ranges(kCased, c); }
bool case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

// Capital sigma ends a word when a cased letter comes before it and none
// after it, case-ignorable characters skipped on both sides.
bool final_sigma(const std::vector<char32_t>& text, std::size_t at) {
    bool before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (case_ignorable(text[i])) continue;
        before = cased(text[i]);
        break;
    }
    if (!before) return false;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (case_ignorable(text[i])) continue;
        return !cased(text[i]);
    }
    return true;
}

}  // namespace

std::string unicode_lower_by_table(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::vector<char32_t> codes;
    for (std::size_t pos = 0; pos < valid.size();) codes.push_back(*decode_utf8(valid, pos));
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        if (c == U'\u03A3' && final_sigma(codes, i)) {
            append_utf8(out, U'\u03C2');
            continue;
        }
        auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), c,
                                   [](const LowerMapping& m, char32_t v) { return m.code < v; });
        if (it != std::end(kLowerMappings) && it->code == c) {
            out += it->utf8;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace yat
