/*
 * Stands in for everything a VideoForm asks of its host and runs it without real time passing.
 * Each delay, whether a form's wait, a timer period or a player event, becomes a job in one list,
 * and run_until moves the clock from job to job. What the form sets, such as texts, bounds,
 * message boxes or a restart request, is only recorded in public fields for the test to read,
 * while other fields are set by the test to steer the form's answers. A test writes its videos and
 * configuration first, then calls start, then moves time on with run_for.
 */
#pragma once
// A video wallpaper on a simulated desktop and simulated players, run by a
// small loop of its own on a clock the test moves: timers, waits and the
// players' events are jobs due at a time, run in order of time.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sim_desktop_tree.h"
#include "platform/sim/sim_media_player.h"
#include "temp_folder.h"
#include "yat_dynamic_wallpaper_mp4/video_form.h"

namespace yat::mp4::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowHandle;
using platform::sim::SimDesktopTree;
using platform::sim::SimMediaPlayer;

// A rig must stay at one address: the form, the players' loops and the queued jobs all refer back
// to it.
class FormRig : public FormHost {
public:
    using Time = platform::Clock::Time;

    // <root>/app/bin holds the program, <root>/user_asset its data, <root>/videos the videos.
    explicit FormRig(const fs::path& root) : root_(root) {
        fs::create_directories(root / "app/bin");
        fs::create_directories(root / "user_asset/dynamic_wallpaper");
        progman = tree_.add_shell_desktop();
        own = tree_.add_shell_window(std::string(kProgramName),
                                     platform::desktop::kStyleVisible | platform::desktop::kStylePopup);
        for (int n = 1; n <= 2; ++n) {
            // The player gets the rig's clock and two ways to queue work. The first queues with no
            // delay, so the job runs on a later turn of the loop and not inside the player call
            // that asked for it.
            platform::sim::MediaLoop loop{[this] { return now; },
                                          [this](std::function<void()> job) { schedule(0ns, std::move(job)); },
                                          [this](std::chrono::nanoseconds d, std::function<void()> job) {
                                              schedule(d, std::move(job));
                                          }};
            players_[n - 1] = std::make_shared<SimMediaPlayer>("win_player" + std::to_string(n), std::move(loop));
            players_[n - 1]->on_play_state_change([this, n](std::int32_t s) {
                // form is null until start creates it, so a state change before that is dropped.
                // The form is told the player number counted from 1.
                if (form) form->player_state_changed(n, s);
            });
        }
    }

    fs::path video(const std::string& name) const { return root_ / "videos" / name; }
    // A video file the simulated players read their duration from.
    std::string add_video(const std::string& name, double seconds = 10) {
        fs::create_directories(video(name).parent_path());
        std::ofstream(video(name)) << "duration=" << seconds;
        return video(name).string();
    }
    fs::path config_file() const { return root_ / "user_asset/dynamic_wallpaper/mp4_config.ini"; }
    fs::path playing_file() const { return root_ / "user_asset/dynamic_wallpaper/mp4_playing.txt"; }
    // The host rewrites the file; its time moves on by a second each time.
    void write_config(const std::string& value, const std::string& lang = "{}") {
        std::ofstream(config_file(), std::ios::binary) << "[config]\r\nvalue=" << value << "\r\nlang=" << lang << "\r\n";
        // Adding the write count to the present keeps two writes in quick succession from carrying
        // the same modification time, which a coarse file system clock could otherwise give them.
        fs::last_write_time(config_file(), fs::file_time_type::clock::now() + std::chrono::seconds(++writes_));
    }
    // Ids run from 1 in the order of the paths. Paths are pasted in unescaped, so they must hold
    // no quotes or backslashes; more is one or more whole JSON members without a leading comma.
    static std::string videos_config(const std::vector<std::string>& paths, const std::string& more = "") {
        std::string list;
        for (std::size_t i = 0; i < paths.size(); ++i)
            list += std::string(i ? "," : "") + R"({"type":0,"id":)" + std::to_string(i + 1) + R"(,"path":")" +
                    paths[i] + R"("})";
        return R"({"paper_list":[)" + list + "]" + (more.empty() ? "" : "," + more) + "}";
    }

    // Loads the form and runs until the first video plays (the load's waits are 3 s).
    VideoForm& start(const std::string& command_line = "") {
        form = std::make_unique<VideoForm>(*this, *mp4_paths((root_ / "app/bin/yat_dynamic_wallpaper_mp4").string(), ""),
                                           (root_ / "app/bin/yat_dynamic_wallpaper_mp4").string());
        form->load(command_line);
        every(500ms, [this] { form->timer1_tick(); }, [] { return true; });
        // This job wakes every 100 ms from the start and looks at the flag each time, so switching
        // timer 2 on does not begin a new period: enabled 250 ms after the load, it first ticks at
        // 300 ms.
        every(100ms, [this] { form->timer2_tick(); }, [this] { return timer2_on; });
        run_for(3001ms);
        return *form;
    }

    void run_for(std::chrono::nanoseconds span) { run_until(now + span); }
    // Runs jobs due up to and including end, also those queued by other jobs on the way, then
    // leaves the clock at end even if nothing was due.
    void run_until(Time end) {
        while (!jobs_.empty()) {
            // The list is unsorted, so the earliest job is searched for each time; jobs due at the
            // same moment run in the order they were queued.
            auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
                return a.due != b.due ? a.due < b.due : a.seq < b.seq;
            });
            if (next->due > end) break;
            // The job is taken out before it runs because it may queue others, and growing the
            // vector would invalidate next.
            Job job = std::move(*next);
            jobs_.erase(next);
            // A test may move now by hand; a job that is overdue then runs at the present time and
            // does not turn the clock back.
            now = std::max(now, job.due);
            job.run();
        }
        now = end;
    }

    SimMediaPlayer& sim_player(int n) { return *players_[n - 1]; }
    SimDesktopTree& sim_tree() { return tree_; }
    Rect screen_rect(WindowHandle w) { return tree_.screen_rect(w).value_or(Rect{}); }

    // --- FormHost ------------------------------------------------------------------
    WindowHandle own_window() override { return own; }
    double dpi() override { return dpi_value; }
    std::pair<std::int32_t, std::int32_t> screen_size() override { return {1920, 1080}; }
    platform::MediaPlayer& player(int n) override { return *players_[n - 1]; }
    void set_text(Control c, const std::string& text) override { texts[c] = text; }
    void set_bounds(Control c, const Rect& r) override { bounds[c] = r; }
    void set_visible(Control c, bool v) override { visible[c] = v; }
    void set_back_colour(std::uint32_t colour) override { back_colour = colour; }
    platform::DesktopTree& tree() override { return tree_; }
    void after(std::chrono::milliseconds delay, std::function<void()> then) override {
        schedule(delay, std::move(then));
    }
    // Only flips the flag that the job queued in start reads at its next wake-up.
    void set_timer2(bool enabled) override { timer2_on = enabled; }
    std::optional<std::chrono::system_clock::time_point> modified(const std::string& path) override {
        auto t = platform::modification_time(path);
        if (!t) return std::nullopt;
        return *t;
    }
    void message_box(const std::string& text) override { boxes.push_back(text); }
    void open_page(const std::string& address) override { opened.push_back(address); }
    bool another_instance() override { return another; }
    // Neither this nor end stops the loop: the form lives on and its jobs keep running, so a test
    // can also check what happens afterwards.
    void restart() override { restarted_at = now; }
    void end() override { ended = true; }
    double uniform() override { return next_uniform; }

    Time now{};
    std::unique_ptr<VideoForm> form;
    WindowHandle progman = 0, own = 0;
    double dpi_value = 96;
    bool timer2_on = false, another = false, ended = false;
    std::optional<Time> restarted_at;
    // Returned on each call to uniform until the test changes it, which makes random choices
    // repeatable.
    double next_uniform = 0;
    std::map<Control, std::string> texts;
    std::map<Control, Rect> bounds;
    std::map<Control, bool> visible;
    std::uint32_t back_colour = 0;
    std::vector<std::string> boxes, opened;

private:
    struct Job {
        Time due;
        std::uint64_t seq;
        std::function<void()> run;
    };
    void schedule(std::chrono::nanoseconds delay, std::function<void()> run) {
        jobs_.push_back({now + delay, seq_++, std::move(run)});
    }
    void every(std::chrono::milliseconds period, std::function<void()> run, std::function<bool()> enabled) {
        // The next turn is queued whether or not this one was enabled, so a switched-off timer can
        // come back. It is counted from the time of this turn, giving 500, 1000, 1500 ms without
        // drift. After start the list therefore never runs empty, and run_until ends by time
        // alone.
        schedule(period, [this, period, run, enabled] {
            if (enabled()) run();
            every(period, run, enabled);
        });
    }

    fs::path root_;
    SimDesktopTree tree_;
    std::shared_ptr<SimMediaPlayer> players_[2];
    std::vector<Job> jobs_;
    std::uint64_t seq_ = 0;
    int writes_ = 0;
};

}  // namespace yat::mp4::testing
