#pragma once
// yat_web's words for the window shell's errors, which the platform reports
// as kinds and plain facts.
#include <string>

#include "common/error.h"

namespace yat::web {

// A loop that has ended, a shell the desktop refused to build, or else the
// platform's own text.
std::string shell_error_text(const Error& error);

}  // namespace yat::web
