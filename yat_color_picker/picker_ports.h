#pragma once
// What the picker reaches outside its state: the desktop (screen, mouse,
// clipboard, opener) and its own two windows with the value boxes. The
// live forms sit on the platform layer (app.cpp); tests hand fakes.
#include <cstdint>
#include <string>

#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "platform/pointer.h"
#include "platform/screen.h"

namespace yat::picker {

struct PickerDesktop {
    platform::Screen& screen;
    platform::Pointer& pointer;
    platform::Clipboard& clipboard;
    platform::Opener& opener;
};

class PickerWindows {
public:
    virtual ~PickerWindows() = default;
    virtual void destroy_main() = 0;
    virtual void minimize_main() = 0;
    // The system moves the window while the left button stays down.
    virtual void begin_move_main() = 0;
    virtual void capture_mouse() = 0;
    virtual void release_mouse() = 0;
    // The whole client area, without erasing.
    virtual void invalidate_main() = 0;
    virtual void set_box_text(int id, const std::string& utf8) = 0;
    virtual std::string box_text(int id) = 0;
    // Selects the box's whole text and copies it to the clipboard.
    virtual void select_all_and_copy(int id) = 0;
    // Shown without taking the activation.
    virtual void show_magnifier() = 0;
    virtual void hide_magnifier() = 0;
    // Topmost, at `origin`, resized; shown or hidden as it was.
    virtual void move_magnifier(platform::Point origin, std::int32_t width, std::int32_t height) = 0;
    virtual void invalidate_magnifier() = 0;
};

}  // namespace yat::picker
