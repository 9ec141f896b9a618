/*
 * Gives paths and environment variables as text; a path here is already a byte string, so both
 * conversions copy it unchanged.
 */
#include "platform/native_paths.h"

#include <cstdlib>

namespace yat::platform {

PathRules native_path_rules() { return PathRules::Posix; }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_of_text(std::string_view utf8) { return std::filesystem::path(utf8); }

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty text gives an empty string, not nullopt.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace yat::platform
