/*
 * Turns the configured page text into an address the web view can open. `wallpaper_url` first
 * tries the text as a URL, and only when that fails cuts it into path and query and sends the path
 * through `local_file_url` to the Windows or POSIX rules. Both rules split the path into segments
 * and append them percent-encoded, so separators come only from this code. `cache_busted_url`
 * works on any text and does not check it.
 */
#include "host_data/page_address.h"

#include <charconv>
#include <vector>

#include "common/text.h"
#include "common/url.h"
#include "common/windows_path.h"

namespace yat::host_data {
namespace {

void append_component(std::string& out, std::string_view component) {
    out += '/';
    out += percent_encode(component, EncodeSet::FilePathComponent);
}

// Drops empty parts and ".", so "/a//./b/" gives "a" and "b", and a trailing separator leaves no
// trace. The parts are views into `rest`, so its text must outlive them.
std::vector<std::string_view> split_components(std::string_view rest, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of(separators, start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(part);  // ".." stays a segment
        start = end + 1;
    }
    return out;
}

// The URL host of a UNC server name, or nothing when it is not a valid host.
std::optional<std::string> unc_host(std::string_view server) {
    if (server.empty() || server.find_first_of("/\\?#@:") != std::string_view::npos) return std::nullopt;
    auto url = parse_url("file://" + std::string(server) + "/");
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    return *url->host;
}

std::optional<std::string> windows_file_url(std::string_view path) {
    std::string out = "file://";
    std::string_view rest;
    // Both lambdas capture this by reference, so the narrowing for the long-path form below
    // reaches them too.
    std::string_view separators = "\\/";
    auto unc = [&](std::string_view share_path) -> bool {
        std::size_t s1 = share_path.find_first_of(separators);
        if (s1 == std::string_view::npos || s1 == 0) return false;
        std::string_view server = share_path.substr(0, s1);
        std::string_view after = share_path.substr(s1 + 1);
        std::size_t s2 = after.find_first_of(separators);
        std::string_view share = after.substr(0, s2);
        if (share.empty()) return false;
        auto host = unc_host(server);
        if (!host) return false;
        out += *host;
        append_component(out, share);
        rest = s2 == std::string_view::npos ? std::string_view{} : after.substr(s2 + 1);
        return true;
    };
    auto drive = [&](std::string_view p) -> bool {
        if (!windows_path::has_drive_prefix(p) || (p.size() > 2 && separators.find(p[2]) == std::string_view::npos)) return false;
        if (p.size() == 2) return false;  // "C:" alone names the drive's current folder
        out += '/';
        out += p.substr(0, 2);
        // At least three characters are left here, and the third is a separator, which is skipped.
        rest = p.substr(3);
        return true;
    };
    // Must be tested before the plain UNC form, which would take the "?" for a server name and
    // refuse the path.
    if (path.substr(0, 4) == "\\\\?\\") {
        separators = "\\";  // the long-path form takes no "/" as separator
        std::string_view inner = path.substr(4);
        if (inner.size() >= 4 && ascii_iequals(inner.substr(0, 4), "UNC\\")) {
            if (!unc(inner.substr(4))) return std::nullopt;
        } else if (!drive(inner)) {
            return std::nullopt;
        }
    } else if (path.size() > 2 && windows_path::is_separator(path[0]) && windows_path::is_separator(path[1])) {
        if (!unc(path.substr(2))) return std::nullopt;
    } else if (!drive(path)) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts = split_components(rest, separators);
    for (std::string_view part : parts) append_component(out, part);
    // `C:\` has no segments; without the added slash the URL would end in "C:" and not name the
    // root folder.
    if (parts.empty() && out.back() == ':') out += '/';
    return out;
}

std::optional<std::string> posix_file_url(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::string out = "file://";
    std::vector<std::string_view> parts = split_components(path, "/");
    for (std::string_view part : parts) append_component(out, part);
    if (parts.empty()) out += '/';
    return out;
}

}  // namespace

std::optional<std::string> local_file_url(std::string_view path, PathStyle style) {
    return style == PathStyle::Windows ? windows_file_url(path) : posix_file_url(path);
}

std::optional<std::string> wallpaper_url(std::string_view text, PathStyle style) {
    if (auto url = parse_url(text)) return url->serialize();
    // The "?" of a long-path prefix is part of the path, not a query's start.
    std::size_t from = style == PathStyle::Windows && text.substr(0, 4) == "\\\\?\\" ? 4 : 0;
    std::size_t path_end = text.find_first_of("?#", from);
    auto file = local_file_url(text.substr(0, path_end), style);
    if (!file) return std::nullopt;
    // Searched separately from `path_end`, because a "#" may come first: "/a#b?c" gives the path
    // "/a" and the query "c", and "#b" is dropped.
    std::size_t q = text.find('?', from);
    if (q != std::string_view::npos) {
        std::string query;
        for (char c : text.substr(q + 1))
            if (c != '\t' && c != '\r' && c != '\n') query += c;
        *file += '?';
        *file += percent_encode(query, EncodeSet::SpecialQuery);
    }
    return file;
}

std::string cache_busted_url(std::string_view text, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(now.time_since_epoch()).count();
    double seconds = 0;
    // Present-day tick counts exceed 2^53, so converting them whole to double would round them
    // before the division. Splitting 17000000001234567 gives 1700000000 + 0.1234567.
    if (ticks > 0) seconds = static_cast<double>(ticks / 10000000) + static_cast<double>(ticks % 10000000) / 1e7;
    char number[64];
    // Fixed format never writes an exponent, and without a precision it gives the shortest digits
    // that read back as the same double, such as "1.5".
    auto [end, ec] = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed);
    std::string out(text);
    out += text.find('?') != std::string_view::npos ? '&' : '?';
    // If the conversion fails, nothing follows the "?" or "&", rather than unset buffer bytes.
    out.append(number, ec == std::errc{} ? end : number);
    return out;
}

std::string cache_busted_url(std::string_view text) {
    return cache_busted_url(text, std::chrono::system_clock::now());
}

}  // namespace yat::host_data
