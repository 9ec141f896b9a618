#pragma once
// A failed system call as the system reports it: its number (errno here,
// GetLastError on Windows) and its own words for it. Every backend words a
// system error the same way: "<text> (os error N)".
#include <cstdint>
#include <string>
#include <system_error>

#include "common/error.h"

namespace yat::platform {

struct SystemError {
    std::uint32_t code = 0;  // may be 0 when the system gave none
    std::string text;        // the system's description, no code

    // "<text> (os error N)".
    std::string coded_text() const { return text + " (os error " + std::to_string(code) + ")"; }
};

// The system's description of one of its error numbers (the backend's:
// strerror here, FormatMessageW on Windows).
SystemError system_error_of(std::uint32_t code);

// A standard library failure (std::filesystem, threads) in the same form.
inline SystemError system_error_of(const std::error_code& ec) {
    return SystemError{static_cast<std::uint32_t>(ec.value()), ec.message()};
}

// The same as an Error whose message is the coded text.
inline Error os_error(std::uint32_t code) { return make_error(system_error_of(code).coded_text()); }
inline Error os_error(const std::error_code& ec) { return make_error(system_error_of(ec).coded_text()); }

}  // namespace yat::platform
