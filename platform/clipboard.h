#pragma once
// The desktop's clipboard. A Win32 backend places the text as CF_UNICODETEXT
// (UTF-16 with its NUL) through OpenClipboard, EmptyClipboard, GlobalAlloc
// and SetClipboardData.
#include <string_view>

#include "common/result.h"

namespace yat::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with `utf8`.
    virtual Status set_text(std::string_view utf8) = 0;
};

}  // namespace yat::platform

namespace yat::platform {
// The clipboard of the desktop backend the program is linked with.
Clipboard& desktop_clipboard();
}  // namespace yat::platform
