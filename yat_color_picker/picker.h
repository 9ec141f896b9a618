#pragma once
// The picker window's behaviour, message by message: the 16 ms sampling
// tick, picking, the history, the bars, the value boxes, the links, the
// clipboard copy, the arrow-key nudges and the magnifier's placement.
#include <cstdint>
#include <string_view>

#include "platform/canvas.h"
#include "yat_color_picker/picker_ports.h"
#include "yat_color_picker/painting.h"
#include "yat_color_picker/picker_state.h"

namespace yat::picker {

enum class Key { Left, Up, Right, Down, Other };

inline constexpr int kTimerMillis = 16;
// Value box rectangles (the painted boxes; the controls sit 1 pixel inside).
inline constexpr platform::Rect kBoxRects[kBoxCount] = {
    {86, 63, 223, 85}, {52, 96, 83, 116}, {52, 119, 83, 139}, {52, 142, 83, 162}, {86, 178, 223, 199}, {86, 212, 223, 233}};

// The address opened for `url`, or nothing: only http and https addresses
// are handed to the opener, so a planted setting cannot start a program.
bool is_web_address(std::string_view url);

class Picker {
public:
    Picker(PickerState state, PickerDesktop desktop, PickerWindows& windows);

    // After the windows and boxes exist: place the magnifier, fill the boxes.
    void on_create();
    void on_tick();
    void on_left_down(std::int32_t x, std::int32_t y);
    void on_mouse_move(std::int32_t x, bool left_held);
    void on_left_up();
    void on_key_down(Key key);
    // A box lost the keyboard focus.
    void commit_value_box(int id);
    void on_box_double_click(int id);
    void nudge_cursor(std::int32_t dx, std::int32_t dy);

    void paint(platform::Canvas& canvas);
    void paint_magnifier(platform::Canvas& canvas);

    const PickerState& state() const { return state_; }

private:
    void update_color_edits();
    void place_magnifier();
    void sample(bool may_pick);
    void open(const std::string& url);
    void copy_active_color();

    PickerState state_;
    PickerDesktop desktop_;
    PickerWindows& windows_;
};

}  // namespace yat::picker
