/*
 * Looks up one value in the bytes of a profile file in a single forward pass, line by line,
 * stopping at the first match or at the header after the matching section.
 */
#include "platform/profile.h"

#include "common/text.h"

namespace yat::platform {
namespace {

std::string_view trim_blanks(std::string_view s) {
    // Counting '\r' as a blank lets files with CRLF line ends match, since lines are split at '\n'
    // alone.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string profile_string_in(std::string_view file_bytes, std::string_view section, std::string_view key,
                              std::string_view default_value, std::size_t buffer_chars) {
    bool in_section = false;
    bool section_seen = false;
    std::size_t start = 0;
    // `<=` is safe because substr accepts a start equal to the size; it yields one last empty
    // line.
    while (start <= file_bytes.size()) {
        auto end = file_bytes.find('\n', start);
        if (end == std::string_view::npos) end = file_bytes.size();
        auto line = trim_blanks(file_bytes.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            auto close = line.find(']');
            // Without a ']' the name runs to the end of the line.
            auto name = trim_blanks(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // Only the first section of that name is searched.
            if (in_section) break;
            in_section = !section_seen && ascii_iequals(name, section);
            section_seen = section_seen || in_section;
            continue;
        }
        if (!in_section) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!ascii_iequals(trim_blanks(line.substr(0, eq)), key)) continue;
        auto value = trim_blanks(line.substr(eq + 1));
        // The size check keeps a lone quote from matching itself as a pair; blanks inside the
        // quotes survive, as trimming came first.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Zero must return here, or `buffer_chars - 1` would wrap to a huge length.
        if (buffer_chars == 0) return {};
        // With `buffer_chars` 4, "hello" gives "hel".
        return std::string(value.substr(0, buffer_chars - 1));
    }
    return std::string(default_value);
}

}  // namespace yat::platform
