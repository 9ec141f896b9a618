#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace yat::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first '\n': two texts from one input (the second
// empty when there is no line feed).
inline std::pair<std::string_view, std::string_view> split_once(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {text, {}};
    return {text.substr(0, nl), text.substr(nl + 1)};
}

// A property the parsers promise; a broken one is a finding like a crash.
inline void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace yat::fuzz
