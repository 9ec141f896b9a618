#pragma once
// Text helpers shared by the programs: Unicode White_Space trimming, UTF-8
// checks and repair, ASCII and Unicode case handling.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yat {

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space characters. Invalid UTF-8 stops the
// trimming at that point (it is not White_Space).
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Decodes one UTF-8 sequence at `pos`; on success advances `pos` past it.
// On failure `pos` is left unchanged and nullopt is returned.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Valid UTF-8 stays as it is; each maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The download service's rule for texts from its BitTorrent engine: copies
// sequences judged by lead-byte range and continuation bytes only (overlong
// forms and encoded surrogates pass) and turns every other byte into "?".
std::string utf8_lossy_bytewise(std::string_view bytes);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_hex_digit(char c);

// UTF-16 with one terminating NUL unit, as the system's wide-text calls take
// names (invalid UTF-8 becomes U+FFFD first).
std::u16string to_wide_nul(std::string_view text);
// UTF-16 back to UTF-8; an unpaired surrogate (file systems allow them in
// names) becomes U+FFFD.
std::string utf8_of_wide(std::u16string_view wide);

// Unicode default lower-case mapping (locale independent). Invalid UTF-8 is
// repaired with U+FFFD first.
std::string unicode_lower(std::string_view text);
// The same mapping from the table generated from ICU at build time
// (tools/unicode_lower_table.cpp): what builds without ICU use.
std::string unicode_lower_by_table(std::string_view text);

// Standard base64 with padding (RFC 4648); decoding refuses any other
// character, white space included.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace yat
