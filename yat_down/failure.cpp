/*
 * Turns a failure and its causes into text, either one line joined by ": " or the multi-line
 * report, keeping the causes in their stored order.
 */
#include "yat_down/failure.h"

#include <cstdio>

namespace yat::down {

std::string Failure::full_text() const {
    std::string text = message;
    for (const auto& cause : causes) text += ": " + cause;
    return text;
}

std::string error_report(const Failure& failure) {
    std::string out = "Error: " + failure.message + "\n";
    if (failure.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (failure.causes.size() == 1) {
        out += "    " + failure.causes.front() + "\n";
        return out;
    }
    // Numbers start at 0 in a five-wide column, so the second cause begins "    1: ".
    for (std::size_t i = 0; i < failure.causes.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += number + failure.causes[i] + "\n";
    }
    return out;
}

}  // namespace yat::down
