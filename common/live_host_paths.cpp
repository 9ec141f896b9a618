// The host paths by the live rules, which ask the platform how this system
// spells paths: built into each OS backend beside its native_paths, so the
// core (host_paths.cpp: the rules themselves) links no platform code.
#include "common/host_paths.h"

#include "common/text.h"
#include "common/windows_path.h"

namespace yat {

std::optional<std::string> live_host_root(std::string_view exe_path) {
    if (platform::native_path_rules() == platform::PathRules::Windows) return windows_path::host_root(exe_path);
    return posix_host_root(exe_path);
}

char live_separator() { return platform::native_path_rules() == platform::PathRules::Windows ? '\\' : '/'; }

std::optional<std::filesystem::path> host_root_of(const std::filesystem::path& exe_path) {
    auto root = live_host_root(path_text(exe_path));
    if (!root) return std::nullopt;
    return path_of_text(*root);
}

std::optional<std::string> host_root_folder(const std::optional<std::filesystem::path>& exe_path) {
    if (!exe_path) return std::nullopt;
    auto root = live_host_root(path_text(*exe_path));
    if (!root) return std::nullopt;
    return utf8_lossy(*root);
}

EnvLookup process_environment() {
    return [](const std::string& name) { return platform::environment_variable(name); };
}

std::string path_into_string(const std::filesystem::path& path) { return utf8_lossy(path_text(path)); }

}  // namespace yat
