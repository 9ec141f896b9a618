#pragma once
// Plain popup windows: painted windows without a web view (CreateWindowExW
// with WS_POPUP), built on the window base of window.h. Messages reach the
// window's handler on the event loop; every call is made there too.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/canvas.h"
#include "platform/window.h"

namespace yat::platform {

class AppHandle;

struct PopupSettings {
    std::string class_name;
    std::string title;
    Point position;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool visible = true;
    bool topmost = false;
    bool tool_window = false;  // no task-bar button
    bool no_activate = false;  // never takes the activation
    // Owned windows go with their owner.
    std::shared_ptr<Window> owner;
    // The program's icon, drawn by Canvas::draw_icon (Win32: icon resource 1).
    std::optional<RgbaImage> icon;
};

// Creates a window on the application's desktop; it is live until closed.
// Its label is the class name, then "#2", "#3" ... for later ones of the
// same class. close() destroys owned windows first, then Destroyed reaches
// the handler.
Result<std::shared_ptr<Window>> create_popup_window(const AppHandle& app, const PopupSettings& settings);

}  // namespace yat::platform
