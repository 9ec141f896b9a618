#pragma once
// The simulated desktop's control channel: when YAT_SIM_DESKTOP names a Unix
// socket path, the desktop listens there for line-based JSON commands
// ({"cmd": "...", ...} -> {"ok": true, ...} or {"ok": false, "error": "..."}).
// Other parts of the simulated desktop (dialogs, window frames) add their
// commands and window state here.
//
// Commands of the desktop itself:
//   ping                                   -> {"pid"}
//   list_windows                           -> {"windows": [state...]}  (title, visible, focused, minimized,
//       maximized, always_on_top, skip_taskbar, decorations, maximizable, minimizable, closable, transparent,
//       scale_factor, inner_size, outer_position, icon {width,height,rgba hex}, frame {style, caption_color,
//       text_color, frame_refreshes}, document {url,title,html}, navigations [{url,outcome,error}],
//       requests [{url,kind,headers,status}], executed_scripts, initialization_scripts, webview, focus_on_create,
//       webview_data_folder, muted (null until set), and what the
//       program adds through platform::add_window_report)
//   window {label}                         -> {"window": state}
//   wait_idle {timeout_ms?}                waits until no page load is in flight and the loop has run the
//                                          work they left (default 20000 ms; an error when still busy)
//   post_message {label, text | value, source?}   the page posts (a string text, or any JSON value)
//   set_document_title {label, title}      the page's script retitles the document
//   page_fetch {label, url}                the page requests a URL through the resource hook
//       (post_message, set_document_title and page_fetch act for a simulated page only)
//   execute_script {label, script}         -> {"result": JSON text}: a script run in the window's page
//   capture_page {label, path}             -> {"bytes"}: the page as its engine renders it, saved as a PNG
//   engine                                 -> {"engine": "simulated" | "chromium", "pid", "profile"}
//   loop                                   -> {"periodic_runs"}: passes of the loop's periodic timers so far
//   engine_crash {label, what: page|browser}   Chromium only: the page's renderer or the browser crashes
//   user_close {label}, user_state {label, state: minimize|maximize|restore|focus},
//   user_resize {label, width, height}, user_move {label, x, y}
//   set_scale_factor {label?, factor}      no label: for windows built later
//   fail {op, message, label?}, clear_failures   op = a Window/WebView/WindowShell method name
//   frame_fail {label, call: refresh_frame|caption_color|text_color, message}
//   set_default_icon {icon: {width, height, rgba} | null}
//   dialog_answer {kind: files|folder|cancel|fail, paths?}, dialog_clear,
//   dialogs_shown -> {dialogs [{kind: pick_files|pick_folder|message_box, title, text?}], last_title}
//   opened -> {opened: [target...]}, opener_clear, opener_fail {message?}   the desktop's opener
//   popups, popup_mouse, popup_key, popup_type, popup_focus_away, popup_double_click, popup_canvas,
//   popup_save_png, set_screen, cursor, button, clipboard, clipboard_fail, screen_reads: the plain
//   popup windows (painted windows on the window base), screen, mouse and clipboard (see sim_popup_window.h)
//   control_click, list_select, list_activate: the child controls of a window, whose state joins the
//   window's report (see sim_controls.h)
//   media_players, media_set, media_clear, media_stall, media_clear_calls: the media-player controls
//   (see sim_media_player.h)
// Failures can also be set before start with YAT_SIM_DESKTOP_FAIL (below).
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace yat::platform::sim {

class SimDesktop;

// Runs on a channel thread (not the event loop). Throwing std::exception
// answers {"ok": false, "error": what()}; "ok": true is added to the reply.
using SimCommand = std::function<nlohmann::json(const nlohmann::json& request)>;
void register_sim_command(const std::string& name, SimCommand command);

// Adds to the listed state of one window (called under no desktop lock).
using SimWindowStateProvider = std::function<void(const std::string& label, nlohmann::json& window)>;
void register_sim_window_state(SimWindowStateProvider provider);

// Answers one command line (used by the socket server and by tests in-process).
std::string handle_sim_command_line(const std::string& line);

// Registers the window commands of `desktop`.
void register_desktop_commands(const std::shared_ptr<SimDesktop>& desktop);

// Listens on `path` (an existing socket file there is replaced) until the process ends.
Status start_sim_desktop_channel(const std::string& path);

// The environment variable that names the channel's socket path.
inline constexpr const char* kSimDesktopEnv = "YAT_SIM_DESKTOP";
// Failures set at start: "operation=message;operation@label=message;..."
inline constexpr const char* kSimDesktopFailEnv = "YAT_SIM_DESKTOP_FAIL";

}  // namespace yat::platform::sim
