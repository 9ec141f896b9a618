// The window tree on the simulated desktop's control channel:
//   desktop_tree                       -> {"windows": [{handle, class, title, parent, parent_class, style,
//                                          visible, rect {left,top,right,bottom}, client {width,height},
//                                          children [handles]}...] (depth first, Z order),
//                                          "monitors": [{left,top,right,bottom,primary}],
//                                          "messages": [{window, message, wparam, lparam, flags, timeout_ms}],
//                                          "dpi_hosting": n | null}
//   tree_add_window {class, title?, parent?, after?, x?, y?, width?, height?, frame? [l,t,r,b], style?}
//                                      -> {"handle"}
//   tree_remove_window {handle}        destroys it (the program's own windows survive as top-level ones)
//   tree_set_layout {layout: progman_child|top_level_pair|none}
//   tree_set_hung {handle, hung}
//   tree_set_monitors {monitors: [{left, top, width, height}...]}  (the first is the primary)
//   tree_fail {call, code, handle?, after?}, tree_clear_failures
// Each window of the shell also lists "desktop": {handle, parent, parent_class, style, rect}.
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_desktop_channel.h"
#include "platform/sim/sim_desktop_tree.h"

namespace yat::platform::sim {
namespace {

using nlohmann::json;

json rect_json(const Rect& r) {
    return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// Handle 0 stands for no parent. It gives an empty string, as does a handle the tree does not
// know, so a reply is still built when a parent cannot be found.
std::string class_of(SimDesktopTree& tree, WindowHandle h) {
    if (h == 0) return "";
    auto w = tree.window(h);
    return w ? w->class_name : "";
}

json window_json(SimDesktopTree& tree, const SimTreeWindow& w) {
    json out;
    out["handle"] = w.handle;
    out["class"] = w.class_name;
    out["title"] = w.title;
    out["parent"] = w.parent;
    out["parent_class"] = class_of(tree, w.parent);
    out["style"] = w.style;
    out["visible"] = (w.style & desktop::kStyleVisible) != 0;
    // The key is left out when the tree gives no screen rectangle, so readers must check for it.
    if (auto r = tree.screen_rect(w.handle)) out["rect"] = rect_json(*r);
    // The client size is the outer size less the frame on both sides: a width of 800 with 8 left
    // and 8 right gives 784.
    out["client"] = {{"width", w.width - w.frame.left - w.frame.right},
                     {"height", w.height - w.frame.top - w.frame.bottom}};
    out["children"] = w.children;
    return out;
}

// Accepts only an unsigned JSON number; a negative number, a fraction or a string gives the same
// "missing" error as an absent key. The contains test must come first, because reading an absent
// key of a const json object with [] is undefined.
WindowHandle handle_of(const json& req, const char* key) {
    if (!req.contains(key) || !req[key].is_number_unsigned()) throw std::runtime_error(std::string("missing ") + key);
    return req[key].get<WindowHandle>();
}

void register_all() {
    register_sim_command("desktop_tree", [](const json&) {
        SimDesktopTree& tree = sim_desktop_tree();
        json windows = json::array();
        for (const SimTreeWindow& w : tree.all_windows()) windows.push_back(window_json(tree, w));
        json monitors = json::array();
        for (const MonitorInfo& m : tree.monitors()) {
            json j = rect_json(m.monitor);
            j["primary"] = m.primary;
            monitors.push_back(j);
        }
        json messages = json::array();
        for (const SimSentMessage& m : tree.sent_messages()) {
            messages.push_back({{"window", m.window}, {"message", m.message}, {"wparam", m.wparam},
                                {"lparam", m.lparam}, {"flags", m.flags}, {"timeout_ms", m.timeout_ms}});
        }
        json out{{"windows", windows}, {"monitors", monitors}, {"messages", messages}};
        auto dpi = tree.dpi_hosting_set();
        // An explicit null keeps the key in every reply. Both branches are wrapped in json because
        // the conditional needs a single type.
        out["dpi_hosting"] = dpi ? json(*dpi) : json(nullptr);
        return out;
    });
    register_sim_command("tree_add_window", [](const json& req) {
        SimTreeWindowSpec desc;
        // The class is the one required field: at() throws when it is absent, while the fields
        // below fall back to defaults.
        desc.class_name = req.at("class").get<std::string>();
        desc.title = req.value("title", "");
        desc.parent = req.value("parent", WindowHandle{0});
        desc.after = req.value("after", WindowHandle{0});
        desc.x = req.value("x", 0);
        desc.y = req.value("y", 0);
        desc.width = req.value("width", 0);
        desc.height = req.value("height", 0);
        // A given style replaces this default whole, so a caller who passes one must include the
        // visible bit to get a visible window.
        desc.style = req.value("style", desktop::kStyleVisible);
        if (req.contains("frame")) {
            auto f = req["frame"].get<std::vector<std::int32_t>>();
            // The size is checked before the four elements are indexed; their order is left, top,
            // right, bottom.
            if (f.size() != 4) throw std::runtime_error("frame takes four numbers");
            desc.frame = {f[0], f[1], f[2], f[3]};
        }
        WindowHandle h = sim_desktop_tree().add_window(desc);
        // Zero is never a usable handle here, so it serves as the failure result and becomes an
        // error for the caller.
        if (h == 0) throw std::runtime_error("no such parent");
        return json{{"handle", h}};
    });
    register_sim_command("tree_remove_window", [](const json& req) {
        sim_desktop_tree().remove_window(handle_of(req, "handle"));
        return json::object();
    });
    register_sim_command("tree_set_layout", [](const json& req) {
        // The layout goes through the same text form that apply_tree_spec parses, so "none" is
        // passed as "layout=none" and a refusal comes back with the parser's own error text.
        std::string desc = "layout=" + req.at("layout").get<std::string>();
        std::string error;
        if (!apply_tree_spec(sim_desktop_tree(), desc, &error)) throw std::runtime_error(error);
        return json::object();
    });
    register_sim_command("tree_set_hung", [](const json& req) {
        // Leaving out "hung" means true, so a request with only a handle hangs the window; freeing
        // it takes an explicit false.
        sim_desktop_tree().set_hung(handle_of(req, "handle"), req.value("hung", true));
        return json::object();
    });
    register_sim_command("tree_set_monitors", [](const json& req) {
        std::vector<MonitorInfo> monitors;
        for (const json& m : req.at("monitors")) {
            MonitorInfo info;
            std::int32_t left = m.value("left", 0);
            std::int32_t top = m.value("top", 0);
            // Requests give a size but the rectangle holds edges: left 1920 with width 1280 gives
            // right 3200.
            info.monitor = {left, top, left + m.value("width", 0), top + m.value("height", 0)};
            // The work area equals the whole monitor, so no space is set aside for a taskbar.
            info.work = info.monitor;
            // Tested before the push_back below, so it is true for the first entry alone.
            info.primary = monitors.empty();
            monitors.push_back(info);
        }
        sim_desktop_tree().set_monitors(std::move(monitors));
        return json::object();
    });
    register_sim_command("tree_set_foreground", [](const json& req) {
        sim_desktop_tree().set_foreground(handle_of(req, "handle"));
        return json::object();
    });
    register_sim_command("tree_fail", [](const json& req) {
        // The call and code are required and throw when absent; handle and after are passed as 0
        // when the request leaves them out.
        sim_desktop_tree().fail(req.at("call").get<std::string>(), req.at("code").get<std::uint32_t>(),
                                req.value("handle", WindowHandle{0}), req.value("after", 0u));
        return json::object();
    });
    register_sim_command("tree_clear_failures", [](const json&) {
        sim_desktop_tree().clear_failures();
        return json::object();
    });
    // Adds the tree's view of a window to the state the channel reports for it. A window without a
    // native handle, or with one the tree does not know, is left as it was, so "desktop" may be
    // absent.
    register_sim_window_state([](const std::string&, json& window) {
        if (!window.contains("native_handle")) return;
        SimDesktopTree& tree = sim_desktop_tree();
        auto w = tree.window(window["native_handle"].get<WindowHandle>());
        if (!w) return;
        json d{{"handle", w->handle},
               {"parent", w->parent},
               {"parent_class", class_of(tree, w->parent)},
               {"style", w->style}};
        if (auto r = tree.screen_rect(w->handle)) d["rect"] = rect_json(*r);
        window["desktop"] = d;
    });
}

}  // namespace

void register_desktop_tree_commands() {
    static std::once_flag once;
    // Repeated or concurrent calls register the commands once; a caller that arrives during the
    // first run waits until it has finished.
    std::call_once(once, register_all);
}

}  // namespace yat::platform::sim
