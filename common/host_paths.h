#pragma once
// The host root folder (three levels above the running executable) and the
// path tokens that configured paths may hold: `$AppPath` for the host root,
// and the environment tokens of the task runner ($APPDATA, $TEMP, ...).
// The live rules are the system's: POSIX here, windows_path::host_root's in
// a Windows build. What follows them asks the platform (native_paths.h) and
// is built into each OS backend (live_host_paths.cpp); the rules themselves
// are the core's.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native_paths.h"

namespace yat {

inline constexpr std::string_view kAppPathToken = "$AppPath";

// /a/b/c/x gives /a, /a/b/x gives /, /a/x (or a relative path) nothing.
std::optional<std::string> posix_host_root(std::string_view exe_path);
// The final component has the extension exe, any case; '\' is an ordinary character.
bool posix_names_exe(std::string_view path);

// The host root by the live rules of this build (the Windows rules in a
// Windows build, POSIX here), from an executable path as text, and the
// separator those rules join paths with.
std::optional<std::string> live_host_root(std::string_view exe_path);
char live_separator();

// The host root of an executable's path by the live rules, as a path (the
// bytes of a POSIX path kept); nothing when the path lies too close to the
// root. Each program decides what stands in for a missing one.
std::optional<std::filesystem::path> host_root_of(const std::filesystem::path& exe_path);

// The host root of the running program, given its executable's path as the
// system reports it (platform::executable_path()); nothing without a path or
// a host root. Bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> host_root_folder(const std::optional<std::filesystem::path>& exe_path);

// Every `$AppPath` (case-sensitive) replaced by `root`, left to right.
std::string expand_app_path(std::string_view text, std::string_view root);

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces the known tokens in table order ($AppPath by `host_root`, the
// others by set, valid-UTF-8 environment values); unknown ones stay. A value
// put in by an earlier token is open to the later ones.
std::string expand_path_variables(std::string_view text, std::string_view host_root, const EnvLookup& env);
// The first '$' followed by a letter or '_', with its run of letters, digits
// and '_' ("$Foo" in "C:\$Foo-1\x.exe"); nothing when there is none.
std::optional<std::string> find_path_variable(std::string_view text);

// The process environment as an EnvLookup (values as UTF-8 in Windows
// builds, read through the wide environment).
EnvLookup process_environment();

// The path's text as the portable code keeps paths, and the path that
// UTF-8 text names (the platform's own spelling: platform/native_paths.h).
using platform::path_of_text;
using platform::path_text;

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_into_string(const std::filesystem::path& path);

}  // namespace yat
