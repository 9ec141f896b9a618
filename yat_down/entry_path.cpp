#include "yat_down/entry_path.h"

#include "common/windows_path.h"

namespace yat::down {

EntryPath split_entry_path(std::string_view name, bool keep_climbs) {
    // "/" counts as "\" in every part of the name, the prefix included.
    std::string text(name);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    const std::string_view rest = std::string_view(text).substr(windows_path::prefix_length(text));
    EntryPath out;
    for (std::string_view part : windows_path::components(rest)) {
        if (part == "..") {
            out.climbs = true;
            if (!keep_climbs) continue;
        }
        out.names.emplace_back(part);
    }
    return out;
}

}  // namespace yat::down
