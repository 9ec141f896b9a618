/*
 * Runs the video wallpaper's form on the platform: start() builds the window, its controls and two
 * media players, wraps them in a LiveHost and hands that to a VideoForm. Player changes, clicks
 * and timer ticks go into the form, which acts back through the host, so each refers to the other
 * and Program keeps both alive in the loop's state. The order in start() matters: the handlers
 * need the form, load() comes after them, and the 500 ms timer starts only if load() has not ended
 * the form. mp4_main() runs the loop and prints what went wrong.
 */
#include "yat_dynamic_wallpaper_mp4/app.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <random>

#include "common/host_paths.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/process_path.h"
#include "platform/processes.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "yat_dynamic_wallpaper_mp4/video_form.h"

namespace yat::mp4 {
namespace {

using platform::AppHandle;
using platform::ControlId;
using platform::ControlRect;

// Blue is the high byte and red the low one: 0xC0FFFF splits into blue C0 (192), green FF and red
// FF.
constexpr std::uint32_t kButtonColour = 0xC0FFFF;  // RGB(255, 255, 192)
constexpr std::uint32_t kGroupText = 0xC0C0FF;     // RGB(255, 192, 192)
constexpr std::uint32_t kLabelText = 0xFFFFC0;     // RGB(192, 255, 255)
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Font heights in pixels at 96 DPI: 14.25 pt and 12 pt.
constexpr std::int32_t kIntroFontHeight = 19, kButtonFontHeight = 16;

// The form's controls on the window. The borderless group box is a label
// with no text under the controls it holds, which move and hide with it.
class FormControls {
public:
    explicit FormControls(std::shared_ptr<platform::Controls> controls) : controls_(std::move(controls)) {}

    // Makes the controls and stops at the first failure. They start with empty rectangles and get
    // their place from set_bounds().
    Status create() {
        struct Made {
            Control control;
            bool button;
            platform::ButtonLook look;
            const char* text;
            platform::ControlFont font;
            std::optional<std::uint32_t> back, fore;
        };
        constexpr auto kPush = platform::ButtonLook::Push;
        // Points become pixels as pt * 96 / 72: 14.25 gives 19 and 12 gives 16.
        const platform::ControlFont plain{}, intro{"宋体", kIntroFontHeight}, retry{"宋体", kButtonFontHeight};
        const Made made[] = {
            {Control::GroupBox, false, kPush, "", plain, kFormColour, kGroupText},
            {Control::LabIntro, false, kPush, "说明", intro, std::nullopt, kLabelText},
            {Control::LabAppPath, false, kPush, "Label2", plain, std::nullopt, kLabelText},
            {Control::BtnToBottom, true, kPush, "重试", retry, kButtonColour, std::nullopt},
            {Control::BtnGl, true, kPush, "设置教程", plain, std::nullopt, std::nullopt},
            // A label used as a button: drawn as a label, clicked as a button.
            {Control::BtnClose, true, platform::ButtonLook::Label, "关闭", plain, std::nullopt, kWhite},
        };
        for (const auto& m : made) {
            // set_font() names no control, so it is called before each one is added; the plain
            // rows pass the default font so that the font of an earlier row does not stay in
            // force.
            if (auto st = controls_->set_font(m.font); !st) return st;
            auto id = m.button ? controls_->add_button(m.text, {}, m.look) : controls_->add_label(m.text, {});
            if (!id) return id.failure();
            // Stored under the control's enum value, not its row, so rows can be reordered without
            // mixing up the ids.
            ids_[index(m.control)] = *id;
            (void)controls_->set_colours(*id, m.back, m.fore);
        }
        return ok_status();
    }

    // An unknown id also yields GroupBox, so ask known() first where the difference matters.
    Control control_of(ControlId id) const {
        for (int k = 0; k < kCount; ++k)
            if (ids_[k] == id) return static_cast<Control>(k);
        return Control::GroupBox;
    }
    bool known(ControlId id) const { return std::find(std::begin(ids_), std::end(ids_), id) != std::end(ids_); }

    void set_text(Control c, const std::string& text) { (void)controls_->set_text(id(c), text); }
    // The window and the group box take the colour; the transparent labels
    // and the close label show the colour beneath them.
    void set_back_colour(std::uint32_t colour) {
        (void)controls_->set_background(colour);
        (void)controls_->set_colours(id(Control::GroupBox), colour, kGroupText);
        (void)controls_->set_colours(id(Control::LabIntro), colour, kLabelText);
        (void)controls_->set_colours(id(Control::LabAppPath), colour, kLabelText);
        (void)controls_->set_colours(id(Control::BtnClose), colour, kWhite);
    }

    // Keeps the rectangle as the form gave it, then moves the control. Moving the group box also
    // moves the controls it holds, from their stored rectangles, so the form may set group and
    // contents in either order.
    void set_bounds(Control c, const platform::Rect& r) {
        bounds_[index(c)] = r;
        if (c == Control::GroupBox) {
            for (Control held : kHeld) place(held);
        }
        place(c);
    }
    // The group box passes its visibility to the four held controls and keeps no state of their
    // own: one hidden singly is shown again when the group box is shown.
    void set_visible(Control c, bool visible) {
        (void)controls_->set_visible(id(c), visible);
        if (c == Control::GroupBox)
            for (Control held : kHeld) (void)controls_->set_visible(id(held), visible);
    }

private:
    // Must match the number of Control enumerators, since index() uses the enum value as an array
    // position. A new control needs this count, a row in create() and, if it sits in the group
    // box, an entry in kHeld.
    static constexpr int kCount = 6;
    // BtnClose is not held: its bounds are relative to the window, and it stays when the group box
    // is hidden.
    static constexpr Control kHeld[] = {Control::LabIntro, Control::LabAppPath, Control::BtnToBottom, Control::BtnGl};
    static int index(Control c) { return static_cast<int>(c); }
    ControlId id(Control c) const { return ids_[index(c)]; }
    bool held(Control c) const { return std::find(std::begin(kHeld), std::end(kHeld), c) != std::end(kHeld); }
    // A held control's rectangle is shifted by the group box's corner: left 10 in a group box at
    // left 100 lands at 110. Both edges shift alike, so width and height stay the same.
    void place(Control c) {
        platform::Rect r = bounds_[index(c)];
        if (held(c)) {
            const auto& group = bounds_[index(Control::GroupBox)];
            r = {r.left + group.left, r.top + group.top, r.right + group.left, r.bottom + group.top};
        }
        (void)controls_->move(id(c), ControlRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    }

    std::shared_ptr<platform::Controls> controls_;
    ControlId ids_[kCount] = {};
    // As given to set_bounds(): relative to the group box for held controls, to the window for the
    // others.
    platform::Rect bounds_[kCount] = {};
};

// Carries out the form's requests on the platform. Most results are dropped, because the FormHost
// interface gives the form no way to hear of a failure.
class LiveHost : public FormHost {
public:
    LiveHost(AppHandle app, std::shared_ptr<platform::Window> window, std::uintptr_t handle,
             std::shared_ptr<FormControls> controls, std::shared_ptr<platform::MediaPlayer> p1,
             std::shared_ptr<platform::MediaPlayer> p2, std::filesystem::path exe)
        : app_(std::move(app)),
          window_(std::move(window)),
          handle_(handle),
          controls_(std::move(controls)),
          players_{std::move(p1), std::move(p2)},
          exe_(std::move(exe)),
          random_(static_cast<std::mt19937::result_type>(
              std::chrono::system_clock::now().time_since_epoch().count())) {}

    platform::WindowHandle own_window() override { return handle_; }
    // A scale factor of 1.5 gives 144; if the window cannot tell its factor, 100 % is assumed.
    double dpi() override {
        auto factor = window_->scale_factor();
        return factor ? 96.0 * *factor : 96.0;
    }
    std::pair<std::int32_t, std::int32_t> screen_size() override {
        auto s = platform::desktop_screen().primary_screen();
        return {s.width, s.height};
    }
    // `n` must be 1 or 2, read as positions 0 and 1 of players_; it is not checked here.
    platform::MediaPlayer& player(int n) override { return *players_[n - 1]; }
    void set_text(Control c, const std::string& text) override { controls_->set_text(c, text); }
    void set_bounds(Control c, const platform::Rect& r) override { controls_->set_bounds(c, r); }
    void set_visible(Control c, bool v) override { controls_->set_visible(c, v); }
    void set_back_colour(std::uint32_t colour) override { controls_->set_back_colour(colour); }
    platform::DesktopTree& tree() override { return platform::native_desktop_tree(); }
    void after(std::chrono::milliseconds delay, std::function<void()> then) override {
        (void)app_.post_after(delay, std::move(then));
    }
    // timer2_ holds an id exactly while the timer runs, so a repeated call changes nothing and a
    // second timer is never started beside the first.
    void set_timer2(bool enabled) override {
        if (enabled == timer2_.has_value()) return;
        if (!enabled) {
            app_.cancel_timer(*timer2_);
            timer2_.reset();
            return;
        }
        // If the timer cannot be made, timer2_ stays empty and the next call with true tries
        // again.
        if (auto t = app_.every(std::chrono::milliseconds(100), [this] { form->timer2_tick(); })) timer2_ = *t;
    }
    std::optional<std::chrono::system_clock::time_point> modified(const std::string& path) override {
        auto t = platform::modification_time(path_of_text(path));
        if (!t) return std::nullopt;
        return *t;
    }
    void message_box(const std::string& text) override {
        (void)platform::desktop_dialogs().message_box(text, std::string(kProgramName), handle_);
    }
    void open_page(const std::string& address) override { (void)platform::desktop_opener().open(address); }
    // If the processes cannot be listed, the answer is no, so the program goes on as the only
    // copy. The own process id is passed along because this process runs the same executable.
    bool another_instance() override {
        auto same = platform::find_processes_of_executable(exe_);
        return same && another_instance_running(*same, platform::current_process_id());
    }
    // The loop exits even when the new copy fails to start; the error then goes to std::cerr.
    void restart() override {
        platform::ProcessSpec desc;
        desc.program = path_text(exe_);
        desc.args = {"/restart"};
        if (auto st = platform::start_detached(desc); !st) std::cerr << kProgramName << ": " << st.error() << '\n';
        app_.exit(0);
    }
    void end() override {
        (void)window_->close();
        app_.exit(0);
    }
    double uniform() override { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    // Not owned. The form's constructor needs the host, so start() fills this in afterwards,
    // before load() can switch on the timer that uses it.
    VideoForm* form = nullptr;

private:
    AppHandle app_;
    std::shared_ptr<platform::Window> window_;
    std::uintptr_t handle_;
    std::shared_ptr<FormControls> controls_;
    std::shared_ptr<platform::MediaPlayer> players_[2];
    std::filesystem::path exe_;
    std::mt19937 random_;
    // Empty while the 100 ms timer is off.
    std::optional<platform::TimerId> timer2_;
};

// What the running program holds; lives in the loop's state.
struct Program {
    // Declared before the form because members are destroyed in reverse order: the form goes
    // first, while the host it was built on still exists.
    std::unique_ptr<LiveHost> host;
    std::unique_ptr<VideoForm> form;
};

// Each step returns its error at once. Whatever was made by then is owned by locals and released
// with them, as nothing is stored in the loop's state before all parts exist.
Status start(AppHandle& app, const std::string& command_line) {
    auto exe = platform::executable_path();
    if (!exe) return Error{exe.error()};
    const auto folder = path_text(exe->parent_path());
    // A missing APPDATA is passed on as empty text; only a result without paths stops the start.
    auto paths = mp4_paths(path_text(*exe), process_environment()("APPDATA").value_or(""));
    if (!paths) return make_error("the program's folder is too close to the file-system root: " + folder);

    platform::WindowSettings settings;
    settings.label = std::string(kProgramName);
    settings.title = std::string(kProgramName);
    settings.webview = false;
    settings.decorations = false;
    settings.skip_taskbar = true;
    settings.resizable = false;
    auto window = platform::window_shell(app).build_window(settings);
    if (!window) return Error{window.error()};
    (void)(*window)->set_inner_size({977, 665, true});
    auto handle = (*window)->native_handle();
    if (!handle) return Error{handle.error()};

    auto window_controls = (*window)->controls();
    if (!window_controls) return Error{window_controls.error()};
    auto controls = std::make_shared<FormControls>(*window_controls);
    if (auto st = controls->create(); !st) return st;
    auto p1 = platform::create_media_player(app, *handle, "win_player1");
    auto p2 = platform::create_media_player(app, *handle, "win_player2");
    // Both players are created before either is checked, so if both fail the first one's error is
    // reported.
    if (!p1) return Error{p1.error()};
    if (!p2) return Error{p2.error()};

    auto program = std::make_shared<Program>();
    program->host = std::make_unique<LiveHost>(app, *window, *handle, controls, *p1, *p2, *exe);
    program->form = std::make_unique<VideoForm>(*program->host, *paths, path_text(*exe));
    program->host->form = program->form.get();
    // From here the loop's state keeps host and form alive after start() returns. The handlers and
    // timers below capture the bare form pointer and depend on this.
    app.loop().put_state(std::type_index(typeid(Program)), program);

    VideoForm* form = program->form.get();
    (*p1)->on_play_state_change([form](std::int32_t s) { form->player_state_changed(1, s); });
    (*p2)->on_play_state_change([form](std::int32_t s) { form->player_state_changed(2, s); });
    // A shared pointer in the handler would close a ring: FormControls owns the platform controls,
    // these own the handler, and the handler would own FormControls, so none would be released.
    std::weak_ptr<FormControls> weak_controls = controls;  // the handler lives in the controls
    (*window_controls)->set_handler([form, weak_controls](const platform::ControlEvent& event) {
        auto controls = weak_controls.lock();
        if (!controls || event.kind != platform::ControlEvent::Kind::Clicked || !controls->known(event.control)) return;
        // Only the three clickable controls have a case; clicks on the labels or the group box do
        // nothing.
        switch (controls->control_of(event.control)) {
            case Control::BtnToBottom: form->click_btn_to_bottom(); break;
            case Control::BtnGl: form->click_btn_gl(); break;
            case Control::BtnClose: form->click_btn_close(); break;
            default: break;
        }
    });
    // Runs after the handlers are set, so player changes during loading already reach the form.
    form->load(command_line);
    if (!form->ended()) (void)app.every(std::chrono::milliseconds(500), [form] { form->timer1_tick(); });
    return ok_status();
}

}  // namespace

// A normal end leaves through exit() inside the loop, so returning from here means failure, and
// the code is 1 both for a failed start and for a loop that came back.
int mp4_main(const std::string& command_line) {
    auto app = platform::AppBuilder::default_builder()
                   .setup([command_line](AppHandle& app) { return start(app, command_line); })
                   .build({"com.yat.dynamic_wallpaper_mp4", std::string(kProgramName), "1.0.0"});
    if (!app) {
        std::cerr << kProgramName << ": " << app.error() << '\n';
        return 1;
    }
    // The process ends inside the loop (close, restart, or the user closing the window).
    auto st = app->run([](AppHandle&, const platform::RunEvent&) {});
    std::cerr << kProgramName << ": " << st.error() << '\n';
    return 1;
}

}  // namespace yat::mp4
