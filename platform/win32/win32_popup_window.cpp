// Painted popup windows on Win32: WS_POPUP windows of the shared window base,
// which paint through their message handler.
#include <windows.h>

#include <map>
#include <memory>

#include "platform/popup_window.h"
#include "platform/shell.h"
#include "platform/win32/win32_canvas.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_window.h"

namespace yat::platform {

// Makes a popup in three steps: a label, the creation parameters gathered from the settings, then
// the window itself. The icon and the first showing come after create(), since both need an
// existing window.
Result<std::shared_ptr<Window>> create_popup_window(const AppHandle& app, const PopupSettings& settings) {
    static std::map<std::string, int> made;  // loop thread only
    // Windows of one class get distinct labels: for class "Bar" the first is "Bar", the next
    // "Bar#2", then "Bar#3". The count never goes down, so a closed window's label is not given
    // out again.
    const int same_class = made[settings.class_name]++;
    std::string label = settings.class_name + (same_class ? "#" + std::to_string(same_class + 1) : "");
    win32::CreateParams params;
    params.class_name = win32::widen(settings.class_name);
    params.title = win32::widen(settings.title);
    params.style = WS_POPUP | WS_CLIPCHILDREN;
    if (settings.topmost) params.ex_style |= WS_EX_TOPMOST;
    if (settings.tool_window) params.ex_style |= WS_EX_TOOLWINDOW;
    if (settings.no_activate) params.ex_style |= WS_EX_NOACTIVATE;
    params.x = settings.position.x;
    params.y = settings.position.y;
    params.width = settings.width;
    params.height = settings.height;
    if (settings.owner) {
        // An owner that can give no handle is passed over, and the popup is made without one.
        if (auto handle = settings.owner->native_handle()) params.owner = reinterpret_cast<HWND>(*handle);
    }
    auto window = std::make_shared<win32::Win32Window>(app, std::move(label));
    if (auto st = window->create(params); !st) return Error{st.error()};
    if (settings.icon) window->adopt_icon(win32::icon_from_rgba(*settings.icon));
    if (settings.visible) (void)window->show_no_activate();
    return std::shared_ptr<Window>(window);
}

}  // namespace yat::platform
