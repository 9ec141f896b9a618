#pragma once
// Program paths that pages name: the checks that turn the page's text into
// the canonical path of an existing .exe file. On this platform the live
// rules are POSIX: "/"-absolute, '/' separators, and the canonical form is
// the real path.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/host_paths.h"
#include "common/result.h"

namespace yat::web {

// Refusal texts; each becomes the "message" of the error "invalid_exe_path".
inline constexpr std::string_view kNoAppPath = "无法确定 $AppPath";
inline constexpr std::string_view kUnsupportedVariable = "不支持的路径变量: ";
inline constexpr std::string_view kNotAbsolute = "exe_path 展开后必须是绝对路径";
inline constexpr std::string_view kNotExe = "exe_path 必须指向 .exe 文件";
inline constexpr std::string_view kNoSuchFile = "exe_path 指向的文件不存在或不可访问";
inline constexpr std::string_view kNotResolvable = "无法解析 exe_path";

// The host root, $AppPath and the other path tokens are common/host_paths.h;
// the Windows rules are common/windows_path.h.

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

}  // namespace yat::web
