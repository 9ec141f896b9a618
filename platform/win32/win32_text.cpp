/*
 * Converts text between UTF-8 and UTF-16 and turns error codes into readable messages. Messages
 * are built in layers: hresult_error asks system_error_of for the system's wording, which arrives
 * as UTF-16 and goes through narrow.
 */
#include "platform/win32/win32_text.h"

#include <cstdio>

#include "common/text.h"

namespace yat::platform::win32 {

std::wstring widen(std::string_view utf8) {
    const std::u16string units = to_wide_nul(utf8);  // invalid UTF-8 becomes U+FFFD
    // The units end with a terminator, which must not become part of the string.
    return std::wstring(units.begin(), units.end() - 1);
}

std::string narrow(std::wstring_view wide) {
    // The conversion treats a length of 0 as an error, so empty text is answered here.
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Error hresult_error(std::string_view call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string(call) + " failed: HRESULT " + code;
    // A code the system has no text for leaves the message with the number alone.
    if (const std::string message = system_error_of(static_cast<std::uint32_t>(hr)).text; !message.empty())
        text += " (" + message + ")";
    return make_error(std::move(text));
}

}  // namespace yat::platform::win32

namespace yat::platform {

// FormatMessageW's text, without the trailing line break.
SystemError system_error_of(std::uint32_t code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the odd cast below and the LocalFree. Inserts are ignored because no arguments
    // are supplied for them.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return SystemError{code, win32::narrow(message)};
}

}  // namespace yat::platform
