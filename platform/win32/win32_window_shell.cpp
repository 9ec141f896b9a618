// The window shell on Win32: plain top-level windows (no web view: this build
// has no web engine) on the shared window base, one shell per event loop,
// kept in the loop's state. A window leaving tells the program (a run event)
// and the last one leaving asks the loop to end.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/shell.h"
#include "platform/win32/win32_canvas.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_window.h"
#include "platform/window.h"

namespace yat::platform {
namespace {

constexpr const wchar_t* kClassName = L"YatWindow";
constexpr int kDefaultWidth = 800, kDefaultHeight = 600;  // until the program sets its size

// Icon resource 1, when the program has one; shared, never destroyed.
HICON program_icon() {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

win32::CreateParams plain_window_spec(const WindowSettings& settings) {
    win32::CreateParams params;
    params.class_name = kClassName;
    params.background = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    params.class_icon = program_icon();
    params.title = win32::widen(settings.title);
    // A top-level WS_OVERLAPPED window always gets a caption: an undecorated one is a popup.
    params.style = (settings.decorations ? WS_OVERLAPPED | WS_CAPTION : WS_POPUP) | WS_SYSMENU | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (settings.resizable) params.style |= WS_THICKFRAME;
    if (settings.minimizable) params.style |= WS_MINIMIZEBOX;
    if (settings.maximizable) params.style |= WS_MAXIMIZEBOX;
    if (settings.skip_taskbar) params.ex_style |= WS_EX_TOOLWINDOW;
    if (settings.always_on_top) params.ex_style |= WS_EX_TOPMOST;
    params.width = kDefaultWidth;
    params.height = kDefaultHeight;
    params.x = (GetSystemMetrics(SM_CXSCREEN) - kDefaultWidth) / 2;
    params.y = (GetSystemMetrics(SM_CYSCREEN) - kDefaultHeight) / 2;
    return params;
}

class Win32WindowShell : public WindowShell {
public:
    explicit Win32WindowShell(std::weak_ptr<ShellLoop> loop) : loop_(std::move(loop)) {}

    Result<std::shared_ptr<Window>> build_window(const WindowSettings& settings) override {
        auto loop = loop_.lock();
        if (!loop) return make_error("the event loop is gone");
        // A window belongs to the thread that made it: the loop's.
        using Built = Result<std::shared_ptr<Window>>;
        auto built = AppHandle(std::move(loop)).run_on_loop<Built>([&]() -> Built { return build_on_loop(settings); });
        if (!built) return built.failure();
        return std::move(*built);
    }

    std::shared_ptr<Window> find_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    std::optional<Icon> default_window_icon() override {
        HICON icon = program_icon();
        if (!icon) return std::nullopt;
        auto image = win32::rgba_from_icon(icon);
        if (!image) return std::nullopt;
        return Icon{std::move(image->rgba), image->width, image->height};
    }

private:
    Result<std::shared_ptr<Window>> build_on_loop(const WindowSettings& settings) {
        if (settings.webview) {
            return make_error("this build has no web engine: window " + settings.label + " cannot have a web view");
        }
        if (settings.label.empty()) return make_error("a window needs a label");
        if (find_window(settings.label)) return make_error("a window with label " + settings.label + " already exists");
        auto loop = loop_.lock();
        if (!loop) return make_error("the event loop is gone");
        auto window = std::make_shared<win32::Win32Window>(AppHandle(loop), settings.label);
        if (auto st = window->create(plain_window_spec(settings)); !st) return st.failure();
        window->on_destroyed([this, weak = loop_, label = settings.label] { gone(weak, label); });
        if (settings.always_on_bottom) window->keep_at_bottom(true);
        if (!settings.closable) (void)window->set_closable(false);
        {
            std::lock_guard lock(mutex_);
            windows_[settings.label] = window;
        }
        if (settings.visible) {
            if (settings.focused) {
                (void)window->show();
                (void)window->set_focus();
            } else {
                (void)window->show_no_activate();
            }
        }
        return std::shared_ptr<Window>(window);
    }

    // On the loop, from the window's WM_DESTROY; `weak` tells whether this
    // shell (kept by the loop) is still there.
    void gone(const std::weak_ptr<ShellLoop>& weak, const std::string& label) {
        auto loop = weak.lock();
        if (!loop) return;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            windows_.erase(label);
            last = windows_.empty();
        }
        AppHandle app(std::move(loop));
        RunEvent event;
        event.kind = RunEvent::Kind::WindowEvent;
        event.label = label;
        event.window_event = WindowEventKind::Destroyed;
        (void)app.emit(std::move(event));
        if (last) (void)app.request_exit(std::nullopt);
    }

    std::weak_ptr<ShellLoop> loop_;  // the loop keeps the shell
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<win32::Win32Window>> windows_;
};

}  // namespace

WindowShell& window_shell(const AppHandle& app) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto* shell = app.try_state<Win32WindowShell>()) return *shell;
    auto shell = std::make_shared<Win32WindowShell>(app.weak());
    app.loop().put_state(std::type_index(typeid(Win32WindowShell)), shell);
    return *shell;
}

}  // namespace yat::platform
