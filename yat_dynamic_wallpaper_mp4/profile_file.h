#pragma once
// Reading a value the way the Windows profile reader does
// (GetPrivateProfileStringA): section and key names compared without ASCII
// case, blanks around names and values dropped, one pair of matching quotes
// around a value removed, the value cut to the buffer, and bytes in the
// system's ANSI code page.
#include <cstddef>
#include <string>
#include <string_view>

namespace yat::mp4 {

// The first `key` of the first `section` in `file_bytes`, cut to
// `buffer_chars` - 1 bytes; `default_value` when either is missing.
// Bytes come back as they are in the file (still in its code page).
std::string read_profile_string(std::string_view file_bytes, std::string_view section, std::string_view key,
                                std::string_view default_value, std::size_t buffer_chars);

// Text in the named code page ("UTF-8", "windows-1252", "GBK", ...) to UTF-8
// and back. Bytes the code page cannot map become substitutes, never an error.
std::string ansi_to_utf8(std::string_view bytes, const std::string& code_page);
std::string utf8_to_ansi(std::string_view text, const std::string& code_page);

}  // namespace yat::mp4
