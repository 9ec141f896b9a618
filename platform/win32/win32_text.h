#pragma once
// UTF-8 from and to the UTF-16 of the wide Win32 calls, and the system's
// error texts.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace yat::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// FormatMessageW of `code`, without the trailing line break.
std::string system_message(std::uint32_t code);
// "<text> (os error <code>)", as the other backends word system errors.
Error os_error(std::uint32_t code);
// "<call> failed: HRESULT 0x80040154 (<text>)", for COM calls.
Error hresult_error(std::string_view call, HRESULT hr);

}  // namespace yat::platform::win32
