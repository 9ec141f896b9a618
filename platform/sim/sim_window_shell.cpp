// The window shell of an application on the simulated desktop: one desktop
// per event loop, bound to it on first use, with its control channel when
// the environment asks for one.
#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <mutex>

#include "platform/chromium/chromium_engine.h"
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
    // Take "show=no;hide@main=busy": the first item ends at 7 and gives operation "show", message
    // "no" and an empty label. The next starts at 8 and gives "hide", label "main" and message
    // "busy".
    std::string text = spec;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        // The first '=' splits the item, so a message may contain more of them, but not a ';'.
        // Items without '=' are skipped.
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string op = item.substr(0, eq);
            std::string label;
            // The '@' is looked for in the operation part alone, so one inside the message stays
            // there.
            if (size_t at = op.find('@'); at != std::string::npos) {
                label = op.substr(at + 1);
                op = op.substr(0, at);
            }
            desk.fail(op, item.substr(eq + 1), label);
        }
        // Stepping past the separator also ends the loop: for the last item, end is the text's
        // size, so start becomes larger than it.
        start = end + 1;
    }
}

// Its type is the key under which the loop's state keeps the desktop; the shared pointer inside is
// what keeps the desktop alive between calls.
struct ShellSlot {
    std::shared_ptr<sim::SimDesktop> desktop;
};

// What a Chromium page does, in the window's state as the control channel shows it.
chromium::ViewReporter window_reporter(std::weak_ptr<sim::SimDesktop> weak, std::string label) {
    // The reporter holds the desktop weakly, so an engine that still has the callback does not
    // prolong the desktop's life; late reports are dropped.
    return [weak, label](const chromium::ViewReport& r) {
        auto desk = weak.lock();
        if (!desk) return;
        desk->with_state(label, [&](sim::SimWindowState& s) {
            using Kind = chromium::ViewReport::Kind;
            if (r.kind == Kind::NavigationStarted) {
                // A new navigation replaces whatever was under way, so older pending records
                // become cancelled and at most one stays pending.
                for (auto& n : s.navigations) {
                    if (n.outcome == "pending") n.outcome = "cancelled";
                }
                // Bounds the history: with 200 records the oldest is dropped before the new one is
                // added, leaving 200.
                if (s.navigations.size() >= 200) s.navigations.erase(s.navigations.begin());
                s.navigations.push_back({r.url, "pending", ""});
            } else if (r.kind == Kind::NavigationFinished) {
                // The search runs from the newest record and stops at the first pending one. A
                // finish with nothing pending changes no record.
                for (auto it = s.navigations.rbegin(); it != s.navigations.rend(); ++it) {
                    if (it->outcome == "pending") {
                        it->outcome = r.outcome;
                        it->error = r.error;
                        break;
                    }
                }
            } else if (r.kind == Kind::Document) {
                s.document_url = r.url;
                ++s.documents_created;
            } else if (r.kind == Kind::Muted) {
                s.muted = r.muted;
            } else {
                // Remaining report kinds are treated as a title change, so a new kind needs a
                // branch of its own above.
                s.document_title = r.title;
            }
        });
    };
}

// The engine's browser and profile, read on the loop that starts and ends them.
nlohmann::json engine_facts(sim::SimDesktop& desk, const std::shared_ptr<chromium::ChromiumEngine>& engine) {
    // Shared with the task, so the loop writes to a result that it co-owns and not to a reference
    // into this stack frame.
    auto facts = std::make_shared<nlohmann::json>();
    auto st = desk.run_on_loop([engine, facts] {
        *facts = {{"engine", "chromium"}, {"pid", engine->browser_pid()}, {"profile", engine->profile_folder()}};
    });
    if (!st) throw std::runtime_error(st.error());
    return *facts;
}

// Pages of this run's windows on headless Chromium: one browser for the
// program, ended with it.
void use_chromium(const AppHandle& app, sim::SimDesktop& desktop, const sim::LoopHooks& hooks) {
    auto engine = std::make_shared<chromium::ChromiumEngine>(chromium::BrowserLoop{hooks.post});
    std::weak_ptr<sim::SimDesktop> weak = desktop.weak_from_this();
    // The factory owns the engine and so keeps it alive as long as the desktop holds the factory.
    // The desktop is captured weakly, as a strong pointer would make the desktop own itself
    // through its own factory.
    desktop.set_webview_factory([engine, weak](const WindowSettings& settings, const sim::SimWindowState& window,
                                               sim::WebViewCreated done) {
        // Size and scale come from the window's current state, while the scripts come from the
        // settings it was built with.
        chromium::ViewSettings view{settings.initialization_scripts, window.inner_width, window.inner_height,
                                    window.scale_factor};
        engine->create_view(settings.webview_data_folder, std::move(view), window_reporter(weak, settings.label),
                            std::move(done));
    });
    // The cleanup hook and the commands below take the engine weakly, so they neither extend its
    // life nor fail when it has already gone.
    std::weak_ptr<chromium::ChromiumEngine> weak_engine = engine;
    app.add_cleanup_hook([weak_engine] {
        if (auto e = weak_engine.lock()) e->shut_down(2000);
    });
    // Tests make the engine fail: the page's renderer, or the whole browser.
    sim::register_sim_command("engine_crash", [weak, weak_engine](const nlohmann::json& req) {
        auto desk = weak.lock();
        auto e = weak_engine.lock();
        if (!desk || !e) throw std::runtime_error("the desktop is gone");
        // With "what" set to "browser" the whole process is killed; other values, or none, crash
        // the renderer of the window named by "label".
        if (req.value("what", std::string()) == "browser") {
            const pid_t pid = engine_facts(*desk, e).value("pid", -1);
            // The check matters because kill() gives 0 and -1 a wider meaning: the caller's
            // process group, and all processes it may signal.
            if (pid > 0) ::kill(pid, SIGKILL);
            return nlohmann::json::object();
        }
        // The cast gives null both for a window without a web view and for a view of another
        // engine, so both end in the error below.
        auto view = std::dynamic_pointer_cast<chromium::ChromiumWebView>(
            desk->any_webview_of(req.value("label", std::string())));
        if (!view) throw std::runtime_error("no Chromium page in that window");
        (void)desk->run_on_loop([view] { view->crash_renderer(); });
        return nlohmann::json::object();
    });
    sim::register_sim_command("engine", [weak, weak_engine](const nlohmann::json&) {
        auto desk = weak.lock();
        auto e = weak_engine.lock();
        if (!desk || !e) throw std::runtime_error("the desktop is gone");
        return engine_facts(*desk, e);
    });
}

}  // namespace

namespace sim {

// The first call for a loop builds the desktop, its hooks, engine and commands; later calls return
// the stored one. The lock covers lookup and creation, so two threads cannot build two desktops.
// Code run during creation must not call back into this function on the same thread, since the
// mutex is not recursive.
std::shared_ptr<SimDesktop> desktop_of(const AppHandle& app) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (auto* slot = app.try_state<ShellSlot>()) return slot->desktop;
    // The desktop lives in the loop's state, so its hooks hold the loop weakly.
    std::weak_ptr<ShellLoop> weak = app.weak();
    auto with_loop = [weak](auto&& use) {
        if (auto loop = weak.lock()) return use(AppHandle(std::move(loop)));
        // With the loop gone, the result is a value-initialized one of the callback's type: false
        // for post and on_loop_thread, nothing for the void hooks.
        return decltype(use(std::declval<AppHandle>()))();
    };
    LoopHooks hooks;
    hooks.post = [with_loop](std::function<void()> task) {
        return with_loop([&](const AppHandle& handle) { return handle.post(std::move(task)).ok(); });
    };
    hooks.on_loop_thread = [with_loop] { return with_loop([](const AppHandle& handle) { return handle.on_loop_thread(); }); };
    // The desktop knows windows by label, so the hook turns the label into the window event that
    // the application's handlers expect.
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
    auto desktop = SimDesktop::create(hooks);
    // Failures are in place before the desktop is stored or returned, so they already hold for the
    // first operation of the application.
    if (const char* fail = std::getenv(kSimDesktopFailEnv)) apply_env_failures(*desktop, fail);
    // Failures on demand are the simulated web view's: a run that injects
    // them keeps it.
    if (chromium::chosen_engine() == chromium::EngineChoice::Chromium && !std::getenv(kSimDesktopFailEnv)) {
        use_chromium(app, *desktop, hooks);
    } else {
        // Registered here too, so the "engine" command gets an answer with either engine.
        register_sim_command("engine", [](const nlohmann::json&) { return nlohmann::json{{"engine", "simulated"}}; });
    }
    auto slot = std::make_shared<ShellSlot>(ShellSlot{desktop});
    // From here on the lookup at the top finds the slot and returns early.
    app.loop().put_state(std::type_index(typeid(ShellSlot)), slot);
    register_desktop_commands(desktop);
    register_sim_command("loop", [weak](const nlohmann::json&) {
        auto loop = weak.lock();
        if (!loop) throw std::runtime_error("the event loop is gone");
        return nlohmann::json{{"periodic_runs", loop->periodic_runs()}};
    });
    // Started last, when the commands above are registered and a client can use them. A channel
    // that fails to start is reported on stderr and the application runs on without it.
    if (const char* path = std::getenv(kSimDesktopEnv); path && *path) {
        if (auto st = start_sim_desktop_channel(path); !st) {
            std::fprintf(stderr, "simulated desktop channel: %s\n", st.error().c_str());
        }
    }
    return desktop;
}

}  // namespace sim

// The temporary shared pointer ends with this statement; the reference stays good because the slot
// in the loop's state still owns the desktop.
WindowShell& window_shell(const AppHandle& app) { return *sim::desktop_of(app); }

SimDialogs& sim_dialogs() {
    static SimDialogs* dialogs = new SimDialogs;  // outlives every thread that may show one
    return *dialogs;
}

namespace sim {
// Never deleted, so the frames can still be used while static objects are destroyed at exit.
SimWindowFrames& sim_frames() {
    static SimWindowFrames* frames = new SimWindowFrames;
    return *frames;
}
}  // namespace sim

WindowFrame& desktop_window_frame() { return sim::sim_frames(); }
void add_window_report(WindowReport report) {
    sim::register_sim_window_state([report = std::move(report)](const std::string& label, nlohmann::json& window) {
        // Invalid UTF-8 is replaced during the dump, where the default handling would throw. The
        // text is made before the loop, so a report sees the window without its own additions.
        const std::string text = window.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (auto& [key, value] : report(label, text)) {
            // Each value must be JSON text: "1.5" is stored as a number, while "1.5x" is discarded
            // without an exception. A key that the window already has is overwritten.
            auto parsed = nlohmann::json::parse(value, nullptr, false);
            if (!parsed.is_discarded()) window[key] = std::move(parsed);
        }
    });
}
Dialogs& desktop_dialogs() { return sim_dialogs(); }

}  // namespace yat::platform
