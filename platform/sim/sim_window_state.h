#pragma once
// What the simulated desktop knows of one window and its web view; read by
// tests through the desktop's control channel.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace yat::platform::sim {

struct SimRequestRecord {
    std::string url;
    std::string kind;
    std::vector<std::pair<std::string, std::string>> headers;
    long status = 0;
    bool ok = false;
};

struct SimNavigationRecord {
    std::string url;      // "about:string" for NavigateToString
    std::string outcome;  // "pending", "success", "failed", "cancelled"
    std::string error;
};

struct SimWindowState {
    WindowSettings settings;
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool decorations = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    double scale_factor = 1.0;
    std::int64_t inner_width = 800;
    std::int64_t inner_height = 600;
    std::int32_t x = 100;
    std::int32_t y = 100;
    Icon icon;
    bool has_icon = false;
    bool close_requested = false;
    std::uintptr_t native_handle = 0;

    // web view
    std::optional<bool> muted;  // the engine's mute switch, once set
    std::string document_url = "about:blank";
    std::string document_html;
    std::string document_title;
    std::uint64_t documents_created = 0;
    std::vector<SimNavigationRecord> navigations;
    std::vector<SimRequestRecord> requests;
    std::vector<std::string> executed_scripts;
    std::vector<std::string> injected_scripts;  // initialization scripts run, one entry per document
};

}  // namespace yat::platform::sim
