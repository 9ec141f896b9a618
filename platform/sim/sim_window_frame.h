#pragma once
// The simulated desktop's native frames: style bits and caption colours of
// each window by native handle, readable by tests, with a failure switch per
// call. The simulated window shell creates a frame for each window it builds
// and mirrors its decoration and button settings into the style bits.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_frame.h"

namespace yat::platform::sim {

// The calls that can be made to fail.
enum class FrameCall { RefreshFrame, CaptionColor, TextColor };
// "refresh_frame", "caption_color", "text_color".
std::optional<FrameCall> frame_call_from_name(std::string_view name);

struct SimFrameState {
    std::uint32_t style = 0;  // kept by the desktop's window tree
    std::optional<std::uint32_t> caption_color;  // COLORREF; absent: system default
    std::optional<std::uint32_t> text_color;
    std::uint64_t frame_refreshes = 0;
};

// Style bits of a freshly built window with these settings.
std::uint32_t initial_style(bool decorations, bool maximizable, bool minimizable);

class SimWindowFrames : public WindowFrame {
public:
    // Text of the failure for a handle that names no window.
    static constexpr std::string_view kInvalidHandle = "Invalid window handle.";

    // Registers a window's frame and returns its new (never zero) handle.
    NativeWindowHandle add_window(std::uint32_t style);
    void remove_window(NativeWindowHandle window);

    // What the shell's own operations do to the style bits.
    void apply_decorations(NativeWindowHandle window, bool on);
    void apply_maximizable(NativeWindowHandle window, bool on);
    void apply_minimizable(NativeWindowHandle window, bool on);

    std::optional<SimFrameState> state(NativeWindowHandle window) const;
    // Until cleared, every `call` on this window fails with `text`.
    void fail(NativeWindowHandle window, FrameCall call, std::string text);
    void clear_failure(NativeWindowHandle window, FrameCall call);

    std::uint32_t style(NativeWindowHandle window) override;
    void set_style(NativeWindowHandle window, std::uint32_t style) override;
    Status refresh_frame(NativeWindowHandle window) override;
    Status set_caption_attribute(NativeWindowHandle window, CaptionAttribute attribute,
                                 std::uint32_t colorref) override;

private:
    struct Entry {
        SimFrameState state;
        std::map<FrameCall, std::string> failures;
    };
    Entry* find(NativeWindowHandle window);
    void set_bits(NativeWindowHandle window, std::uint32_t bits, bool on);

    mutable std::mutex mutex_;
    std::map<NativeWindowHandle, Entry> windows_;
};

}  // namespace yat::platform::sim
