/*
 * Runs the colour picker from start to exit. picker_main takes a named mutex, builds the app and
 * enters the loop; create_windows, its setup step, makes both windows, the Picker and the edit
 * boxes. Window messages then go through handle_main to the Picker, which acts on the desktop
 * through LiveWindows. They share one Session, owned by picker_main and its setup step, while the
 * timer and message callbacks hold only weak pointers to it. sync_timer runs after ticks and
 * handled messages to match the timer to the picking state.
 */
#include "yat_color_picker/app.h"

#include <chrono>
#include <memory>
#include <optional>

#include "platform/named_mutex.h"
#include "platform/popup_window.h"
#include "platform/shell.h"
#include "yat_color_picker/picker.h"
#include "yat_color_picker/resources.h"

namespace yat::picker {
namespace {

using platform::Window;
using platform::WindowMessage;

// The picker's two windows as the platform gives them.
class LiveWindows : public PickerWindows {
public:
    LiveWindows(std::shared_ptr<Window> main, std::shared_ptr<Window> magnifier)
        : main_(std::move(main)), magnifier_(std::move(magnifier)) {}

    // Window calls fail only on a desktop told to fail; the picker goes on
    // as a window whose call did nothing would.
    // close() is queued: the picker's state goes with the window after the
    // message in hand.
    void destroy_main() override { (void)main_->close(); }
    void minimize_main() override { (void)main_->minimize(); }
    void begin_move_main() override {
        (void)main_->release_mouse();
        (void)main_->begin_system_move();
    }
    void capture_mouse() override { (void)main_->capture_mouse(); }
    void release_mouse() override { (void)main_->release_mouse(); }
    void invalidate_main() override { (void)main_->invalidate(); }
    void set_box_text(int id, const std::string& utf8) override { (void)main_->set_edit_text(id, utf8); }
    std::string box_text(int id) override {
        auto text = main_->edit_text(id);
        // A failed read gives the same text as an empty box, which parse_value_box reads as
        // nothing for each box.
        return text ? *text : std::string();
    }
    void select_all_and_copy(int id) override { (void)main_->select_all_and_copy(id); }
    void show_magnifier() override { (void)magnifier_->show_no_activate(); }
    void hide_magnifier() override { (void)magnifier_->hide(); }
    void move_magnifier(platform::Point origin, std::int32_t width, std::int32_t height) override {
        (void)magnifier_->set_topmost_bounds(origin, width, height);
    }
    void invalidate_magnifier() override { (void)magnifier_->invalidate(); }

private:
    std::shared_ptr<Window> main_;
    std::shared_ptr<Window> magnifier_;
};

Key key_of(std::int32_t code) {
    switch (code) {
        case platform::kKeyLeft: return Key::Left;
        case platform::kKeyUp: return Key::Up;
        case platform::kKeyRight: return Key::Right;
        case platform::kKeyDown: return Key::Down;
        default: return Key::Other;
    }
}

// Everything the running picker holds; lives on the loop thread.
struct Session {
    // Members are destroyed in reverse order, so the picker goes before the windows object it was
    // given. Keep this one declared first.
    std::unique_ptr<LiveWindows> windows;
    std::unique_ptr<Picker> picker;  // null once the main window is destroyed
    std::optional<platform::TimerId> timer;
};

// The 16 ms sampling timer runs while picking. A tick outside picking only
// notes the button state, which nothing reads before picking starts (the
// start button sets it), so the idle picker need not wake 62 times a second.
void sync_timer(const std::shared_ptr<Session>& s, const platform::AppHandle& app) {
    const bool want = s->picker && s->picker->state().picking;
    // Nothing happens when the timer already matches, so this function can be called after each
    // message without restarting the interval.
    if (want == s->timer.has_value()) return;
    if (!want) {
        app.cancel_timer(*s->timer);
        s->timer.reset();
        return;
    }
    // The callback holds a weak pointer, so a timer still registered with the app does not keep
    // the session alive.
    std::weak_ptr<Session> weak = s;
    auto timer = app.every(std::chrono::milliseconds(kTimerMillis), [weak, app] {
        auto session = weak.lock();
        if (!session || !session->picker) return;
        session->picker->on_tick();
        // The tick may itself end picking, in which case this call cancels the timer from inside
        // its own callback.
        sync_timer(session, app);
    });
    // If the timer could not be started, the field stays empty and the next sync_timer call during
    // picking tries again.
    if (timer) s->timer = *timer;
}

void handle_main(const std::shared_ptr<Session>& session, const platform::AppHandle& app, WindowMessage& m) {
    Session& s = *session;
    if (m.kind == WindowMessage::Kind::Destroyed) {
        // The picker goes first: without it sync_timer finds no picking to serve and cancels a
        // running timer before the loop is told to exit.
        s.picker.reset();
        sync_timer(session, app);
        app.exit(0);
        return;
    }
    // Messages that come after Destroyed find no picker and are dropped here.
    if (!s.picker) return;
    // This reference must last through the switch. It does because destroy_main only queues the
    // close; a Destroyed message handled inside one of these calls would free the picker while it
    // runs.
    Picker& p = *s.picker;
    switch (m.kind) {
        case WindowMessage::Kind::Paint: p.paint(*m.canvas); break;
        case WindowMessage::Kind::LeftDown: p.on_left_down(m.x, m.y); break;
        case WindowMessage::Kind::MouseMove: p.on_mouse_move(m.x, m.left_held); break;
        case WindowMessage::Kind::LeftUp: p.on_left_up(); break;
        case WindowMessage::Kind::KeyDown: p.on_key_down(key_of(m.key)); break;
        case WindowMessage::Kind::EditFocusLost: p.commit_value_box(m.edit_id); break;
        case WindowMessage::Kind::EditDoubleClick: p.on_box_double_click(m.edit_id); break;
        case WindowMessage::Kind::Destroyed: break;
    }
    // A click or key may have started or ended picking, so the timer is brought in line once the
    // message is done.
    sync_timer(session, app);
}

// Builds everything in order of need: main window, magnifier, LiveWindows, Picker, message
// handlers, edit boxes, and only then the first show. The first failure is returned at once and
// the later steps are not run.
Status create_windows(platform::AppHandle& app, const std::shared_ptr<Session>& session) {
    // The first read titles and sizes the window; the window keeps the second.
    const Config startup_config = load_picker_config();
    const std::int32_t width = window_width(startup_config);

    platform::PopupSettings main_settings;
    main_settings.class_name = "YatPickerMain";
    main_settings.title = startup_config.app_name;
    main_settings.position = main_window_origin(platform::desktop_screen().primary_screen(), width);
    main_settings.width = width;
    main_settings.height = kMainHeight;
    main_settings.topmost = true;
    main_settings.icon = program_icon();
    auto main = platform::create_popup_window(app, main_settings);
    if (!main) return Error{main.error()};

    PickerState state;
    state.config = load_picker_config();
    state.picture = decode_drop_picture();
    // The geometry is taken from the second config, the one the Picker will own, and must be read
    // before `state` is moved away below.
    const auto g = magnifier_geometry(state.config);
    platform::PopupSettings magnifier_settings;
    magnifier_settings.class_name = "YatPickerMagnifier";
    magnifier_settings.width = g.size;
    magnifier_settings.height = g.size + kBandHeight;
    magnifier_settings.visible = false;
    magnifier_settings.topmost = true;
    magnifier_settings.tool_window = true;
    magnifier_settings.no_activate = true;
    // The magnifier is owned by the main window, so the main window has to exist first.
    magnifier_settings.owner = *main;
    auto magnifier = platform::create_popup_window(app, magnifier_settings);
    if (!magnifier) return Error{magnifier.error()};

    // The Picker is handed `*session->windows`, so this object has to be in place before the
    // Picker is made.
    session->windows = std::make_unique<LiveWindows>(*main, *magnifier);
    session->picker = std::make_unique<Picker>(
        std::move(state),
        PickerDesktop{platform::desktop_screen(), platform::desktop_pointer(), platform::desktop_clipboard(), platform::desktop_opener()},
        *session->windows);

    // The session owns the windows and the windows keep these handlers. A shared pointer in a
    // handler would close that circle, and none of them would ever be freed.
    std::weak_ptr<Session> weak = session;
    auto st = (*main)->set_message_handler([weak, app](WindowMessage& m) {
        if (auto s = weak.lock()) handle_main(s, app, m);
    });
    if (!st) return st;
    st = (*magnifier)->set_message_handler([weak](WindowMessage& m) {
        auto s = weak.lock();
        if (s && s->picker && m.kind == WindowMessage::Kind::Paint) s->picker->paint_magnifier(*m.canvas);
    });
    if (!st) return st;
    // The boxes get the identifiers 100 to 105 in the order of kBoxRects, the same numbers
    // parse_value_box switches on. Reordering the rectangles would therefore put a box in the
    // wrong place.
    for (int i = 0; i < kBoxCount; ++i) {
        if (st = (*main)->create_edit(kFirstBox + i, kBoxRects[i]); !st) return st;
    }
    // Called after the handlers and boxes are in place, so window calls made from here find them
    // ready.
    session->picker->on_create();
    sync_timer(session, app);

    if (st = (*main)->show_no_activate(); !st) return st;
    return (*main)->invalidate();
}

}  // namespace

int picker_main() {
    // The mutex stays in this local until the function returns, which keeps the name taken for the
    // whole run. If it cannot be created, the picker starts anyway, without the single-copy check.
    auto mutex = platform::NamedMutex::create("YatColorPickerSingletonMutex");
    if (mutex && mutex->already_existed()) return 0;

    // The callbacks hold only weak pointers, so this local is what keeps the session alive while
    // the loop runs.
    auto session = std::make_shared<Session>();
    auto app = platform::AppBuilder::default_builder()
                   .setup([session](platform::AppHandle& handle) { return create_windows(handle, session); })
                   .end_process_on_exit(false)
                   .build({"yat.color_picker", "yat_color_picker", "1.0"});
    if (!app) return 0;
    // Window failures are not reported: the picker then simply ends.
    auto code = app->run_loop([](platform::AppHandle&, const platform::RunEvent&) {});
    // A loop that ends in an error also gives 0, so the exit code does not tell the two cases
    // apart.
    return code ? *code : 0;
}

}  // namespace yat::picker
