/*
 * Pairs an errno value with its message text from the generic category.
 */
#include "platform/system_error.h"

#include <system_error>

namespace yat::platform {

SystemError system_error_of(std::uint32_t code) {
    return SystemError{code, std::generic_category().message(static_cast<int>(code))};
}

}  // namespace yat::platform
