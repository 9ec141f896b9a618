/*
 * Keeps a caption colour, refresh count and failure record per native handle, while the style bits
 * stay in the desktop's window tree. A window must be added here before the other calls act on it;
 * its handle comes from the tree and keys both places. One mutex guards the records and is held
 * during several tree calls. It is not recursive, so the tree must not call back into the frames
 * from those.
 */
#include "platform/sim/sim_window_frame.h"

#include "platform/sim/sim_desktop_tree.h"

namespace yat::platform::sim {

namespace ws = window_style;

std::optional<FrameCall> frame_call_from_name(std::string_view name) {
    if (name == "refresh_frame") return FrameCall::RefreshFrame;
    if (name == "caption_color") return FrameCall::CaptionColor;
    if (name == "text_color") return FrameCall::TextColor;
    return std::nullopt;
}

// The system menu and sizing frame are set whatever the arguments. For example, (true, false,
// true) adds the caption and minimize box and leaves out the maximize box.
std::uint32_t initial_style(bool decorations, bool maximizable, bool minimizable) {
    std::uint32_t style = ws::kSystemMenu | ws::kThickFrame;
    if (decorations) style |= ws::kCaption;
    if (maximizable) style |= ws::kMaximizeBox;
    if (minimizable) style |= ws::kMinimizeBox;
    return style;
}

// The window itself (handle, style bits, place in the tree) lives in the
// desktop's window tree; the frames keep the caption colours and failures.
NativeWindowHandle SimWindowFrames::add_window(std::uint32_t style) {
    // The tree is called before the lock is taken, since its handle is the key for the new record.
    NativeWindowHandle handle = sim_desktop_tree().add_shell_window("", style);
    std::lock_guard lock(mutex_);
    // Indexing the map creates the record, with no colours, no refreshes and no failures.
    windows_[handle];
    return handle;
}

// The record goes first, in its own lock scope, so calls that arrive before the tree removal
// already find no window. The tree is then called without the mutex.
void SimWindowFrames::remove_window(NativeWindowHandle window) {
    {
        std::lock_guard lock(mutex_);
        windows_.erase(window);
    }
    sim_desktop_tree().remove_window(window);
}

// The caller must hold mutex_ and keep it while using the pointer, because remove_window may erase
// the entry.
SimWindowFrames::Entry* SimWindowFrames::find(NativeWindowHandle window) {
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

// Reading the old style and writing the new one happen under one lock, so two changes made through
// this class cannot lose each other's bits. An unknown handle is ignored.
void SimWindowFrames::set_bits(NativeWindowHandle window, std::uint32_t bits, bool on) {
    std::lock_guard lock(mutex_);
    if (!find(window)) return;
    auto tree_window = sim_desktop_tree().window(window);
    if (!tree_window) return;
    std::uint32_t style = on ? tree_window->style | bits : tree_window->style & ~bits;
    sim_desktop_tree().shell_set_style(window, style);
}

// A decorated window has the caption and the sizing frame; turning
// decorations off removes the caption only, as a typical shell does.
void SimWindowFrames::apply_decorations(NativeWindowHandle window, bool on) {
    if (on)
        set_bits(window, ws::kCaption | ws::kThickFrame | ws::kSystemMenu, true);
    else
        set_bits(window, ws::kCaption, false);
}

void SimWindowFrames::apply_maximizable(NativeWindowHandle window, bool on) {
    set_bits(window, ws::kMaximizeBox, on);
}

void SimWindowFrames::apply_minimizable(NativeWindowHandle window, bool on) {
    set_bits(window, ws::kMinimizeBox, on);
}

// The style in the stored record is not kept current, so the copy takes it from the tree. If the
// tree no longer has the window, the style stays 0.
std::optional<SimFrameState> SimWindowFrames::state(NativeWindowHandle window) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return std::nullopt;
    SimFrameState out = it->second.state;
    if (auto w = sim_desktop_tree().window(window)) out.style = w->style;
    return out;
}

// A second failure for the same call replaces the first text; an unknown handle is ignored.
void SimWindowFrames::fail(NativeWindowHandle window, FrameCall call, std::string text) {
    std::lock_guard lock(mutex_);
    if (Entry* e = find(window)) e->failures[call] = std::move(text);
}

void SimWindowFrames::clear_failure(NativeWindowHandle window, FrameCall call) {
    std::lock_guard lock(mutex_);
    if (Entry* e = find(window)) e->failures.erase(call);
}

// A result of 0 can mean an unknown window as well as a style with no bits set.
std::uint32_t SimWindowFrames::style(NativeWindowHandle window) {
    std::lock_guard lock(mutex_);
    if (!find(window)) return 0;
    auto w = sim_desktop_tree().window(window);
    return w ? w->style : 0;
}

void SimWindowFrames::set_style(NativeWindowHandle window, std::uint32_t style) {
    std::lock_guard lock(mutex_);
    if (find(window)) sim_desktop_tree().shell_set_style(window, style);
}

Status SimWindowFrames::refresh_frame(NativeWindowHandle window) {
    std::lock_guard lock(mutex_);
    Entry* e = find(window);
    if (!e) return make_error(std::string(kInvalidHandle));
    // The failure is tested before the counter, so frame_refreshes counts successful refreshes
    // alone.
    if (auto it = e->failures.find(FrameCall::RefreshFrame); it != e->failures.end()) return make_error(it->second);
    ++e->state.frame_refreshes;
    return ok_status();
}

Status SimWindowFrames::set_caption_attribute(NativeWindowHandle window, CaptionAttribute attribute,
                                              std::uint32_t colorref) {
    std::lock_guard lock(mutex_);
    Entry* e = find(window);
    if (!e) return make_error(std::string(kInvalidHandle));
    // Attributes other than CaptionColor are handled as the text colour. A forced failure returns
    // before the assignment, which leaves the previous colour in place.
    FrameCall call = attribute == CaptionAttribute::CaptionColor ? FrameCall::CaptionColor : FrameCall::TextColor;
    if (auto it = e->failures.find(call); it != e->failures.end()) return make_error(it->second);
    if (call == FrameCall::CaptionColor)
        e->state.caption_color = colorref;
    else
        e->state.text_color = colorref;
    return ok_status();
}

}  // namespace yat::platform::sim
