/*
 * Turns the launch arguments into options by matching each, trimmed and lowered, against fixed
 * spellings; the first unknown one ends parsing with an error.
 */
#include "yat_p2p/command_line.h"

#include "common/text.h"

namespace yat::p2p {

Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args) {
    LaunchOptions options;
    // Lets a hide request win in either order: "hide_win show_win" and "show_win hide_win" both
    // end hidden.
    bool hide_seen = false;
    for (const std::string& raw : args) {
        // Only A to Z are lowered, so other letters stay as the user wrote them.
        const std::string arg = ascii_lower(trim_white_space(raw));
        if (arg.empty()) continue;
        if (arg == "hide_win" || arg == "--hide-win") {
            options.hidden = true;
            hide_seen = true;
        } else if (arg == "show_win" || arg == "--show-win") {
            if (!hide_seen) options.hidden = false;
        } else if (arg == "tracker_mode=cn" || arg == "tracker_mode=china" || arg == "--tracker-mode=cn") {
            // Tracker modes have no such rule: the last one given wins.
            options.tracker_mode = TrackerMode::CnFirst;
        } else if (arg == "tracker_mode=global" || arg == "--tracker-mode=global") {
            options.tracker_mode = TrackerMode::GlobalFirst;
        } else if (arg == "tracker_mode=global_only" || arg == "--tracker-mode=global-only") {
            options.tracker_mode = TrackerMode::GlobalOnly;
        } else {
            return Error{"不支持的启动参数: " + arg};
        }
    }
    return options;
}

}  // namespace yat::p2p
