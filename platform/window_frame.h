#pragma once
// Native frame operations on a window, addressed by its native handle: the
// style bits, a frame redraw and the caption colour attributes. On Windows
// these are GetWindowLongPtrW / SetWindowLongPtrW (GWL_STYLE), SetWindowPos
// and DwmSetWindowAttribute; the simulated desktop keeps them per window.
#include <cstdint>

#include "common/result.h"

namespace yat::platform {

using NativeWindowHandle = std::uintptr_t;

// Window style bits the styling code touches.
namespace window_style {
inline constexpr std::uint32_t kBorder = 0x00800000;       // WS_BORDER
inline constexpr std::uint32_t kDialogFrame = 0x00400000;  // WS_DLGFRAME
inline constexpr std::uint32_t kCaption = 0x00C00000;      // WS_CAPTION (border + dialog frame)
inline constexpr std::uint32_t kSystemMenu = 0x00080000;   // WS_SYSMENU
inline constexpr std::uint32_t kThickFrame = 0x00040000;   // WS_THICKFRAME
inline constexpr std::uint32_t kMinimizeBox = 0x00020000;  // WS_MINIMIZEBOX
inline constexpr std::uint32_t kMaximizeBox = 0x00010000;  // WS_MAXIMIZEBOX
inline constexpr std::uint32_t kVisible = 0x10000000;      // WS_VISIBLE
}  // namespace window_style

// Caption attributes of the desktop window manager, by their attribute number.
enum class CaptionAttribute : std::uint32_t {
    CaptionColor = 35,  // DWMWA_CAPTION_COLOR
    TextColor = 36,     // DWMWA_TEXT_COLOR
};

class WindowFrame {
public:
    virtual ~WindowFrame() = default;

    // The style bits; 0 for a handle that names no window.
    virtual std::uint32_t style(NativeWindowHandle window) = 0;
    virtual void set_style(NativeWindowHandle window, std::uint32_t style) = 0;
    // Redraws the frame after a style change without moving, sizing or
    // reordering the window. The error is the system's text.
    virtual Status refresh_frame(NativeWindowHandle window) = 0;
    // `colorref` is 0x00BBGGRR. The error is the system's text for the failure.
    virtual Status set_caption_attribute(NativeWindowHandle window, CaptionAttribute attribute,
                                         std::uint32_t colorref) = 0;
};

}  // namespace yat::platform
