// The window shell of an application on the simulated desktop: one desktop
// per event loop, bound to it on first use, with its control channel when
// the environment asks for one.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/shell.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_channel.h"
#include "platform/sim/sim_dialogs.h"
#include "platform/sim/sim_window_frame.h"
#include "platform/window.h"
#include "platform/window_report.h"

namespace yat::platform {
namespace {

// "operation=message;operation@label=message"
void apply_env_failures(sim::SimDesktop& desk, const char* spec) {
    std::string text = spec;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string op = item.substr(0, eq);
            std::string label;
            if (size_t at = op.find('@'); at != std::string::npos) {
                label = op.substr(at + 1);
                op = op.substr(0, at);
            }
            desk.fail(op, item.substr(eq + 1), label);
        }
        start = end + 1;
    }
}

struct ShellSlot {
    std::shared_ptr<sim::SimDesktop> desktop;
};

}  // namespace

namespace sim {

std::shared_ptr<SimDesktop> desktop_of(const AppHandle& app) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto* slot = app.try_state<ShellSlot>()) return slot->desktop;
    // The desktop lives in the loop's state, so its hooks hold the loop weakly.
    std::weak_ptr<ShellLoop> weak = app.weak();
    auto with_loop = [weak](auto&& use) {
        if (auto loop = weak.lock()) return use(AppHandle(std::move(loop)));
        return decltype(use(std::declval<AppHandle>()))();
    };
    LoopHooks hooks;
    hooks.post = [with_loop](std::function<void()> task) {
        return with_loop([&](const AppHandle& handle) { return handle.post(std::move(task)).ok(); });
    };
    hooks.on_loop_thread = [with_loop] { return with_loop([](const AppHandle& handle) { return handle.on_loop_thread(); }); };
    hooks.window_destroyed = [with_loop](const std::string& label) {
        with_loop([&](const AppHandle& handle) {
            RunEvent event;
            event.kind = RunEvent::Kind::WindowEvent;
            event.label = label;
            event.window_event = WindowEventKind::Destroyed;
            (void)handle.emit(std::move(event));
        });
    };
    hooks.last_window_gone = [with_loop] { with_loop([](const AppHandle& handle) { (void)handle.request_exit(std::nullopt); }); };
    auto desktop = SimDesktop::create(std::move(hooks));
    if (const char* fail = std::getenv(kSimDesktopFailEnv)) apply_env_failures(*desktop, fail);
    auto slot = std::make_shared<ShellSlot>(ShellSlot{desktop});
    app.loop().put_state(std::type_index(typeid(ShellSlot)), slot);
    register_desktop_commands(desktop);
    if (const char* path = std::getenv(kSimDesktopEnv); path && *path) {
        if (auto st = start_sim_desktop_channel(path); !st) {
            std::fprintf(stderr, "simulated desktop channel: %s\n", st.error().c_str());
        }
    }
    return desktop;
}

}  // namespace sim

WindowShell& window_shell(const AppHandle& app) { return *sim::desktop_of(app); }

SimDialogs& sim_dialogs() {
    static SimDialogs* dialogs = new SimDialogs;  // outlives every thread that may show one
    return *dialogs;
}

namespace sim {
SimWindowFrames& sim_frames() {
    static SimWindowFrames* frames = new SimWindowFrames;
    return *frames;
}
}  // namespace sim

WindowFrame& desktop_window_frame() { return sim::sim_frames(); }
void add_window_report(WindowReport report) {
    sim::register_sim_window_state([report = std::move(report)](const std::string& label, nlohmann::json& window) {
        const std::string text = window.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (auto& [key, value] : report(label, text)) {
            auto parsed = nlohmann::json::parse(value, nullptr, false);
            if (!parsed.is_discarded()) window[key] = std::move(parsed);
        }
    });
}
Dialogs& desktop_dialogs() { return sim_dialogs(); }

}  // namespace yat::platform
