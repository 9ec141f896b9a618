/*
 * Applies look settings to a built window by two routes: the window's own calls for decorations,
 * icon and buttons, and its native handle for style bits and caption colours. The steps share no
 * state and don't depend on one another's results. Those that return a status stop at their first
 * failure and leave earlier changes in place, while the button step tries everything and only logs
 * what failed.
 */
#include "yat_web/window_style.h"


#include "common/text.h"
#include "platform/file.h"
#include "yat_web/icon_image.h"

namespace yat::web {

namespace {

constexpr std::string_view kColorError = "颜色必须是 #RRGGBB 或 RRGGBB";
// WS_CAPTION and WS_THICKFRAME cleared; WS_BORDER and WS_THICKFRAME for a border.
constexpr std::uint32_t kFrameMask = 0xFF3BFFFF;
constexpr std::uint32_t kBorderBits = 0x00840000;

// Expects a hex digit the caller has already checked; whatever is outside 0-9 and a-f is taken as
// A-F, so 'B' gives 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

Status apply_colors(platform::Window& window, platform::WindowFrame& frame,
                    const std::optional<std::string>& background, const std::optional<std::string>& text,
                    bool updating) {
    if (!updating && !background && !text) return ok_status();
    auto handle = window.native_handle();
    if (!handle) return make_error("无法获取窗口句柄: " + handle.error());
    const std::string verb = updating ? "无法更新" : "无法设置";
    struct Step {
        const std::optional<std::string>& color;
        platform::CaptionAttribute attribute;
        const char* label;
    };
    // Background first, then text. A missing colour is skipped, which leaves that attribute as it
    // was even on an update; a failure on the text colour leaves the new background set.
    for (const Step& step : {Step{background, platform::CaptionAttribute::CaptionColor, "标题栏背景颜色"},
                             Step{text, platform::CaptionAttribute::TextColor, "标题栏文字颜色"}}) {
        if (!step.color) continue;
        auto value = parse_color(*step.color);
        if (!value) return Error{value.error()};
        if (auto set = frame.set_caption_attribute(*handle, step.attribute, *value); !set)
            return make_error(verb + step.label + ": " + set.error());
    }
    return ok_status();
}

// Four bytes per pixel, so 32 by 32 needs exactly 4096. The width is cast first so that the
// product is computed in size_t.
bool icon_is_usable(const platform::Icon& icon) {
    return icon.width > 0 && icon.height > 0 &&
           icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4;
}

}  // namespace

Result<std::uint32_t> parse_color(std::string_view text) {
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 6) return make_error(std::string(kColorError));
    for (char c : text)
        if (!is_ascii_hex_digit(c)) return make_error(std::string(kColorError));
    // Red ends up in the lowest byte: #1A2B3C gives 0x1A | 0x2B << 8 | 0x3C << 16 = 0x003C2B1A.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])); };
    return byte(0) | byte(2) << 8 | byte(4) << 16;
}

Status apply_border_and_title_bar(platform::Window& window, platform::WindowFrame& frame, bool has_border,
                                  bool has_title_bar) {
    if (has_title_bar) {
        if (auto on = window.set_decorations(true); !on) return make_error("无法显示窗口标题栏: " + on.error());
        return ok_status();
    }
    if (auto off = window.set_decorations(false); !off) return make_error("无法隐藏窗口标题栏: " + off.error());
    auto handle = window.native_handle();
    if (!handle) return make_error("无法获取窗口句柄: " + handle.error());
    // Read after decorations are turned off, so the mask works on the style that call left. For
    // example 0x14CF0000 becomes 0x140B0000, and with a border 0x148F0000.
    std::uint32_t style = frame.style(*handle) & kFrameMask;
    if (has_border) style |= kBorderBits;
    frame.set_style(*handle, style);
    // Windows caches frame data, so the new style bits may not show until the frame is
    // recalculated.
    if (auto redraw = frame.refresh_frame(*handle); !redraw)
        return make_error("无法更新窗口边框样式: " + redraw.error());
    return ok_status();
}

Status set_title_bar_colors(platform::Window& window, platform::WindowFrame& frame,
                            const std::optional<std::string>& background, const std::optional<std::string>& text) {
    return apply_colors(window, frame, background, text, false);
}

Status update_title_bar_colors(platform::Window& window, platform::WindowFrame& frame,
                               const std::optional<std::string>& background, const std::optional<std::string>& text) {
    return apply_colors(window, frame, background, text, true);
}

Status apply_title_bar_icon(platform::WindowShell& shell, platform::Window& window,
                            const std::optional<std::filesystem::path>& icon_path) {
    // A given path that can't be read, decoded or used is an error; it does not fall back to the
    // program's own icon.
    if (icon_path) {
        platform::SystemError why;
        auto bytes = platform::read_file(*icon_path, &why);
        if (!bytes) return make_error("无法读取标题栏图标: " + why.text);
        auto icon = decode_icon_image(*bytes);
        if (!icon) return make_error("无法读取标题栏图标: " + icon.error());
        if (!icon_is_usable(*icon)) return make_error("无法更新标题栏图标: icon pixels do not match its size");
        if (auto set = window.set_icon(*icon); !set) return make_error("无法更新标题栏图标: " + set.error());
        return ok_status();
    }
    auto own = shell.default_window_icon();
    // Having no default icon is not a failure: the window's icon is simply left alone.
    if (!own) return ok_status();
    if (!icon_is_usable(*own)) return make_error("无法恢复默认标题栏图标: icon pixels do not match its size");
    if (auto set = window.set_icon(*own); !set) return make_error("无法恢复默认标题栏图标: " + set.error());
    return ok_status();
}

void apply_title_bar_buttons(platform::Window& window, const TitleBarButtons& buttons, const LogLine& log) {
    // Braced initialisers run left to right, so all three calls are made before a result is looked
    // at, and an empty log skips only the reporting.
    const Status results[] = {
        window.set_maximizable(buttons.maximize),
        window.set_minimizable(buttons.minimize),
        window.set_closable(buttons.close),
    };
    if (!log) return;
    for (const Status& r : results)
        if (!r) log("窗口标题栏按钮更新失败，已继续显示窗口: " + r.error());
}

}  // namespace yat::web
