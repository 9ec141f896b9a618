#pragma once
// The two windows' pictures, drawn from the state alone: the main window
// (which also records where its three links were drawn) and the magnifier.
#include "platform/canvas.h"
#include "yat_color_picker/picker_state.h"

namespace yat::picker {

// Written last in the footer, ending 10 pixels before the right edge.
inline constexpr const char* kMakerNotice = "yat 出品";

void paint_main_window(PickerState& state, platform::Canvas& canvas);

// `state` null: the main window is gone and nothing is drawn.
void paint_magnifier(const PickerState* state, platform::Point cursor, platform::Canvas& canvas);

}  // namespace yat::picker
