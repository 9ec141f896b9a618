#pragma once
// Windows profile files (.ini) read as GetPrivateProfileStringA reads them:
// section and key names compared without ASCII case, blanks around names
// and values dropped, one pair of matching quotes around a value removed,
// the value cut to the caller's buffer, bytes in the system's ANSI code
// page. The Win32 backend calls the reader itself; elsewhere the same rules
// are applied to the file's bytes. Also the conversions between that code
// page and UTF-8 (MultiByteToWideChar / WideCharToMultiByte on Win32).
#include <cstddef>
#include <string>
#include <string_view>

namespace yat::platform {

// The first `key` of the first `section` of the profile file `file`, cut to
// `buffer_chars` - 1 bytes; `default_value` when the file, the section or
// the key is missing. Bytes come back as they are in the file.
std::string read_profile_string(const std::string& file, std::string_view section, std::string_view key,
                                std::string_view default_value, std::size_t buffer_chars);

// The reader's rules over a file's bytes.
std::string profile_string_in(std::string_view file_bytes, std::string_view section, std::string_view key,
                              std::string_view default_value, std::size_t buffer_chars);

// The name of the system's ANSI code page: "UTF-8" on Linux, "windows-936"
// on a Chinese Windows.
std::string ansi_code_page();

// Text in the named code page ("UTF-8", "windows-1252", "GBK", ...) to UTF-8
// and back. Bytes the code page cannot map become substitutes, never an
// error; an unknown code page keeps the bytes.
std::string ansi_to_utf8(std::string_view bytes, const std::string& code_page);
std::string utf8_to_ansi(std::string_view text, const std::string& code_page);

}  // namespace yat::platform
