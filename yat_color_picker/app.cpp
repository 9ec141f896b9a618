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

using platform::PopupMessage;
using platform::PopupWindow;

// The picker's two windows as the platform gives them.
class LiveWindows : public PickerWindows {
public:
    LiveWindows(platform::AppHandle app, std::shared_ptr<PopupWindow> main, std::shared_ptr<PopupWindow> magnifier)
        : app_(std::move(app)), main_(std::move(main)), magnifier_(std::move(magnifier)) {}

    // After the message in hand: the picker's state goes with the window.
    void destroy_main() override {
        std::weak_ptr<PopupWindow> weak = main_;
        (void)app_.post([weak] {
            if (auto w = weak.lock()) w->destroy();
        });
    }
    void minimize_main() override { main_->minimize(); }
    void begin_move_main() override {
        main_->release_mouse();
        main_->begin_system_move();
    }
    void capture_mouse() override { main_->capture_mouse(); }
    void release_mouse() override { main_->release_mouse(); }
    void invalidate_main() override { main_->invalidate(); }
    void set_box_text(int id, const std::string& utf8) override { main_->set_edit_text(id, utf8); }
    std::string box_text(int id) override { return main_->edit_text(id); }
    void select_all_and_copy(int id) override { main_->select_all_and_copy(id); }
    void show_magnifier() override { magnifier_->show_no_activate(); }
    void hide_magnifier() override { magnifier_->hide(); }
    void move_magnifier(platform::Point origin, std::int32_t width, std::int32_t height) override {
        magnifier_->set_topmost_bounds(origin, width, height);
    }
    void invalidate_magnifier() override { magnifier_->invalidate(); }

private:
    platform::AppHandle app_;
    std::shared_ptr<PopupWindow> main_;
    std::shared_ptr<PopupWindow> magnifier_;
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
    std::unique_ptr<LiveWindows> windows;
    std::unique_ptr<Picker> picker;  // null once the main window is destroyed
    std::optional<platform::TimerId> timer;
};

// The 16 ms sampling timer runs while picking. A tick outside picking only
// notes the button state, which nothing reads before picking starts (the
// start button sets it), so the idle picker need not wake 62 times a second.
void sync_timer(const std::shared_ptr<Session>& s, const platform::AppHandle& app) {
    const bool want = s->picker && s->picker->state().picking;
    if (want == s->timer.has_value()) return;
    if (!want) {
        app.cancel_timer(*s->timer);
        s->timer.reset();
        return;
    }
    std::weak_ptr<Session> weak = s;
    auto timer = app.every(std::chrono::milliseconds(kTimerMillis), [weak, app] {
        auto session = weak.lock();
        if (!session || !session->picker) return;
        session->picker->on_tick();
        sync_timer(session, app);
    });
    if (timer) s->timer = *timer;
}

void handle_main(const std::shared_ptr<Session>& session, const platform::AppHandle& app, PopupMessage& m) {
    Session& s = *session;
    if (m.kind == PopupMessage::Kind::Destroyed) {
        s.picker.reset();
        sync_timer(session, app);
        app.exit(0);
        return;
    }
    if (!s.picker) return;
    Picker& p = *s.picker;
    switch (m.kind) {
        case PopupMessage::Kind::Paint: p.paint(*m.canvas); break;
        case PopupMessage::Kind::LeftDown: p.on_left_down(m.x, m.y); break;
        case PopupMessage::Kind::MouseMove: p.on_mouse_move(m.x, m.left_held); break;
        case PopupMessage::Kind::LeftUp: p.on_left_up(); break;
        case PopupMessage::Kind::KeyDown: p.on_key_down(key_of(m.key)); break;
        case PopupMessage::Kind::EditFocusLost: p.commit_value_box(m.edit_id); break;
        case PopupMessage::Kind::EditDoubleClick: p.on_box_double_click(m.edit_id); break;
        case PopupMessage::Kind::Destroyed: break;
    }
    sync_timer(session, app);
}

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
    const auto g = magnifier_geometry(state.config);
    platform::PopupSettings magnifier_settings;
    magnifier_settings.class_name = "YatPickerMagnifier";
    magnifier_settings.width = g.size;
    magnifier_settings.height = g.size + kBandHeight;
    magnifier_settings.visible = false;
    magnifier_settings.topmost = true;
    magnifier_settings.tool_window = true;
    magnifier_settings.no_activate = true;
    magnifier_settings.owner = *main;
    auto magnifier = platform::create_popup_window(app, magnifier_settings);
    if (!magnifier) return Error{magnifier.error()};

    session->windows = std::make_unique<LiveWindows>(app, *main, *magnifier);
    session->picker = std::make_unique<Picker>(
        std::move(state),
        PickerDesktop{platform::desktop_screen(), platform::desktop_pointer(), platform::desktop_clipboard(), platform::desktop_opener()},
        *session->windows);

    std::weak_ptr<Session> weak = session;
    (*main)->set_handler([weak, app](PopupMessage& m) {
        if (auto s = weak.lock()) handle_main(s, app, m);
    });
    (*magnifier)->set_handler([weak](PopupMessage& m) {
        auto s = weak.lock();
        if (s && s->picker && m.kind == PopupMessage::Kind::Paint) s->picker->paint_magnifier(*m.canvas);
    });
    for (int i = 0; i < kBoxCount; ++i) (*main)->create_edit(kFirstBox + i, kBoxRects[i]);
    session->picker->on_create();
    sync_timer(session, app);

    (*main)->show_no_activate();
    (*main)->invalidate();
    return ok_status();
}

}  // namespace

int picker_main() {
    auto mutex = platform::NamedMutex::create("YatColorPickerSingletonMutex");
    if (mutex && mutex->already_existed()) return 0;

    auto session = std::make_shared<Session>();
    auto app = platform::AppBuilder::default_builder()
                   .setup([session](platform::AppHandle& handle) { return create_windows(handle, session); })
                   .end_process_on_exit(false)
                   .build({"yat.color_picker", "yat_color_picker", "1.0"});
    if (!app) return 0;
    // Window failures are not reported: the picker then simply ends.
    auto code = app->run_loop([](platform::AppHandle&, const platform::RunEvent&) {});
    return code ? *code : 0;
}

}  // namespace yat::picker
