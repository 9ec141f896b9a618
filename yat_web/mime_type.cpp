/*
 * Finds a content type by taking the text after the last dot of the file name, lower-casing it and
 * searching a small fixed table, with a generic binary type for whatever does not match.
 */
#include "yat_web/mime_type.h"

#include <array>
#include <string>
#include <utility>

#include "common/text.h"

namespace yat::web {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The size is written out, so a new entry needs a higher count; too many entries do not compile.
// Keys must be lower case, because the lookup text is lowered and compared exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"", kOctetStream},
}};

}  // namespace

std::string_view mime_type_for_path(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // No dot, or only a leading one (".profile"): no extension.
    if (dot == std::string::npos || dot == 0) return kOctetStream;
    // "app.min.JS" gives "JS", lowered to "js" below; "notes." gives an empty text and takes the
    // fallback.
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.empty() || !is_valid_utf8(ext)) return kOctetStream;
    const std::string lower = ascii_lower(ext);
    for (const auto& [key, type] : kTypes)
        if (key == lower) return type;
    return kOctetStream;
}

}  // namespace yat::web
