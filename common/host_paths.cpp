/*
 * Works on paths as plain text, without touching the file system: it derives a host root from an
 * executable's path, recognises .exe names and expands $ variables. Expansion leaves unresolved
 * tokens in place, and a separate search can find the first $ name in a text.
 */
#include "common/host_paths.h"

#include <array>
#include <vector>

#include "common/text.h"

namespace yat {
namespace {

struct PathVariable {
    std::string_view token;
    const char* env_name;  // nullptr: the host root folder
};

// Replacement order matters: $PROGRAMFILES_X86 before $PROGRAMFILES.
constexpr std::array<PathVariable, 12> kPathVariables{{
    {kAppPathToken, nullptr},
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

// Inserted values are not scanned again within this call. The token must not be empty, or the
// position would never advance.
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

// Empty parts and "." are dropped but ".." is kept as it stands. The views point into p.
std::vector<std::string_view> posix_components(std::string_view p) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        std::size_t start = i;
        while (i < p.size() && p[i] != '/') ++i;
        std::string_view part = p.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

}  // namespace

// Drops the last three components: /a/b/c/d gives /a, and /a/b/c gives /. Relative paths and those
// with fewer than three components give nullopt.
std::optional<std::string> posix_host_root(std::string_view exe_path) {
    if (exe_path.empty() || exe_path.front() != '/') return std::nullopt;
    std::vector<std::string_view> parts = posix_components(exe_path);
    if (parts.size() < 3) return std::nullopt;
    std::string out = "/";
    for (std::size_t k = 0; k + 3 < parts.size(); ++k) {
        if (k > 0) out += '/';
        out.append(parts[k]);
    }
    return out;
}

// Trailing slashes are ignored and case does not matter, so "/x/Setup.EXE/" matches. A bare ".exe"
// does not, since its dot starts the name.
bool posix_names_exe(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name == "..") return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii_iequals(name.substr(dot + 1), "exe");
}

std::string expand_app_path(std::string_view text, std::string_view root) {
    return replace_all(text, kAppPathToken, root);
}

// Variables are replaced one after another, so a value that itself contains a later token is
// expanded as well. A variable that is unset or not valid UTF-8 leaves its token in the text.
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

// Returns the first name with its "$": "a$1/$FOO-2" gives "$FOO", because a digit cannot start a
// name and "-" ends it.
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

}  // namespace yat
