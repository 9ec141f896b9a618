// Paths as UTF-16 and the environment read wide.
#include <cstdlib>

#include "common/text.h"
#include "platform/native_paths.h"

namespace yat::platform {

PathRules native_path_rules() { return PathRules::Windows; }

std::string path_text(const std::filesystem::path& path) {
    // u8string() would throw on a name with an unpaired surrogate.
    const std::wstring& wide = path.native();
    return utf8_of_wide(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::filesystem::path path_of_text(std::string_view utf8) {
    const std::u16string units = to_wide_nul(utf8);
    return std::filesystem::path(std::wstring(units.begin(), units.end() - 1));
}

std::optional<std::string> environment_variable(const std::string& name) {
    const wchar_t* value = _wgetenv(path_of_text(name).c_str());
    if (value == nullptr) return std::nullopt;
    return path_text(std::filesystem::path(value));
}

}  // namespace yat::platform
