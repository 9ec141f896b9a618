#pragma once
// Styling of a web window after it is built: title bar and border, caption
// colours, title-bar icon and the three title-bar buttons. Each step returns
// the text of what failed (the caller logs it with its own prefix); none of
// them undoes an earlier step.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/window.h"
#include "platform/window_frame.h"

namespace yat::web {

// "#RRGGBB" or "RRGGBB" to a COLORREF (0x00BBGGRR).
Result<std::uint32_t> parse_color(std::string_view text);

// With a title bar: decorations on, `has_border` unused. Without: no
// decorations and either no frame or a thin sizable border.
Status apply_border_and_title_bar(platform::Window& window, platform::WindowFrame& frame, bool has_border,
                                  bool has_title_bar);

// At creation: no colour given leaves the window untouched.
Status set_title_bar_colors(platform::Window& window, platform::WindowFrame& frame,
                            const std::optional<std::string>& background, const std::optional<std::string>& text);
// On reuse: the native handle is needed even when no colour is given.
Status update_title_bar_colors(platform::Window& window, platform::WindowFrame& frame,
                               const std::optional<std::string>& background, const std::optional<std::string>& text);

// The icon file's pixels, or the program's own icon when there is no path.
Status apply_title_bar_icon(platform::WindowShell& shell, platform::Window& window,
                            const std::optional<std::filesystem::path>& icon_path);

// Writes one line to the diagnostic log; empty when logging is off.
using LogLine = std::function<void(const std::string&)>;

struct TitleBarButtons {
    bool maximize = true;
    bool minimize = true;
    bool close = true;
};
// Asks for all three settings whatever happens; each failure is logged.
void apply_title_bar_buttons(platform::Window& window, const TitleBarButtons& buttons, const LogLine& log);

}  // namespace yat::web
