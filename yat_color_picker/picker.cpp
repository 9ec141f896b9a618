/*
 * Turns mouse, keyboard, focus and timer events into changes of one PickerState, then has
 * PickerWindows refresh what shows it. A click on the pick button starts picking; from then on
 * each tick samples the pixel under the cursor into the active colour, until a fresh press stores
 * it in the history and ends the picking. Bars, history cells and value boxes set the same active
 * colour directly. A handler that changes it must also call update_color_edits and
 * invalidate_main, because neither follows by itself.
 */
#include "yat_color_picker/picker.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace yat::picker {

bool is_web_address(std::string_view url) {
    auto starts = [&](std::string_view scheme) {
        return url.size() >= scheme.size() && ascii_iequals(url.substr(0, scheme.size()), scheme);
    };
    return starts("http://") || starts("https://");
}

// The windows and the desktop's members are held by reference, so they must outlive the Picker.
Picker::Picker(PickerState state, PickerDesktop desktop, PickerWindows& windows)
    : state_(std::move(state)), desktop_(desktop), windows_(windows) {}

void Picker::on_create() {
    place_magnifier();
    update_color_edits();
}

// Relies on the box ids running from kFirstBox in the order of value_box_texts.
void Picker::update_color_edits() {
    const auto texts = value_box_texts(state_.active_color);
    for (int i = 0; i < kBoxCount; ++i) windows_.set_box_text(kFirstBox + i, texts[static_cast<std::size_t>(i)]);
}

// Worked out anew from the cursor on each call, which lets the magnifier change corners when the
// cursor comes near it.
void Picker::place_magnifier() {
    const auto g = magnifier_geometry(state_.config);
    const auto origin = magnifier_origin(desktop_.pointer.cursor_pos(), desktop_.screen.virtual_screen(), g.size);
    windows_.move_magnifier(origin, g.size, g.size + kBandHeight);
}

// Reads the pixel under the cursor into the active colour; in a tick this
// may also be the pick.
void Picker::sample(bool may_pick) {
    const bool down = may_pick && desktop_.pointer.left_button_down();
    const auto cursor = desktop_.pointer.cursor_pos();
    const Color c = desktop_.screen.pixel(cursor.x, cursor.y);
    state_.active_color = c;
    if (may_pick) {
        // The press that started picking is still held during the first ticks and must not count
        // as the pick. Held, released, pressed again: the first tick waits, the second clears the
        // flag, the third picks.
        if (state_.wait_release) {
            if (!down) state_.wait_release = false;
        } else if (down && !state_.button_was_down) {
            state_.history.push(c);
            state_.picking = false;
            windows_.hide_magnifier();
            windows_.invalidate_main();
        }
        // Remembered so that only the change from up to down picks; holding the button adds one
        // history entry, not one per tick.
        state_.button_was_down = down;
    }
    // Spares the boxes and the main window a refresh while successive samples give the same
    // colour.
    if (c != state_.shown_color) {
        state_.shown_color = c;
        update_color_edits();
        windows_.invalidate_main();
    }
    place_magnifier();
    windows_.invalidate_magnifier();
}

void Picker::on_tick() {
    if (!state_.picking) {
        // Idle ticks follow the button only; no pixel is read.
        state_.button_was_down = desktop_.pointer.left_button_down();
        return;
    }
    sample(true);
}

// Works only while picking. The sums are made in 64 bits, so a cursor at the edge of the integer
// range cannot overflow.
void Picker::nudge_cursor(std::int32_t dx, std::int32_t dy) {
    if (!state_.picking) return;
    const auto p = desktop_.pointer.cursor_pos();
    const auto vs = desktop_.screen.virtual_screen();
    // A virtual screen without area keeps the cursor where it is.
    if (vs.width >= 1 && vs.height >= 1) {
        auto clamp_axis = [](std::int64_t v, std::int64_t lo, std::int64_t extent) {
            // The last valid coordinate is lo + extent - 1: a screen from -1920 with width 3840
            // allows -1920..1919. std::clamp needs its low bound not above its high one, hence the
            // test for an area of at least 1 by 1.
            return clamp_i32(std::clamp(v, lo, lo + extent - 1));
        };
        desktop_.pointer.set_cursor_pos({clamp_axis(std::int64_t{p.x} + dx, vs.x, vs.width),
                                         clamp_axis(std::int64_t{p.y} + dy, vs.y, vs.height)});
    }
    // Samples at once instead of waiting for the tick; false leaves the button flags alone, so a
    // key press can never pick.
    sample(false);
}

void Picker::open(const std::string& url) {
    if (!is_web_address(url)) return;
    (void)desktop_.opener.open(url);
}

void Picker::copy_active_color() { (void)desktop_.clipboard.set_text(hex_text(state_.active_color)); }

void Picker::on_left_down(std::int32_t x, std::int32_t y) {
    // The title strip is handled first and returns early, so nothing is invalidated after
    // destroy_main.
    if (y < 28) {
        if (x >= 300) {
            windows_.destroy_main();
        } else if (x >= 260) {
            windows_.minimize_main();
        } else {
            windows_.begin_move_main();
        }
        return;
    }
    if (94 <= x && x <= 204 && 98 <= y && y <= 161) {
        // y runs over 98..161, so the quotient stays within 0..2; y = 130 gives 32 / 23 = 1,
        // green.
        state_.drag_channel = (y - 98) / 23;
        // Keeps mouse moves coming when the drag leaves the window; on_left_up gives the capture
        // back.
        windows_.capture_mouse();
        state_.active_color = with_channel(state_.active_color, state_.drag_channel, bar_value(x));
        update_color_edits();
    } else if (255 <= x && x <= 314 && 188 <= y && y <= 247) {
        // The ranges tested above keep both quotients within 0..2. A click at (280, 210) gives row
        // 1, column 1, cell 4.
        state_.active_color = state_.history.colors[static_cast<std::size_t>(((y - 188) / 20) * 3 + (x - 255) / 20)];
        update_color_edits();
    } else if (255 <= x && x <= 315 && 42 <= y && y <= 83) {
        if (!state_.picking) {
            state_.picking = true;
            state_.wait_release = true;
            state_.button_was_down = true;
            place_magnifier();
            windows_.show_magnifier();
            windows_.invalidate_magnifier();
        }
    } else if (state_.select_link_rect.contains(x, y)) {
        // %23 is the escaped "#"; a bare one would begin the address's fragment and not reach the
        // server.
        open(state_.config.select_color_url + "%23" + hex_digits(state_.active_color));
    } else if (state_.footer_left_rect.contains(x, y)) {
        open(state_.config.links.footer_left.url);
    } else if (state_.footer_right_rect.contains(x, y)) {
        open(state_.config.links.footer_right.url);
    } else if (81 <= x && x <= 229 && y >= 176) {
        // This area has no lower bound and can overlap the footer links, so it must be tested
        // after them.
        copy_active_color();
    }
    windows_.invalidate_main();
}

// The channel stays the one chosen at the press, whatever the height of the mouse, and bar_value
// holds positions past the bar's ends at 0 or 255.
void Picker::on_mouse_move(std::int32_t x, bool left_held) {
    if (state_.drag_channel < 0 || !left_held) return;
    state_.active_color = with_channel(state_.active_color, state_.drag_channel, bar_value(x));
    update_color_edits();
    windows_.invalidate_main();
}

void Picker::on_left_up() {
    if (state_.drag_channel < 0) return;
    state_.drag_channel = -1;
    windows_.release_mouse();
}

void Picker::on_key_down(Key key) {
    switch (key) {
        case Key::Left: nudge_cursor(-1, 0); break;
        case Key::Up: nudge_cursor(0, -1); break;
        case Key::Right: nudge_cursor(1, 0); break;
        case Key::Down: nudge_cursor(0, 1); break;
        case Key::Other: break;
    }
}

// A channel box replaces one channel of the active colour, which is why that colour is passed
// along. Text that does not parse changes nothing, and the box keeps it for now.
void Picker::commit_value_box(int id) {
    if (id < kFirstBox || id >= kFirstBox + kBoxCount) return;
    auto c = parse_value_box(id, cut_box_text(windows_.box_text(id)), state_.active_color);
    if (!c) return;
    state_.active_color = *c;
    // Also rewrites the edited box in its standard form: "007" becomes "7".
    update_color_edits();
    windows_.invalidate_main();
}

void Picker::on_box_double_click(int id) { windows_.select_all_and_copy(id); }

void Picker::paint(platform::Canvas& canvas) { paint_main_window(state_, canvas); }

void Picker::paint_magnifier(platform::Canvas& canvas) {
    // The qualifier is needed: inside the class the bare name finds this member, not the free
    // function.
    picker::paint_magnifier(&state_, desktop_.pointer.cursor_pos(), canvas);
}

}  // namespace yat::picker
