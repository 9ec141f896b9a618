/*
 * Keeps popup windows as plain state, with no native window behind them, and lets control-channel
 * commands play the user. A command finds its window by label in the registry, runs on that
 * window's loop and usually ends in a WindowMessage to the handler the application installed.
 * Painting goes the same way: an invalidate posts one paint, the handler draws on a recording
 * canvas, and the recorded operations are kept for later reading or rendering. The registry has a
 * mutex, but a window's fields have none, so commands must reach them through the loop.
 */
#include "platform/sim/sim_popup_window.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.h"
#include "platform/sim/sim_canvas.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_channel.h"
#include "platform/sim/sim_screen.h"

namespace yat::platform::sim {

using nlohmann::json;

// Must be held by a shared_ptr, because close and invalidate call shared_from_this to post work
// that may outlive the window.
class SimPopupWindow : public Window, public std::enable_shared_from_this<SimPopupWindow> {
public:
    SimPopupWindow(AppHandle app, std::string label, WindowHost host, PopupSettings settings)
        : Window(std::move(label), std::move(host), false), app_(std::move(app)), settings_(std::move(settings)) {
        // Reads the member and not the parameter, which has already been moved from. From here on
        // these fields hold the current place, size and visibility, and their counterparts in
        // settings_ stay at the creation values.
        position_ = settings_.position;
        width_ = settings_.width;
        height_ = settings_.height;
        visible_ = settings_.visible;
        topmost_ = settings_.topmost;
    }

    void destroy();

protected:
    // --- the window base --------------------------------------------------------
    double scale_factor_impl() override { return 1.0; }
    Status set_inner_size_impl(PhysicalSize size) override {
        width_ = static_cast<std::int32_t>(size.width);
        height_ = static_cast<std::int32_t>(size.height);
        return ok_status();
    }
    Result<PhysicalPosition> outer_position_impl() override { return PhysicalPosition{position_.x, position_.y}; }
    Status set_outer_position_impl(PhysicalPosition position) override {
        position_ = {position.x, position.y};
        return ok_status();
    }
    Status set_always_on_top_impl(bool on) override {
        topmost_ = on;
        return ok_status();
    }
    Status set_skip_taskbar_impl(bool skip) override {
        settings_.tool_window = skip;
        return ok_status();
    }
    // There is no activation to simulate, so both ways of showing do the same, including ending
    // the minimised state.
    Status show_impl() override { return show_no_activate_impl(); }
    Status unminimize_impl() override {
        minimized_ = false;
        return ok_status();
    }
    // Accepted without effect: the only focus tracked here is that of the edit boxes.
    Status set_focus_impl() override { return ok_status(); }
    Status set_title_impl(const std::string& title) override {
        settings_.title = title;
        return ok_status();
    }
    Status maximize_impl() override { return no_frame(); }
    Status unmaximize_impl() override { return no_frame(); }
    Status set_decorations_impl(bool) override { return no_frame(); }
    Status set_maximizable_impl(bool) override { return no_frame(); }
    Status set_minimizable_impl(bool) override { return no_frame(); }
    Status set_closable_impl(bool) override { return no_frame(); }
    Status set_icon_impl(const Icon& icon) override {
        settings_.icon = RgbaImage{icon.rgba, icon.width, icon.height};
        return ok_status();
    }
    Result<std::uintptr_t> native_handle_impl() override {
        return make_error("a simulated popup window has no native handle");
    }
    Status close_impl() override {
        // The destruction is posted, so a handler may close its own window from inside a message.
        // The weak pointer keeps a waiting task from prolonging the window's life and turns it
        // into nothing if the window is gone.
        std::weak_ptr<SimPopupWindow> weak = shared_from_this();
        return app_.post([weak] {
            if (auto self = weak.lock()) self->destroy();
        });
    }
    Status with_webview_impl(WebViewWork, WebViewFailed) override {
        return make_error("the window has no web view");
    }

    // --- painted windows ----------------------------------------------------------
    Status set_message_handler_impl(MessageHandler handler) override {
        handler_ = std::move(handler);
        return ok_status();
    }
    Status show_no_activate_impl() override {
        visible_ = true;
        minimized_ = false;
        return ok_status();
    }
    Status hide_impl() override {
        visible_ = false;
        return ok_status();
    }
    Status minimize_impl() override {
        minimized_ = true;
        return ok_status();
    }
    Status set_topmost_bounds_impl(Point origin, std::int32_t width, std::int32_t height) override {
        position_ = origin;
        width_ = width;
        height_ = height;
        topmost_ = true;
        return ok_status();
    }
    Status invalidate_impl() override {
        // Repeated invalidates before the paint collapse into one: three calls in a row post one
        // task and lead to one Paint message.
        if (destroyed_ || paint_due_) return ok_status();
        paint_due_ = true;
        std::weak_ptr<SimPopupWindow> weak = shared_from_this();
        return app_.post([weak] {
            if (auto self = weak.lock()) self->paint_if_due();
        });
    }
    Status capture_mouse_impl() override {
        captured_ = true;
        return ok_status();
    }
    Status release_mouse_impl() override {
        captured_ = false;
        return ok_status();
    }
    Status begin_system_move_impl() override {
        // The capture is given up when the system takes over the drag. The position does not
        // change; only the count shows that a move was asked for.
        captured_ = false;
        ++system_moves_;
        return ok_status();
    }
    Status create_edit_impl(int id, const Rect& rect) override {
        // Creating a box under an id already in use replaces the old one and empties its text.
        edits_[id] = Edit{rect, {}};
        return ok_status();
    }
    Status set_edit_text_impl(int id, const std::string& utf8) override {
        // An unknown id is ignored and still reports success; reading such an id gives an empty
        // text.
        if (auto it = edits_.find(id); it != edits_.end()) it->second.text = utf8;
        return ok_status();
    }
    Result<std::string> edit_text_impl(int id) override { return text_of_edit(id); }
    // The status is the clipboard's own, so a failure set with clipboard_fail shows up here.
    Status select_all_and_copy_impl(int id) override { return sim_clipboard().set_text(text_of_edit(id)); }

public:
    // --- the user and the tests, on the loop -----------------------------------
    void paint_if_due() {
        // Called by the posted task and also directly by canvas() and save_png(). Whichever comes
        // first paints, and the other finds nothing due.
        if (!paint_due_ || destroyed_) return;
        // Cleared before the handler runs, so an invalidate made while painting schedules another
        // paint and is not lost.
        paint_due_ = false;
        SimCanvas canvas(&sim_screen(), settings_.icon);
        WindowMessage m;
        m.kind = WindowMessage::Kind::Paint;
        // The canvas lives on this stack frame, so the handler must not keep the pointer after it
        // returns.
        m.canvas = &canvas;
        deliver(m);
        // Replaces the operations of the previous paint. Without a handler the canvas stays
        // untouched, yet the paint is still counted.
        last_ops_ = canvas.ops();
        ++paints_;
    }
    void mouse(const std::string& event, std::int32_t x, std::int32_t y, bool held) {
        WindowMessage m;
        m.x = x;
        m.y = y;
        m.left_held = held;
        if (event == "down") {
            for (const auto& [id, edit] : edits_) {
                // The control sits 1 pixel inside its box.
                const Rect inner{edit.rect.left + 1, edit.rect.top + 1, edit.rect.right - 1, edit.rect.bottom - 1};
                // A box {10, 10, 60, 30} takes presses inside {11, 11, 59, 29}, so a press at (10,
                // 10) reaches the handler as LeftDown. A press that hits a box only moves the
                // focus and sends no LeftDown. If boxes overlap, the lowest id wins, since the map
                // is ordered.
                if (inner.contains(x, y)) {
                    focus_edit(id);
                    return;
                }
            }
            m.kind = WindowMessage::Kind::LeftDown;
        } else if (event == "move") {
            m.kind = WindowMessage::Kind::MouseMove;
        } else if (event == "up") {
            m.kind = WindowMessage::Kind::LeftUp;
        } else {
            throw std::runtime_error("unknown mouse event " + event);
        }
        deliver(m);
    }
    void key(std::int32_t code) {
        if (focused_edit_) return;  // typing goes to the box
        WindowMessage m;
        m.kind = WindowMessage::Kind::KeyDown;
        m.key = code;
        deliver(m);
    }
    // Replaces the whole text and does not append. The focus moves first, so the box that had it
    // reports EditFocusLost before the new text is stored; the text change itself sends no
    // message.
    void type(int id, const std::string& text) {
        if (!edits_.count(id)) throw std::runtime_error("no edit box " + std::to_string(id));
        focus_edit(id);
        edits_[id].text = text;
    }
    void focus_away() {
        if (!focused_edit_) return;
        const int id = *focused_edit_;
        // Cleared before the message goes out, so the handler already sees no focused box, and a
        // nested call returns at once without a second EditFocusLost.
        focused_edit_.reset();
        WindowMessage m;
        m.kind = WindowMessage::Kind::EditFocusLost;
        m.edit_id = id;
        deliver(m);
    }
    void double_click(int id) {
        if (!edits_.count(id)) throw std::runtime_error("no edit box " + std::to_string(id));
        focus_edit(id);
        WindowMessage m;
        m.kind = WindowMessage::Kind::EditDoubleClick;
        m.edit_id = id;
        deliver(m);
    }

    json state() const {
        json edits = json::object();
        // JSON object keys must be strings, so box 7 appears under "7".
        for (const auto& [id, edit] : edits_) edits[std::to_string(id)] = edit.text;
        return json{{"label", label()}, {"class", settings_.class_name}, {"title", settings_.title},
                    {"visible", visible_}, {"minimized", minimized_}, {"destroyed", destroyed_},
                    {"topmost", topmost_}, {"tool_window", settings_.tool_window}, {"no_activate", settings_.no_activate},
                    {"owner", settings_.owner ? json(settings_.owner->label()) : json(nullptr)},
                    {"x", position_.x}, {"y", position_.y}, {"width", width_}, {"height", height_},
                    {"captured", captured_}, {"system_moves", system_moves_}, {"paints", paints_},
                    {"edits", edits}, {"focused_edit", focused_edit_ ? json(*focused_edit_) : json(nullptr)}};
    }
    json canvas() {
        // Paints first, so a caller that has just caused an invalidate need not wait for the
        // posted task. With nothing due, the last recorded operations are returned again.
        paint_if_due();
        return json{{"ops", ops_json(last_ops_)}, {"width", width_}, {"height", height_}};
    }
    Status save_png(const std::string& path) {
        paint_if_due();
        // The sim:: prefix is needed because this method hides the free function of the same name.
        // The image has the current size, even if that changed after the last paint.
        return sim::save_png(render_ops(last_ops_, width_, height_, settings_.icon), path);
    }

    const PopupSettings& settings() const { return settings_; }
    bool destroyed() const { return destroyed_; }
    AppHandle& app() { return app_; }

private:
    struct Edit {
        Rect rect;
        std::string text;
    };

    static Status no_frame() { return make_error("a popup window has no frame"); }
    std::string text_of_edit(int id) const {
        auto it = edits_.find(id);
        return it == edits_.end() ? std::string() : it->second.text;
    }
    // Nothing is delivered without a handler or after destruction. The copy keeps the running
    // function alive when the handler is replaced or cleared during the call.
    void deliver(WindowMessage& m) {
        if (destroyed_ || !handler_) return;
        MessageHandler h = handler_;  // the handler may replace itself
        h(m);
    }
    void focus_edit(int id) {
        // Focusing the box that already has the focus sends nothing. Otherwise the old box reports
        // its loss before the new one is recorded.
        if (focused_edit_ == id) return;
        focus_away();
        focused_edit_ = id;
    }

    AppHandle app_;
    // Title, tool_window and icon are kept up to date in here; position, size, visible and topmost
    // have their own fields below.
    PopupSettings settings_;
    MessageHandler handler_;
    Point position_;
    std::int32_t width_ = 0, height_ = 0;
    bool visible_ = false, minimized_ = false, destroyed_ = false, topmost_ = false, captured_ = false, paint_due_ = false;
    int system_moves_ = 0, paints_ = 0;
    std::map<int, Edit> edits_;
    std::optional<int> focused_edit_;
    // What the last paint drew; empty until the first one.
    std::vector<CanvasOp> last_ops_;
};

namespace {

// Windows are added and not removed, so a destroyed one can still be inspected and its label is
// not given out again. The mutex guards the list, not the windows in it.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<SimPopupWindow>> windows;
};

Registry& registry() {
    static Registry* r = new Registry;  // channel threads use it until the process ends
    return *r;
}

std::string text_of(const json& req, const char* key) {
    if (!req.contains(key) || !req[key].is_string()) throw std::runtime_error(std::string("missing string `") + key + "`");
    return req[key].get<std::string>();
}

Colorref color_of(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') throw std::runtime_error("colours are #RRGGBB");
    const auto v = static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    // Colorref keeps red in the lowest byte, so red and blue change places and green stays.
    // "#FF8000" is read as 0xFF8000 and becomes 0x0080FF.
    return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// Runs `work` with the window on its loop and waits for the answer.
json on_window(const json& req, std::function<json(SimPopupWindow&)> work) {
    auto window = find_popup(text_of(req, "label"));
    if (!window) throw std::runtime_error("no popup window " + req.value("label", std::string()));
    // The task holds the shared_ptr, so the window lives until the work has run.
    auto result = window->app().run_on_loop<json>([window, work] { return work(*window); });
    if (!result) throw std::runtime_error(result.error());
    // Turns an error object made on the loop back into an exception on the calling thread, so
    // failures from both sides reach the channel alike.
    if (result->is_object() && result->contains("error")) throw std::runtime_error((*result)["error"].get<std::string>());
    return *result;
}

// Exceptions must not cross the loop: they come back as {"error"}.
json guarded(const std::function<json()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        return json{{"error", e.what()}};
    }
}

// A number is passed on as the key code itself; a string must be one of the four arrow names.
std::int32_t key_code(const json& key) {
    if (key.is_number_integer()) return key.get<std::int32_t>();
    const std::string name = key.get<std::string>();
    if (name == "left") return kKeyLeft;
    if (name == "up") return kKeyUp;
    if (name == "right") return kKeyRight;
    if (name == "down") return kKeyDown;
    throw std::runtime_error("unknown key " + name);
}

// A request that may be malformed is read either before on_window, where throwing is allowed, or
// inside guarded on the loop. The screen, pointer and clipboard commands skip the loop, because
// those objects do their own locking.
void register_popup_commands() {
    register_sim_command("popups", [](const json&) {
        std::vector<std::shared_ptr<SimPopupWindow>> windows;
        {
            // The list is copied and the lock released before waiting for the loops. A loop busy
            // creating or destroying a popup needs this mutex, and holding it here would block
            // both sides.
            std::lock_guard lock(registry().mutex);
            windows = registry().windows;
        }
        json list = json::array();
        for (const auto& w : windows) {
            auto s = w->app().run_on_loop<json>([w] { return w->state(); });
            // A window whose loop does not answer is left out, and the others are still listed.
            if (s) list.push_back(*s);
        }
        return json{{"popups", list}};
    });
    register_sim_command("popup_mouse", [](const json& req) {
        return on_window(req, [req](SimPopupWindow& w) {
            return guarded([&] {
                w.mouse(text_of(req, "event"), req.at("x").get<std::int32_t>(), req.at("y").get<std::int32_t>(), req.value("held", false));
                return json::object();
            });
        });
    });
    register_sim_command("popup_key", [](const json& req) {
        // Converted before the work goes to the loop, so a bad key throws on this thread.
        const std::int32_t code = key_code(req.at("key"));
        return on_window(req, [code](SimPopupWindow& w) {
            w.key(code);
            return json::object();
        });
    });
    register_sim_command("popup_type", [](const json& req) {
        return on_window(req, [req](SimPopupWindow& w) {
            return guarded([&] {
                w.type(req.at("id").get<int>(), text_of(req, "text"));
                return json::object();
            });
        });
    });
    register_sim_command("popup_focus_away", [](const json& req) {
        return on_window(req, [](SimPopupWindow& w) {
            w.focus_away();
            return json::object();
        });
    });
    register_sim_command("popup_double_click", [](const json& req) {
        return on_window(req, [req](SimPopupWindow& w) {
            return guarded([&] {
                w.double_click(req.at("id").get<int>());
                return json::object();
            });
        });
    });
    register_sim_command("popup_canvas", [](const json& req) {
        return on_window(req, [](SimPopupWindow& w) { return w.canvas(); });
    });
    register_sim_command("popup_save_png", [](const json& req) {
        const std::string path = text_of(req, "path");
        return on_window(req, [path](SimPopupWindow& w) {
            auto st = w.save_png(path);
            return st ? json::object() : json{{"error", st.error()}};
        });
    });
    register_sim_command("set_screen", [](const json& req) {
        const auto w = req.at("width").get<std::int32_t>(), h = req.at("height").get<std::int32_t>();
        // The product is taken in 64 bits because 65536 by 65536 would overflow 32. The limit is
        // 67108864 pixels, so 16384 by 4096 is just accepted.
        if (w <= 0 || h <= 0 || std::int64_t{w} * h > 64LL * 1024 * 1024) throw std::runtime_error("unusable screen size");
        ScreenPixels img{w, h, std::vector<Colorref>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
                                                     color_of(req.value("fill", std::string("#808080"))))};
        for (const auto& r : req.value("rects", json::array())) {
            const Colorref c = color_of(r.at(4).get<std::string>());
            // Rectangles count from the image's own corner, not from the desktop origin x, y, and
            // are clipped to the image. Right and bottom are exclusive: [10, 20, 12, 21] fills the
            // pixels (10, 20) and (11, 20). Later rectangles cover earlier ones.
            for (std::int32_t y = std::max(0, r.at(1).get<std::int32_t>()); y < std::min(h, r.at(3).get<std::int32_t>()); ++y)
                for (std::int32_t x = std::max(0, r.at(0).get<std::int32_t>()); x < std::min(w, r.at(2).get<std::int32_t>()); ++x)
                    img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = c;
        }
        const auto primary = req.value("primary", json::array({w, h}));
        // The image is complete before it is installed, so a request that throws on the way leaves
        // the old screen in place.
        sim_screen().set(req.value("x", 0), req.value("y", 0), std::move(img), primary.at(0).get<std::int32_t>(),
                         primary.at(1).get<std::int32_t>());
        return json::object();
    });
    register_sim_command("cursor", [](const json& req) {
        // Both coordinates are needed to move the cursor; with one alone the command only reports
        // the position.
        if (req.contains("x") && req.contains("y")) sim_pointer().set_cursor_pos({req["x"].get<std::int32_t>(), req["y"].get<std::int32_t>()});
        const auto p = sim_pointer().cursor_pos();
        return json{{"x", p.x}, {"y", p.y}};
    });
    register_sim_command("button", [](const json& req) {
        sim_pointer().set_left_button(req.at("down").get<bool>());
        return json::object();
    });
    register_sim_command("clipboard", [](const json&) {
        auto text = sim_clipboard().text();
        return json{{"text", text ? json(*text) : json(nullptr)}};
    });
    register_sim_command("clipboard_fail", [](const json& req) {
        const json& m = req.contains("message") ? req["message"] : json(nullptr);
        // A missing message, null or a value that is not a string ends the failure.
        sim_clipboard().fail(m.is_string() ? std::optional<std::string>(m.get<std::string>()) : std::nullopt);
        return json::object();
    });
    register_sim_command("screen_reads", [](const json&) { return json{{"reads", sim_screen().pixel_reads()}}; });
}

}  // namespace

void SimPopupWindow::destroy() {
    if (destroyed_) return;
    std::vector<std::shared_ptr<SimPopupWindow>> owned;
    {
        // Collects the owned windows under the lock but destroys them after releasing it, because
        // each nested destroy locks the same non-recursive mutex.
        std::lock_guard lock(registry().mutex);
        for (const auto& w : registry().windows)
            if (w->settings_.owner.get() == static_cast<Window*>(this)) owned.push_back(w);
    }
    // Owned windows go first, so their handlers get Destroyed before the owner's does.
    for (const auto& w : owned) w->destroy();
    WindowMessage m;
    m.kind = WindowMessage::Kind::Destroyed;
    deliver(m);
    // Set only after the message, since deliver drops everything once this flag is true. Clearing
    // the handler afterwards releases whatever it captured.
    destroyed_ = true;
    visible_ = false;
    handler_ = nullptr;
}

std::shared_ptr<SimPopupWindow> find_popup(const std::string& label) {
    std::lock_guard lock(registry().mutex);
    for (const auto& w : registry().windows)
        if (w->label() == label) return w;
    return nullptr;
}

}  // namespace yat::platform::sim

namespace yat::platform {

Result<std::shared_ptr<Window>> create_popup_window(const AppHandle& app, const PopupSettings& settings) {
    // The desktop of the loop: its control channel when asked for, and its
    // failures on demand.
    std::weak_ptr<sim::SimDesktop> desktop = sim::desktop_of(app);
    static std::once_flag commands;
    // The commands serve the whole process through the shared registry, so one registration at the
    // first popup is enough.
    std::call_once(commands, [] { sim::register_popup_commands(); });
    WindowHost host;
    // The host holds only weak references to the loop and the desktop, so a window kept in the
    // registry does not keep them alive. Once the loop is gone, no thread counts as its thread.
    host.on_loop_thread = [weak = app.weak()] {
        auto loop = weak.lock();
        return loop && AppHandle(std::move(loop)).on_loop_thread();
    };
    host.failure = [desktop](const std::string& operation, const std::string& label) -> std::optional<std::string> {
        auto desk = desktop.lock();
        if (!desk) return std::string("the desktop is gone");
        return desk->failure(operation, label);
    };
    auto& reg = sim::registry();
    // Held from counting to adding, so two threads creating the same class at once cannot get the
    // same label.
    std::lock_guard lock(reg.mutex);
    const auto same_class = std::count_if(reg.windows.begin(), reg.windows.end(),
                                          [&](const auto& w) { return w->settings().class_name == settings.class_name; });
    // The first window of a class gets the bare name. With two already registered, destroyed ones
    // included, the next gets "#3" after it.
    std::string label = settings.class_name + (same_class ? "#" + std::to_string(same_class + 1) : "");
    auto window = std::make_shared<sim::SimPopupWindow>(app, std::move(label), std::move(host), settings);
    reg.windows.push_back(window);
    return std::shared_ptr<Window>(window);
}

}  // namespace yat::platform
