#pragma once
// The Windows path rules, as pure functions: drive letters, UNC, device and
// verbatim prefixes, '\' and '/' separators, names compared without ASCII
// case. One set for every program; on Linux the live rules are POSIX, and
// these serve a Windows build and the tests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yat::windows_path {

bool is_separator(char c);  // '\' or '/'

// A drive letter and its colon at the start ("C:", "c:x"), with or without a root.
bool has_drive_prefix(std::string_view path);

// Length of the prefix before the root: "C:" (2), "\\server\share",
// "\\?\C:", "\\?\UNC\server\share" ("UNC" in any case), "\\.\device"; 0 for none.
std::size_t prefix_length(std::string_view path);

// The names of a path split at either separator, empty ones and "." left
// out (".." stays); a prefix is not told apart here.
std::vector<std::string_view> components(std::string_view path);

// A drive letter with a root ("C:\", "c:/"), a UNC path with a server and a
// share ("\\server\share", "//server/share"), or a device or verbatim path
// ("\\.\X", "\\?\X"). "\\server" alone names no share: not absolute.
bool is_absolute(std::string_view path);

// The text after the last dot of the final component; nothing when there is
// none or the name is only a leading dot (".html"). A trailing separator
// leaves an empty final component.
std::optional<std::string> extension(std::string_view path);

// The final component (trailing separators ignored) has the extension exe,
// any case ("x.EXE"); ".exe" and ".." do not.
bool names_exe(std::string_view path);

// The folder three levels above an executable path: C:\A\B\C\x.exe gives
// C:\A, C:\A\B\x.exe the drive root C:\, C:\A\x.exe nothing.
std::optional<std::string> host_root(std::string_view exe_path);

}  // namespace yat::windows_path
