#pragma once
// The simulated desktop's popup windows. Each keeps what a test reads: its
// place and size, shown / minimised / destroyed, its edit boxes with their
// texts and focus, and the drawing operations of its last paint. Tests act
// as the user through the control channel (commands below), on the loop.
//
//   popups                                   -> {"popups": [state...]}
//   popup_mouse {label, event: down|move|up, x, y, held?}   client coordinates;
//       a press inside an edit box focuses the box instead
//   popup_key {label, key}                   virtual-key code, or left|up|right|down
//   popup_type {label, id, text}             focuses edit box `id` and types its text
//   popup_focus_away {label}                 the focus goes to another window
//   popup_double_click {label, id}           double-click in edit box `id`
//   popup_canvas {label}                     paints what is due; -> {"ops": [...], "width", "height"}
//   popup_save_png {label, path}             the last paint rendered as a PNG
//   set_screen {x, y, width, height, fill, rects?: [[l, t, r, b, "#RRGGBB"]], primary?: [w, h]}
//   cursor {x?, y?}                          moves the cursor when given; -> {x, y}
//   button {down}                            the left button, as the whole desktop sees it
//   clipboard                                -> {"text": text | null}
//   clipboard_fail {message | null}
//   screen_reads                             -> {"reads": single-pixel reads so far}
#include <memory>
#include <string>

#include "platform/popup_window.h"

namespace yat::platform::sim {

class SimPopupWindow;

// The window of `label` (class name, then "#2", "#3" ... for later ones of
// the same class), or null.
std::shared_ptr<SimPopupWindow> find_popup(const std::string& label);

}  // namespace yat::platform::sim
