/*
 * Works on the text of a path alone and never asks the file system. The prefix tests at the top
 * tell drive, device and UNC forms apart, and prefix_length turns them into an offset. host_root
 * cuts at that offset before it hands the rest to components, which would otherwise count a server
 * or drive as a folder.
 */
#include "common/windows_path.h"

#include <vector>

#include "common/text.h"

namespace yat::windows_path {
namespace {

std::string_view final_component(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1])) --i;
    return path.substr(i);
}

bool is_verbatim_or_device(std::string_view p) {
    return p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\';
}

// A verbatim path such as \\?\C: passes this test too, so callers check is_verbatim_or_device
// first.
bool starts_like_unc(std::string_view p) {
    return p.size() >= 3 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2]);
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive_prefix(std::string_view p) { return p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':'; }

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_separator(p[i])) ++i;
        std::size_t start = i;
        while (i < p.size() && !is_separator(p[i])) ++i;
        std::string_view part = p.substr(start, i - start);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

std::size_t prefix_length(std::string_view p) {
    if (has_drive_prefix(p)) return 2;
    if (is_verbatim_or_device(p)) {
        // The prefix runs to the next backslash (\\?\UNC\server\share and \\?\C: included).
        std::string_view rest = p.substr(4);
        // Windows reads the "UNC" of the verbatim form in any case.
        std::size_t parts = rest.size() >= 4 && ascii_iequals(rest.substr(0, 4), "UNC\\") ? 3 : 1;
        // Each part ends at a backslash. For \\?\UNC\srv\share\x the finds hit 7, 11 and 17, and
        // 17 is returned: the backslash before x belongs to the root, not to the prefix.
        std::size_t i = 4;
        for (std::size_t k = 0; k < parts; ++k) {
            std::size_t next = p.find('\\', i);
            if (next == std::string_view::npos) return p.size();
            i = k + 1 < parts ? next + 1 : next;
        }
        return i;
    }
    if (starts_like_unc(p)) {
        // \\server\share
        std::size_t i = 2;
        for (int k = 0; k < 2 && i < p.size(); ++k) {
            while (i < p.size() && !is_separator(p[i])) ++i;
            if (k == 0 && i < p.size()) ++i;
        }
        return i;
    }
    return 0;
}

bool is_absolute(std::string_view p) {
    // C:x has a drive but no root and is rejected here; a bare C: falls through and fails the UNC
    // test.
    if (p.size() >= 3 && has_drive_prefix(p)) return is_separator(p[2]);
    if (is_verbatim_or_device(p)) return p.size() > 4;
    if (!starts_like_unc(p)) return false;
    std::string_view rest = p.substr(2);
    std::size_t server_end = rest.find_first_of("\\/");
    if (server_end == std::string_view::npos) return false;
    std::string_view share = rest.substr(server_end + 1);
    std::size_t share_end = share.find_first_of("\\/");
    return (share_end == std::string_view::npos ? share.size() : share_end) > 0;
}

std::optional<std::string> extension(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // A name ending in a dot gives an empty string, not nothing.
    return std::string(name.substr(dot + 1));
}

bool names_exe(std::string_view path) {
    std::string_view name = final_component(path);
    if (name == "..") return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii_iequals(name.substr(dot + 1), "exe");
}

std::optional<std::string> host_root(std::string_view exe_path) {
    std::size_t prefix = prefix_length(exe_path);
    std::string root(exe_path.substr(0, prefix));
    std::string_view rest = exe_path.substr(prefix);
    if (!rest.empty() && is_separator(rest.front())) root += '\\';
    std::vector<std::string_view> parts = components(rest);
    if (parts.size() < 3) return std::nullopt;
    std::string out = root;
    for (std::size_t k = 0; k + 3 < parts.size(); ++k) {
        if (k > 0) out += '\\';
        out.append(parts[k]);
    }
    // Reached by a relative path of exactly three parts, such as A\B\x.exe, which has no root to
    // fall back on.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace yat::windows_path
