/*
 * Turns the JSON text of a window request into a ValidatedRequest or one error message.
 * validate_request checks in a fixed order and stops at the first error; the two close actions
 * return early, before page, look and callback are examined. An unusable colour or icon is dropped
 * without an error, while a bad address or an incomplete callback refuses the request. An address
 * beginning with "/" takes the local-file path through the live_paths rules, and others go through
 * the URL parser. Both ways fill `target`, the text compared when a window is reused.
 */
#include "yat_web/validate.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/text.h"
#include "common/url.h"

namespace yat::web {

namespace fs = std::filesystem;

// Blank text counts as absent: "  " gives nothing and " a " gives "a".
std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view t = trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> normalize_color_field(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view hex = *text;
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    if (hex.size() != 6) return std::nullopt;
    for (char c : hex) {
        if (!is_ascii_hex_digit(c)) return std::nullopt;
    }
    // The '#' is left out for the check alone and the given text is returned, so "#a0b1c2" and
    // "a0b1c2" both pass but stay different texts. "#fff" has three digits and is dropped.
    return text;
}

std::string invalid_url_error() { return "url 必须是 http/https 地址、本地服务地址或本地 HTML 绝对路径"; }

namespace {

// Searches the last name only, so "/a.b/page" has no extension and "/x/page.old.html" gives
// "html". A name ending in a dot gives an empty extension, which is not the same as none.
std::optional<std::string> extension_after(std::string_view path, std::string_view separators) {
    auto slash = path.find_last_of(separators);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A name that is only a leading dot (".html") has no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

bool is_html_extension(const std::optional<std::string>& ext) {
    return ext && is_valid_utf8(*ext) && (ascii_iequals(*ext, "html") || ascii_iequals(*ext, "htm"));
}

bool is_icon_extension(const std::optional<std::string>& ext) {
    return ext && is_valid_utf8(*ext) && (ascii_iequals(*ext, "png") || ascii_iequals(*ext, "ico"));
}

// A NUL would cut the name short in the system call and name another file.
bool is_regular_file(const std::string& p) {
    if (p.find('\0') != std::string::npos) return false;
    std::error_code ec;
    // The error_code form reports a missing or unreachable path as false instead of throwing.
    // Symbolic links are followed.
    return fs::is_regular_file(p, ec);
}

}  // namespace

namespace live_paths {

bool looks_like_local_path(std::string_view u) { return !u.empty() && u[0] == '/'; }
bool is_absolute(std::string_view p) { return !p.empty() && p[0] == '/'; }
std::optional<std::string> extension(std::string_view path) { return extension_after(path, "/"); }

Result<fs::path> canonicalize(const fs::path& path) {
    // With a null buffer realpath allocates the result by malloc, so it has to be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    // errno is read right after the failed call, before another library call can overwrite it.
    if (!real) return Error{std::error_code(errno, std::generic_category()).message()};
    return fs::path(real.get());
}

// The file system is case-sensitive: the real path keeps its case.
std::string target_of(const fs::path& canonical) { return utf8_lossy(canonical.native()); }

}  // namespace live_paths

Result<ValidatedRequest> validate_request(std::string_view text) {
    auto read = read_open_window_request(text);
    if (!read) return Error{"JSON 参数无效: " + read.error()};
    ValidatedRequest v;
    static_cast<OpenWindowRequest&>(v) = std::move(*read);

    v.win_flag = std::string(trim_white_space(v.win_flag));
    // close_all names no window, so an empty win_flag is accepted here. A plain close needs the
    // flag and leaves two lines further down.
    if (v.action == WindowAction::CloseAll) return v;
    if (v.win_flag.empty()) return Error{"win_flag 不能为空"};
    if (v.action == WindowAction::Close) return v;

    std::string url(trim_white_space(v.url));
    if (url.empty()) return Error{"url 不能为空"};

    if (v.width == 0) v.width = 900;
    if (v.height == 0) v.height = 700;
    // -1 is the lowest value kept: -5 becomes 0, not -1.
    if (v.keep_time < -1) v.keep_time = 0;

    v.title_bar_background_color = normalize_color_field(trim_to_option(v.title_bar_background_color));
    v.title_bar_text_color = normalize_color_field(trim_to_option(v.title_bar_text_color));
    v.title_bar_icon_path = trim_to_option(v.title_bar_icon_path);

    if (v.title_bar_icon_path) {
        const std::string& icon = *v.title_bar_icon_path;
        if (live_paths::is_absolute(icon) && is_regular_file(icon) &&
            is_icon_extension(live_paths::extension(icon))) {
            if (auto real = live_paths::canonicalize(icon)) v.resolved_icon_path = *real;
        }
    }

    bool any_callback = v.callback_port || v.callback_id || v.callback_secret;
    // Either all three fields are present, with id and secret not empty, or none is. A lone port,
    // or an empty id beside the other two, is refused.
    bool full_callback = v.callback_port && v.callback_id && v.callback_secret && !v.callback_id->empty() &&
                         !v.callback_secret->empty();
    if (any_callback && !full_callback) return Error{"callback_port、callback_id、callback_secret 必须同时提供"};

    if (!live_paths::looks_like_local_path(url)) {
        auto parsed = parse_url(url);
        if (!parsed) return Error{invalid_url_error()};
        if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "file") {
            return Error{"仅支持 http、https 和本地 HTML 文件"};
        }
        v.remote_url = parsed->serialize();
        v.target = v.remote_url;
        return v;
    }

    if (!live_paths::is_absolute(url)) return Error{"本地 HTML 必须使用绝对路径"};
    if (!is_regular_file(url)) return Error{"本地 HTML 文件不存在或不可访问"};
    if (!is_html_extension(live_paths::extension(url))) return Error{"本地文件必须是 .html 或 .htm"};
    auto real = live_paths::canonicalize(url);
    // The file was found a moment ago, but it can vanish before its path is resolved.
    if (!real) return Error{"无法解析本地 HTML 绝对路径"};
    v.local_html_path = *real;
    // The resolved path is the identity, so a file reached directly and through a symbolic link
    // counts as the same page.
    v.target = live_paths::target_of(*real);
    return v;
}

}  // namespace yat::web
