/*
 * Builds the native window, fills its controls from the shared run state on a timer, and turns
 * button clicks into worker commands. run_status_window creates the StatusWindow during app setup
 * and then drives the event loop. From there on_event handles clicks and resizes, while tick
 * copies the run state under a short lock and updates the controls from that copy. The texts last
 * written are kept, so a tick touches just what changed. Exit button, closed window and stopped
 * worker all lead to exit_from_window, which ends the loop.
 */
#include "yat_p2p/status_window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "platform/window.h"

namespace yat::p2p {
namespace {

using platform::ControlEvent;
using platform::ControlId;
using platform::ControlRect;

ControlRect rect_of(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// Puts the separator between lines and not after the last: {"a", "b"} becomes "a\r\nb", and an
// empty list gives an empty text. The separator is "\r\n" because a Windows edit control does not
// break lines on "\n" alone.
std::string joined_log(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

// Owns the window, its controls and its timers. The callbacks it registers capture `this`, so the
// object has to outlive the event loop; run_status_window keeps it until run_loop has returned.
class StatusWindow {
public:
    // Takes the command sender and the run state out of the worker handle but not the handle
    // itself, which stays with run_status_window for release at the end.
    StatusWindow(platform::AppHandle app, const WorkerHandle& worker, std::chrono::milliseconds tick)
        : app_(std::move(app)), commands_(worker.commands()), run_state_(worker.run_state()), tick_(tick) {}

    // Builds the window hidden with its controls, then shows it and starts the timer.
    Status open() {
        platform::WindowSettings settings;
        settings.label = kStatusWindowLabel;
        settings.title = "yat_p2p";
        settings.webview = false;
        settings.visible = false;
        auto built = platform::window_shell(app_).build_window(settings);
        if (!built) return built.failure();
        window_ = *built;
        // The simulated desktop draws no frame: the window's outer size is its client area.
        if (auto st = window_->set_outer_position({120, 80}); !st) return st;
        // The starting positions in build_controls are meant for this size: the list ends at x =
        // 10 + 1364 = 1374 of 1400, and the log at y = 548 + 190 = 738 of 760.
        if (auto st = window_->set_inner_size({1400, 760}); !st) return st;
        auto controls = window_->controls();
        if (!controls) return controls.failure();
        controls_ = *controls;
        if (auto st = build_controls(); !st) return st;
        // Installed after build_controls because on_event compares against the control ids, which
        // are all 0 until the controls exist.
        controls_->set_handler([this](const ControlEvent& e) { on_event(e); });
        if (auto st = window_->show(); !st) return st;
        (void)controls_->set_focus(list_);
        return start_timer();
    }

    // The window went (closed by the user): the same as the exit button.
    void window_destroyed() { exit_from_window(); }

private:
    // Stops at the first control that cannot be made and hands its failure to open(), which then
    // never shows the window.
    Status build_controls() {
        if (auto st = controls_->set_font({"Microsoft YaHei UI", 0, 0, true}); !st) return st;
        struct ButtonSpec {
            ControlId* id;
            const char* text;
            int x;
        };
        // Buttons are 82 wide with a gap of 6, hence x steps of 88. The last one ends at 362 + 82
        // = 444, just before the label at 460. Each spec points at the member that receives the
        // new id.
        for (const ButtonSpec& b : {ButtonSpec{&refresh_, "刷新", 10}, ButtonSpec{&network_, "网络测试", 98},
                                    ButtonSpec{&hide_, "隐藏窗口", 186}, ButtonSpec{&clear_, "清空日志", 274},
                                    ButtonSpec{&exit_, "退出", 362}}) {
            auto id = controls_->add_button(b.text, {b.x, 8, 82, 30});
            if (!id) return id.failure();
            *b.id = *id;
        }
        auto label = controls_->add_label("正在读取任务状态...", {460, 14, 900, 24});
        if (!label) return label.failure();
        label_ = *label;
        std::vector<platform::ListColumn> columns;
        // List columns follow the order of kColumns, so the column index of a CellChange can go to
        // set_cell unchanged.
        for (const Column& c : kColumns) columns.push_back({c.title, c.width});
        auto list = controls_->add_list_view({10, 52, 1364, 480},
                                             {.header = true, .grid_lines = true, .full_row_select = true}, columns);
        if (!list) return list.failure();
        list_ = *list;
        auto log = controls_->add_edit("", {10, 548, 1364, 190},
                                       {.multiline = true, .read_only = true, .vertical_scroll = true,
                                        .horizontal_scroll = true, .auto_scroll = true, .text_limit = 524288});
        if (!log) return log.failure();
        log_ = *log;
        return ok_status();
    }

    Status start_timer() {
        auto timer = app_.every(tick_, [this] { tick(); });
        if (!timer) return timer.failure();
        timer_ = *timer;
        return ok_status();
    }

    // May be called repeatedly: after hiding, timer_ is already empty and the call made on exit
    // cancels nothing.
    void stop_timer() {
        if (timer_) app_.cancel_timer(*timer_);
        timer_.reset();
    }

    // Resizes and row activations are dealt with first; of the rest, only clicks reach the
    // comparison of button ids.
    void on_event(const ControlEvent& e) {
        if (e.kind == ControlEvent::Kind::Resized) return relayout(e.width, e.height);
        if (e.kind == ControlEvent::Kind::ItemActivated && e.control == list_) return open_selected_folder();
        if (e.kind != ControlEvent::Kind::Clicked) return;
        if (e.control == refresh_) {
            commands_.send(UiCommand::Refresh);
        } else if (e.control == network_) {
            // Nothing waits for the test to finish: the box opens at once with the verdict the run
            // state holds at that moment.
            commands_.send(UiCommand::NetworkTest);
            show_network_test();
        } else if (e.control == hide_) {
            commands_.send(UiCommand::Hide);
            // Ticks end before the log is emptied, so no later tick fills the hidden control
            // again. watch_for_worker_end then takes over the one duty that remains.
            stop_timer();
            (void)controls_->set_text(log_, "");
            shown_log_.clear();
            (void)window_->hide();
            watch_for_worker_end();
        } else if (e.control == clear_) {
            commands_.send(UiCommand::ClearLog);
            (void)controls_->set_text(log_, "");
            // shown_log_ must match what the control shows. If it kept the old lines, a tick
            // finding the same lines in the run state would see no change and leave the box empty.
            shown_log_.clear();
        } else if (e.control == exit_) {
            exit_from_window();
        }
    }

    // Reached from several places, and closing the window can follow an exit already begun;
    // quitting_ lets the first call through and drops the others. The exit is posted rather than
    // called here, with its own copy of the app handle, so it does not depend on this object.
    void exit_from_window() {
        if (quitting_) return;
        quitting_ = true;
        commands_.send(UiCommand::Stop);
        stop_timer();
        if (watch_) app_.cancel_timer(*watch_);
        (void)app_.post([app = app_] { app.exit(0); });
    }

    void show_network_test() {
        // The outer optional stays empty when the lock was busy; the inner one is the run state's
        // own value, which may itself be empty. The lock is released before the message box opens.
        std::optional<std::optional<bool>> reachability;
        if (auto r = run_state_->try_read()) reachability = (*r)->reachability;
        auto owner = window_->native_handle();
        (void)platform::desktop_dialogs().message_box(network_test_text(reachability), "外网可达性自检",
                                                      owner ? *owner : 0, platform::MessageBoxIcon::Information);
    }

    void relayout(int width, int height) {
        const Layout layout = layout_for_client(width, height);
        (void)controls_->move(label_, rect_of(layout.label));
        (void)controls_->move(list_, rect_of(layout.list));
        (void)controls_->move(log_, rect_of(layout.log));
    }

    void open_selected_folder() {
        auto selected = controls_->first_selected(list_);
        if (!selected || !*selected) return;
        std::filesystem::path folder;
        {
            auto r = run_state_->try_read();
            if (!r) return;
            // The index comes from the rows drawn at the last tick, and the task list may have
            // become shorter since then.
            if (**selected >= (*r)->tasks.size()) return;
            folder = (*r)->tasks[**selected].save_path;
        }
        // Runs after the block above has released the lock, so the worker is not held up while the
        // opener or the error box is busy.
        if (auto opened = open_task_folder(platform::desktop_opener(), folder); !opened) {
            auto owner = window_->native_handle();
            (void)platform::desktop_dialogs().message_box(opened.failure().message, "yat_p2p", owner ? *owner : 0,
                                                          platform::MessageBoxIcon::Error);
        }
    }

    // Copies what it needs under the lock and updates controls afterwards. When the lock is busy
    // the whole tick is skipped and the next one catches up.
    void tick() {
        std::vector<TaskView> tasks;
        std::vector<std::string> logs;
        RunState totals;
        {
            auto r = run_state_->try_read();
            if (!r) return;
            tasks = (*r)->tasks;
            logs.assign((*r)->logs.begin(), (*r)->logs.end());
            totals.total_uploaded = (*r)->total_uploaded;
            totals.total_downloaded = (*r)->total_downloaded;
            totals.upload_rate = (*r)->upload_rate;
            totals.download_rate = (*r)->download_rate;
            totals.reachability = (*r)->reachability;
            totals.stopped = (*r)->stopped;
        }
        (void)controls_->set_text(label_, status_label(totals));
        std::vector<RowTexts> rows;
        rows.reserve(tasks.size());
        for (const TaskView& t : tasks) rows.push_back(row_texts(t));
        show_rows(rows);
        // Rewriting and scrolling only on a change leaves the reader's scroll position alone while
        // the log is quiet.
        if (logs != shown_log_) {
            (void)controls_->set_text(log_, joined_log(logs));
            (void)controls_->scroll_to_end(log_);
            shown_log_ = std::move(logs);
        }
        // Checked last, so the final rows and log lines are on screen before the exit starts.
        if (totals.stopped) exit_from_window();
    }

    // Applies the difference between shown_rows_ and the fresh rows. With three rows before and
    // after and one changed speed, a single cell is set; with a fourth row, the list is emptied
    // and all four are inserted. Redraw is off meanwhile to avoid flicker. The caller's rows are
    // moved away when something changed.
    void show_rows(std::vector<RowTexts>& rows) {
        const ListUpdate update = list_update(shown_rows_, rows);
        if (!update.rebuild && update.cells.empty()) return;
        (void)controls_->set_redraw(list_, false);
        if (update.rebuild) {
            (void)controls_->delete_all_rows(list_);
            for (std::size_t i = 0; i < rows.size(); ++i)
                (void)controls_->insert_row(list_, i, std::vector<std::string>(rows[i].begin(), rows[i].end()));
        } else {
            for (const CellChange& c : update.cells) (void)controls_->set_cell(list_, c.row, c.column, c.text);
        }
        (void)controls_->set_redraw(list_, true);
        shown_rows_ = std::move(rows);
    }

    // Hidden, the window no longer ticks; the loop still ends with the worker.
    void watch_for_worker_end() {
        // A busy lock only delays the check until the next period.
        auto watch = app_.every(tick_, [this] {
            auto r = run_state_->try_read();
            if (r && (*r)->stopped) exit_from_window();
        });
        if (watch) watch_ = *watch;
    }

    platform::AppHandle app_;
    Sender<UiCommand> commands_;
    SharedRunState run_state_;
    std::chrono::milliseconds tick_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::Controls> controls_;
    ControlId refresh_ = 0, network_ = 0, hide_ = 0, clear_ = 0, exit_ = 0, label_ = 0, list_ = 0, log_ = 0;
    std::optional<platform::TimerId> timer_, watch_;
    // What the list and the log box show now, the baseline for the next tick's comparison.
    std::vector<RowTexts> shown_rows_;
    std::vector<std::string> shown_log_;
    bool quitting_ = false;
};

}  // namespace

Status run_status_window(WorkerHandle handle, std::chrono::milliseconds tick) {
    std::shared_ptr<StatusWindow> window;
    // With end_process_on_exit(false) the exit call makes run_loop return here, so the releases
    // below can run.
    auto app = platform::AppBuilder::default_builder()
                   .end_process_on_exit(false)
                   .setup([&](platform::AppHandle& app) {
                       window = std::make_shared<StatusWindow>(app, handle, tick);
                       return window->open();
                   })
                   .build({"yat.p2p", "yat_p2p", "1.0.0"});
    if (!app) return app.failure();
    auto ran = app->run_loop([&](platform::AppHandle&, const platform::RunEvent& e) {
        if (e.kind == platform::RunEvent::Kind::WindowEvent && e.label == kStatusWindowLabel &&
            e.window_event == platform::WindowEventKind::Destroyed)
            window->window_destroyed();
    });
    // The window goes first, giving up its sender and run state before the worker handle is
    // released. Both happen before the loop's result is examined, so a failed loop lets go of the
    // worker too.
    window.reset();
    { WorkerHandle released = std::move(handle); }
    if (!ran) return ran.failure();
    return ok_status();
}

}  // namespace yat::p2p
