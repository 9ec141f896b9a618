#pragma once
// Compact JSON object writing for the service's replies: members go out in the
// order they are written, each after the "," that separates it from the last.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yat::down {

__extension__ typedef unsigned __int128 Uint128;

// Decimal digits of a 128-bit number (wall-clock milliseconds may exceed 64 bits).
void append_u128(std::string& out, Uint128 value);
// Shortest text that reads back as the same float, always with a fraction or
// an exponent (0.0, 0.25, 1.0); "null" when the value is not finite.
void append_f32(std::string& out, float value);

class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void text(std::string_view key, std::string_view value);
    void optional_text(std::string_view key, const std::optional<std::string>& value);
    void u64(std::string_view key, std::uint64_t value);
    void u128(std::string_view key, Uint128 value);
    void optional_u128(std::string_view key, const std::optional<Uint128>& value);
    void f32(std::string_view key, float value);
    void boolean(std::string_view key, bool value);
    // Writes the key and leaves the value to the caller (nested objects, arrays).
    std::string& member(std::string_view key);
    void finish() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace yat::down
