// Profile files and code pages where the system has neither: the reader's
// rules over the file's bytes, and ICU's converters.
#include <unicode/ucnv.h>

#include "common/text.h"
#include "platform/file.h"
#include "platform/profile.h"

namespace yat::platform {
namespace {

std::string convert(std::string_view bytes, const char* to, const char* from) {
    if (bytes.empty() || ascii_iequals(to, from)) return std::string(bytes);
    std::string out(bytes.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    auto n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        status = U_ZERO_ERROR;
        n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                         static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status)) return std::string(bytes);  // unknown code page: bytes kept
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string read_profile_string(const std::string& file, std::string_view section, std::string_view key,
                                std::string_view default_value, std::size_t buffer_chars) {
    // A file that cannot be read whole (missing, a folder, a FIFO, too
    // large) has no keys.
    const auto bytes = read_file(file);
    return profile_string_in(bytes ? *bytes : std::string(), section, key, default_value, buffer_chars);
}

std::string ansi_code_page() { return "UTF-8"; }

std::string ansi_to_utf8(std::string_view bytes, const std::string& code_page) {
    return convert(bytes, "UTF-8", code_page.c_str());
}

std::string utf8_to_ansi(std::string_view text, const std::string& code_page) {
    return convert(text, code_page.c_str(), "UTF-8");
}

}  // namespace yat::platform
