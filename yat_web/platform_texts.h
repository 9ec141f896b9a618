#pragma once
// yat_web's words for the platform's errors, which it reports as kinds and
// plain facts.
#include <string>

#include "common/error.h"

namespace yat::web {

// A loop that has ended, a shell the desktop refused to build, or else the
// platform's own text.
std::string shell_error_text(const Error& error);

// A socket's time-out, or else the system's own text.
std::string net_error_text(const Error& error);

}  // namespace yat::web
