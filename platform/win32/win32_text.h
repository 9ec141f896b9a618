#pragma once
// UTF-8 from and to the UTF-16 of the wide Win32 calls, and the texts of
// COM failures (the system's error texts: platform/system_error.h).
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/system_error.h"

namespace yat::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// "<call> failed: HRESULT 0x80040154 (<text>)", for COM calls.
Error hresult_error(std::string_view call, HRESULT hr);

}  // namespace yat::platform::win32
