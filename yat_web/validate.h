#pragma once
// Validation of a window request: trims and checks the caller's texts, fills
// in defaults that depend on the action, tells a remote URL from a local HTML
// file, and resolves the local file and the title-bar icon to real paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "yat_web/request.h"

namespace yat::web {

struct ValidatedRequest : OpenWindowRequest {
    std::string remote_url;  // the URL to open; empty for a local file and for close requests
    std::string target;      // identity of the page, compared when a window is reused
    std::optional<std::filesystem::path> local_html_path;
    std::optional<std::filesystem::path> resolved_icon_path;
};

// The request, or the one message that says what is wrong.
Result<ValidatedRequest> validate_request(std::string_view text);

std::optional<std::string> trim_to_option(const std::optional<std::string>& text);
// Keeps "#RRGGBB" or "RRGGBB" (hex digits, any case) as given; anything else is dropped.
std::optional<std::string> normalize_color_field(const std::optional<std::string>& text);
std::string invalid_url_error();

// The Windows forms of these rules are common/windows_path.h.
// The rules in force on this system (POSIX here: "/"-absolute, case-sensitive).
namespace live_paths {
bool looks_like_local_path(std::string_view trimmed_url);
bool is_absolute(std::string_view path);
std::optional<std::string> extension(std::string_view path);
// The real path of an existing file; an error when it cannot be resolved.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);
// Text compared when windows are reused.
std::string target_of(const std::filesystem::path& canonical);
}  // namespace live_paths

}  // namespace yat::web
