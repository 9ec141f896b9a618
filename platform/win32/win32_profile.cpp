// Profile files through the system's own reader, and code pages through
// MultiByteToWideChar / WideCharToMultiByte.
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "common/text.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {
namespace {

// 0: a code page this build does not know.
UINT code_page_number(const std::string& name) {
    struct Named {
        const char* name;
        UINT number;
    };
    // Compared ignoring ASCII case; several names may lead to one number, as GBK and GB2312 both
    // do to 936.
    static constexpr Named kNamed[] = {
        {"UTF-8", CP_UTF8}, {"UTF8", CP_UTF8},   {"GBK", 936},       {"GB2312", 936},      {"Big5", 950},
        {"Shift_JIS", 932}, {"EUC-KR", 949},     {"US-ASCII", 20127}, {"ISO-8859-1", 28591},
    };
    for (const auto& n : kNamed)
        if (ascii_iequals(name, n.name)) return n.number;
    // Any other page is given by number: "windows-1252" and "cp1252" both give 1252.
    for (std::string_view prefix : {"windows-", "cp"}) {
        if (name.size() > prefix.size() && ascii_iequals(std::string_view(name).substr(0, prefix.size()), prefix)) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(name.c_str() + prefix.size(), &end, 10);
            // The number has to reach the end of the name, so "cp12x" is refused at the x. The
            // range check comes before the cast to UINT, and the system has to have the page
            // installed.
            if (*end == '\0' && n > 0 && n < 65536 && IsValidCodePage(static_cast<UINT>(n))) return static_cast<UINT>(n);
        }
    }
    return 0;
}

// Calls twice, first to measure and then to fill. The length is passed explicitly, so no
// terminator is counted or written; empty input makes both calls return 0 and gives an empty
// string.
std::wstring to_wide(std::string_view bytes, UINT code_page) {
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// Measures and fills like to_wide. Characters the code page lacks are replaced without any report,
// so a caller that must know of a loss needs ansi_name's check instead.
std::string from_wide(std::wstring_view text, UINT code_page) {
    const int n = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The file name in the ANSI code page, when every character has its own there.
bool ansi_name(std::wstring_view wide, std::string& out) {
    // Without WC_NO_BEST_FIT_CHARS a similar character could stand in for a missing one with lossy
    // left FALSE, and the result would name a different file.
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                      0, nullptr, &lossy);
    // A count of 0 for a name that is not empty is a failed call, as when the ANSI code page is
    // UTF-8, which accepts neither this flag nor the lossy output. The caller then takes the wide
    // reader.
    if (lossy || (n == 0 && !wide.empty())) return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        &lossy);
    return !lossy;
}

}  // namespace

// The buffer size counts the terminator, as in the system's call: 10 gives at most 9 characters
// back, and 0 leaves no room for anything.
std::string read_profile_string(const std::string& file, std::string_view section, std::string_view key,
                                std::string_view default_value, std::size_t buffer_chars) {
    if (buffer_chars == 0) return {};
    const std::wstring wide_file = win32::widen(file);
    // What is not a file to read whole (a folder, one over the limit of
    // whole-file reads) has no keys, as a missing file.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // When the attributes cannot be read, as for a missing file, the code goes on to the system's
    // reader, which answers with the default.
    if (GetFileAttributesExW(wide_file.c_str(), GetFileExInfoStandard, &data)) {
        const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || size > kWholeFileLimit) return std::string(default_value);
    }
    std::string ansi_file;
    if (ansi_name(wide_file, ansi_file)) {
        std::vector<char> buffer(buffer_chars, '\0');
        const DWORD n = GetPrivateProfileStringA(std::string(section).c_str(), std::string(key).c_str(),
                                                 std::string(default_value).c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), ansi_file.c_str());
        return std::string(buffer.data(), n);
    }
    // A name the ANSI code page cannot spell: the wide reader, its text back
    // in that code page as the narrow reader gives it.
    std::vector<wchar_t> buffer(buffer_chars, L'\0');
    // The default value is in ANSI bytes, as the narrow call above takes it, so it is widened with
    // CP_ACP rather than as UTF-8.
    const DWORD n = GetPrivateProfileStringW(win32::widen(section).c_str(), win32::widen(key).c_str(),
                                             to_wide(default_value, CP_ACP).c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), wide_file.c_str());
    std::string value = from_wide(std::wstring_view(buffer.data(), n), CP_ACP);
    // One wide character may take two bytes in the ANSI page: with a buffer of 10, 9 such
    // characters become 18 bytes and are cut to 9, the most the narrow reader would return.
    if (value.size() > buffer_chars - 1) value.resize(buffer_chars - 1);
    return value;
}

// The "windows-" form is one that code_page_number reads back, so the result can be handed to the
// two conversions below.
std::string ansi_code_page() {
    const UINT acp = GetACP();
    return acp == CP_UTF8 ? "UTF-8" : "windows-" + std::to_string(acp);
}

// Goes through UTF-16, as the system has no direct conversion between two code pages. A page that
// is unknown, or is UTF-8 already, gives the bytes back unchanged and no error.
std::string ansi_to_utf8(std::string_view bytes, const std::string& code_page) {
    const UINT number = code_page_number(code_page);
    if (bytes.empty() || number == 0 || number == CP_UTF8) return std::string(bytes);
    return from_wide(to_wide(bytes, number), CP_UTF8);
}

// The way back, with the same pass-through for unknown pages. What the target page cannot spell is
// replaced, so a round trip may lose characters.
std::string utf8_to_ansi(std::string_view text, const std::string& code_page) {
    const UINT number = code_page_number(code_page);
    if (text.empty() || number == 0 || number == CP_UTF8) return std::string(text);
    return from_wide(to_wide(text, CP_UTF8), number);
}

}  // namespace yat::platform
