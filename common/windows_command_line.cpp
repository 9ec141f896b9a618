/*
 * Turns a program and its arguments into one string, quoting each piece on its own and joining the
 * pieces with single spaces.
 */
#include "common/windows_command_line.h"

namespace yat {

std::string windows_quoted_argument(std::string_view argument) {
    // An empty argument must still be quoted, or it would vanish between two spaces.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether a quote follows: one before
    // a quote comes out as 1 * 2 + 1 = 3, one before a letter stays one.
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = windows_quoted_argument(program);
    for (const auto& arg : args) {
        line += ' ';
        line += windows_quoted_argument(arg);
    }
    return line;
}

}  // namespace yat
