#include "yat_down/entry_path.h"

#include "common/text.h"

namespace yat::down {
namespace {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\\') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

EntryPath split_entry_path(std::string_view name, bool keep_climbs) {
    std::string text(name);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    std::vector<std::string_view> parts = split(text);
    std::size_t first = 0;
    if (text.starts_with("\\\\")) {
        // parts: "", "", then the prefix's components.
        std::size_t prefix = 2;  // \\server\share
        if (parts.size() > 2 && (parts[2] == "?" || parts[2] == ".")) {
            bool unc = parts[2] == "?" && parts.size() > 3 && ascii_iequals(parts[3], "UNC");
            prefix = unc ? 4 : 2;
        }
        first = 2 + prefix;
    } else if (text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':') {
        parts[0] = parts[0].substr(2);
    }
    EntryPath out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.climbs = true;
            if (!keep_climbs) continue;
        }
        out.names.emplace_back(part);
    }
    return out;
}

}  // namespace yat::down
