/*
 * Formats an Error as a block of text, leaving out the cause section for an empty chain and the
 * numbers for a single cause.
 */
#include "common/error_report.h"

#include <cstdio>

namespace yat {

std::string error_report(const Error& error) {
    std::string out = "Error: " + error.message + "\n";
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) return out + "    " + error.causes.front() + "\n";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += number + error.causes[i] + "\n";
    }
    return out;
}

}  // namespace yat
