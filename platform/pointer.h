#pragma once
// The mouse as the whole desktop sees it, outside any window's messages:
// the cursor position in screen coordinates and whether the left button is
// held now (GetCursorPos, SetCursorPos, GetAsyncKeyState(VK_LBUTTON)).
#include <cstdint>

#include "platform/canvas.h"

namespace yat::platform {

class Pointer {
public:
    virtual ~Pointer() = default;
    virtual Point cursor_pos() = 0;
    virtual void set_cursor_pos(Point p) = 0;
    virtual bool left_button_down() = 0;
};

}  // namespace yat::platform

namespace yat::platform {
// The mouse of the desktop backend the program is linked with.
Pointer& desktop_pointer();
}  // namespace yat::platform
