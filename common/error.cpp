/*
 * Flattens an Error and its chain of causes into text, either on one line or as an indented block.
 */
#include "common/error.h"

#include <cstdio>

namespace yat {

std::string Error::full_text() const {
    std::string text = message;
    for (const auto& cause : causes) text += ": " + cause;
    return text;
}

std::string error_report(const Error& error) {
    std::string out = "Error: " + error.message + "\n";
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) {
        out += "    " + error.causes.front() + "\n";
        return out;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        char number[32];
        // Numbering starts at 0, right-aligned in five columns, so the first of several causes
        // begins with "    0: ".
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += number + error.causes[i] + "\n";
    }
    return out;
}

}  // namespace yat
