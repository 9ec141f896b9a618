#pragma once
// How this system spells paths, for the portable code that keeps paths as
// UTF-8 text: a path's text and back (the native bytes on POSIX; UTF-16 on
// Windows, where std::filesystem reads narrow text in the ANSI code page),
// the path rules that text follows, and the environment read as UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yat::platform {

enum class PathRules { Posix, Windows };

// The rules this system's paths follow ('\' separators and drives on Windows).
PathRules native_path_rules();

// The path's text: its native bytes on POSIX, UTF-8 where native paths are
// UTF-16 (an unpaired surrogate, which the file system allows, becomes U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 text names, the reverse of path_text (invalid UTF-8
// becomes U+FFFD where paths are UTF-16).
std::filesystem::path path_of_text(std::string_view utf8);

// A variable of the process environment; nothing when unset. Read wide on
// Windows: getenv gives the ANSI code page, and a Chinese user name would
// not survive it.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace yat::platform
