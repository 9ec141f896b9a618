#include "yat_web/path_vars.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/text.h"

namespace yat::web {
namespace {

struct PathVariable {
    std::string_view token;
    const char* env_name;  // nullptr: the host root folder
};

// Replacement order matters: $PROGRAMFILES_X86 before $PROGRAMFILES.
constexpr std::array<PathVariable, 12> kPathVariables{{
    {"$AppPath", nullptr},
    {"$APPDATA", "APPDATA"},
    {"$USERPROFILE", "USERPROFILE"},
    {"$LOCALAPPDATA", "LOCALAPPDATA"},
    {"$TEMP", "TEMP"},
    {"$TMP", "TMP"},
    {"$PROGRAMDATA", "PROGRAMDATA"},
    {"$PROGRAMFILES_X86", "PROGRAMFILES(X86)"},
    {"$PROGRAMFILES", "PROGRAMFILES"},
    {"$SYSTEMROOT", "SystemRoot"},
    {"$WINDIR", "windir"},
    {"$PUBLIC", "PUBLIC"},
}};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// Length of a Windows path prefix (C:, \\server\share, \\?\..., \\.\...).
std::size_t windows_prefix_length(std::string_view p) {
    if (p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
        // Verbatim or device: the prefix runs to the next backslash
        // (\\?\UNC\server\share and \\?\C: included).
        std::string_view rest = p.substr(4);
        std::size_t parts = rest.starts_with("UNC\\") ? 3 : 1;
        std::size_t i = 4;
        for (std::size_t k = 0; k < parts; ++k) {
            std::size_t next = p.find('\\', i);
            if (next == std::string_view::npos) return p.size();
            i = k + 1 < parts ? next + 1 : next;
        }
        return i;
    }
    if (p.size() >= 3 && is_windows_separator(p[0]) && is_windows_separator(p[1]) &&
        !is_windows_separator(p[2])) {
        // UNC: \\server\share
        std::size_t i = 2;
        for (int k = 0; k < 2 && i < p.size(); ++k) {
            while (i < p.size() && !is_windows_separator(p[i])) ++i;
            if (k == 0 && i < p.size()) ++i;
        }
        return i;
    }
    return 0;
}

std::vector<std::string_view> split_components(std::string_view p, bool (*is_sep)(char)) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        std::size_t start = i;
        while (i < p.size() && !is_sep(p[i])) ++i;
        std::string_view part = p.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

bool is_posix_separator(char c) { return c == '/'; }

// Three folders up from `parts` (the last of which is the file), joined under `root`.
std::optional<std::string> three_up(const std::string& root, const std::vector<std::string_view>& parts,
                                    char sep) {
    if (parts.size() < 3) return std::nullopt;
    std::string out = root;
    for (std::size_t k = 0; k + 3 < parts.size(); ++k) {
        if (k > 0) out += sep;
        out.append(parts[k]);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string_view final_component(std::string_view path, bool (*is_sep)(char)) {
    while (!path.empty() && is_sep(path.back())) path.remove_suffix(1);
    std::size_t i = path.size();
    while (i > 0 && !is_sep(path[i - 1])) --i;
    return path.substr(i);
}

bool component_has_exe_extension(std::string_view name) {
    if (name == "..") return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    return ext.size() == 3 && ascii_iequals(ext, "exe");
}

std::string replace_all(std::string_view text, std::string_view token, std::string_view value) {
    std::string out;
    std::size_t i = 0;
    while (true) {
        std::size_t hit = text.find(token, i);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(i, hit - i));
        out.append(value);
        i = hit + token.size();
    }
    out.append(text.substr(i));
    return out;
}

std::optional<std::string> read_exe_path() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

std::optional<std::string> windows_host_root(std::string_view exe_path) {
    std::size_t prefix = windows_prefix_length(exe_path);
    std::string root(exe_path.substr(0, prefix));
    std::string_view rest = exe_path.substr(prefix);
    bool has_root = !rest.empty() && is_windows_separator(rest.front());
    if (has_root) root += '\\';
    return three_up(root, split_components(rest, is_windows_separator), '\\');
}

bool windows_is_absolute(std::string_view p) {
    if (p.size() >= 3 && is_ascii_alpha(p[0]) && p[1] == ':') return is_windows_separator(p[2]);
    if (p.starts_with("\\\\?\\") || p.starts_with("\\\\.\\")) return true;
    // UNC: two separators and a server name.
    return p.size() >= 3 && is_windows_separator(p[0]) && is_windows_separator(p[1]) &&
           !is_windows_separator(p[2]);
}

bool windows_names_exe(std::string_view path) {
    return component_has_exe_extension(final_component(path, is_windows_separator));
}

std::optional<std::string> posix_host_root(std::string_view exe_path) {
    if (exe_path.empty() || exe_path.front() != '/') return std::nullopt;
    return three_up("/", split_components(exe_path, is_posix_separator), '/');
}

bool posix_names_exe(std::string_view path) {
    return component_has_exe_extension(final_component(path, is_posix_separator));
}

std::string expand_path_variables(std::string_view text, std::string_view host_root, const EnvLookup& env) {
    std::string out(text);
    for (const PathVariable& var : kPathVariables) {
        std::optional<std::string> value;
        if (var.env_name == nullptr) {
            value = std::string(host_root);
        } else if (env) {
            value = env(var.env_name);
            if (value && !is_valid_utf8(*value)) value.reset();
        }
        if (value) out = replace_all(out, var.token, *value);
    }
    return out;
}

std::optional<std::string> find_path_variable(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '$') continue;
        char next = text[i + 1];
        if (!is_ascii_alpha(next) && next != '_') continue;
        std::size_t end = i + 1;
        while (end < text.size() && (is_ascii_alpha(text[end]) || is_ascii_digit(text[end]) || text[end] == '_'))
            ++end;
        return std::string(text.substr(i, end - i));
    }
    return std::nullopt;
}

ProgramPathContext live_program_path_context() {
    ProgramPathContext context;
    context.exe_path = read_exe_path();
    context.env = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    return context;
}

std::optional<std::string> host_root_folder() {
    std::optional<std::string> exe = read_exe_path();
    if (!exe) return std::nullopt;
    return posix_host_root(*exe);
}

Result<std::string> resolve_program_path(const std::string& text, const ProgramPathContext& context) {
    // The host root is settled first, even for a text without $AppPath.
    std::optional<std::string> root = context.exe_path ? posix_host_root(*context.exe_path) : std::nullopt;
    if (!root) return make_error(std::string(kNoAppPath));
    root = path_into_string(*root);

    std::string expanded = expand_path_variables(text, *root, context.env);
    if (std::optional<std::string> unknown = find_path_variable(expanded))
        return make_error(std::string(kUnsupportedVariable) + *unknown);

    std::string trimmed(trim_white_space(expanded));
    if (trimmed.empty() || trimmed.front() != '/') return make_error(std::string(kNotAbsolute));
    if (!posix_names_exe(trimmed)) return make_error(std::string(kNotExe));

    std::error_code ec;
    std::filesystem::path path(trimmed);
    if (std::filesystem::status(path, ec).type() != std::filesystem::file_type::regular)
        return make_error(std::string(kNoSuchFile));
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return make_error(std::string(kNotResolvable));
    return path_into_string(canonical);
}

Result<std::string> resolve_program_path(const std::string& text) {
    return resolve_program_path(text, live_program_path_context());
}

std::string path_into_string(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace yat::web
