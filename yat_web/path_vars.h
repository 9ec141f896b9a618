#pragma once
// Program paths that pages name: the host root folder behind $AppPath, the
// environment tokens, and the checks that turn the page's text into the
// canonical path of an existing .exe file.
//
// The Windows rules (drive letters, UNC and device paths, '\' separators) are
// pure functions here so that a Windows build can use them as they are; on
// this platform the live rules are POSIX: "/"-absolute, '/' separators, and
// the canonical form is the real path.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yat::web {

// Refusal texts; each becomes the "message" of the error "invalid_exe_path".
inline constexpr std::string_view kNoAppPath = "无法确定 $AppPath";
inline constexpr std::string_view kUnsupportedVariable = "不支持的路径变量: ";
inline constexpr std::string_view kNotAbsolute = "exe_path 展开后必须是绝对路径";
inline constexpr std::string_view kNotExe = "exe_path 必须指向 .exe 文件";
inline constexpr std::string_view kNoSuchFile = "exe_path 指向的文件不存在或不可访问";
inline constexpr std::string_view kNotResolvable = "无法解析 exe_path";

// --- Windows rules ----------------------------------------------------------
// The folder three levels above a Windows executable path: C:\A\B\C\x.exe
// gives C:\A, C:\A\B\x.exe the drive root C:\, C:\A\x.exe nothing.
std::optional<std::string> windows_host_root(std::string_view exe_path);
// Drive letter with a root, UNC, or device/verbatim path.
bool windows_is_absolute(std::string_view path);
// The final component ('\' or '/' separated) has the extension exe, any case.
bool windows_names_exe(std::string_view path);

// --- POSIX rules (live here) -----------------------------------------------
// /a/b/c/x gives /a, /a/b/x gives /, /a/x nothing.
std::optional<std::string> posix_host_root(std::string_view exe_path);
bool posix_names_exe(std::string_view path);

// --- expansion --------------------------------------------------------------
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Replaces the known tokens in table order ($AppPath by `host_root`, the
// others by set, valid-UTF-8 environment values); unknown ones stay.
std::string expand_path_variables(std::string_view text, std::string_view host_root, const EnvLookup& env);
// The first '$' followed by a letter or '_', with its run of letters, digits
// and '_' ("$Foo" in "C:\$Foo-1\x.exe"); nothing when there is none.
std::optional<std::string> find_path_variable(std::string_view text);

// What resolution reads from the outside world.
struct ProgramPathContext {
    std::optional<std::string> exe_path;  // the running executable; none when unknown
    EnvLookup env;
};

// The running executable (as the system reports it) and the process environment.
ProgramPathContext live_program_path_context();
// The host root folder of the running executable.
std::optional<std::string> host_root_folder();

// The page's program text -> the canonical path of an existing .exe file, or
// one of the refusal texts above.
Result<std::string> resolve_program_path(const std::string& text, const ProgramPathContext& context);
Result<std::string> resolve_program_path(const std::string& text);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_into_string(const std::filesystem::path& path);

}  // namespace yat::web
