#pragma once
// Page addresses of the web-page wallpaper: a configured page text (a URL,
// or a local file path with an optional query) becomes the URL the web view
// opens, and a time number appended to it keeps the web view from serving a
// cached copy.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace yat::host_data {

// Which local paths make file URLs: Windows (drive letters, UNC shares and
// their \\?\ forms) or POSIX ("/"-absolute, the live rule here).
enum class PathStyle { Windows, Posix };
inline constexpr PathStyle kLivePathStyle = PathStyle::Posix;

// The URL to open, or nothing. A text with a scheme is a URL as it stands
// (a Windows drive path parses as one, with the drive letter as scheme);
// otherwise the text before the first "?" or "#" must be an absolute local
// path, and the text after the first "?" becomes the query.
std::optional<std::string> wallpaper_url(std::string_view text, PathStyle style = kLivePathStyle);

// The file URL of an absolute local path, or nothing.
std::optional<std::string> local_file_url(std::string_view path, PathStyle style);

// The text with "?" (or "&" when it holds a "?") and the seconds since the
// Unix epoch at 100 ns resolution in their shortest decimal form (0 before 1970).
std::string cache_busted_url(std::string_view text, std::chrono::system_clock::time_point now);
std::string cache_busted_url(std::string_view text);

}  // namespace yat::host_data
