#pragma once
// The desktop's opener: shows a folder in the file manager or a web address
// in the default browser (ShellExecuteW "open" on Windows, xdg-open on Linux
// desktops). The opener is started with an argument list, never through a
// shell, so the target reaches it as one unchanged argument.
#include <string>
#include <vector>

#include "common/result.h"

namespace yat::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Hands `target` (a folder path or an http/https address) to the opener.
    // Success means the opener was started, not that something was shown.
    virtual Status open(const std::string& target) = 0;
};

// The opener of the desktop backend the program is linked with.
Opener& desktop_opener();

}  // namespace yat::platform
