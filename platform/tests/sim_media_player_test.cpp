/*
 * Drives a simulated media player with a clock that the test moves by hand, so seconds of playback
 * take no real time. The player gets three functions from Loop: one reads the clock, one posts a
 * job, one runs a job after a delay. Jobs and timers share one list and wait there until run_for
 * reaches their time, so state events show up while the clock is being moved.
 */
#include "platform/sim/sim_media_player.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace yat::platform;
using namespace std::chrono_literals;

namespace {

// Posted events and timers, run in order of time as the test moves the clock.
struct Loop {
    Clock::Time now{};
    std::vector<std::pair<Clock::Time, std::function<void()>>> jobs;
    sim::MediaLoop media() {
        return {[this] { return now; }, [this](std::function<void()> f) { jobs.emplace_back(now, std::move(f)); },
                [this](std::chrono::nanoseconds d, std::function<void()> f) { jobs.emplace_back(now + d, std::move(f)); }};
    }
    void run_for(std::chrono::nanoseconds span) {
        const auto end = now + span;
        for (;;) {
            // min_element gives the first of several equal times, so jobs due at the same moment
            // run in the order they were added.
            auto next = std::min_element(jobs.begin(), jobs.end(), [](auto& a, auto& b) { return a.first < b.first; });
            if (next == jobs.end() || next->first > end) break;
            // The job is moved out and erased before it runs, because it may add jobs, and a
            // growing vector would leave the iterator dangling.
            auto job = std::move(*next);
            jobs.erase(next);
            now = std::max(now, job.first);
            job.second();
        }
        now = end;
    }
};

}  // namespace

TEST(SimMediaPlayer, PlaysDescribedMediaWithTheLoopsClock) {
    Loop loop;
    sim::SimMediaLibrary library;
    library.set("a.mp4", 2.5);
    auto player = std::make_shared<sim::SimMediaPlayer>("win_player1", loop.media(), library);
    std::vector<std::int32_t> states;
    player->on_play_state_change([&](std::int32_t s) { states.push_back(s); });

    player->set_url("a.mp4");
    player->play();
    EXPECT_TRUE(states.empty());  // events come after the call, through the loop
    loop.run_for(1s);
    EXPECT_EQ(states, (std::vector<std::int32_t>{9, 10, 3}));
    EXPECT_DOUBLE_EQ(player->current_position(), 1.0);
    EXPECT_DOUBLE_EQ(player->duration(), 2.5);

    player->pause();
    loop.run_for(1s);
    EXPECT_DOUBLE_EQ(player->current_position(), 1.0);
    player->play();
    player->set_stalled(true);
    // The 5 s are more than the 1.5 s left of the 2.5 s, so a position still at 1.0 shows that
    // stalled time does not count.
    loop.run_for(5s);
    EXPECT_EQ(player->play_state(), play_state::kPlaying);
    EXPECT_DOUBLE_EQ(player->current_position(), 1.0);
    player->set_stalled(false);
    loop.run_for(2s);  // the end: MediaEnded, then Stopped at 0
    EXPECT_EQ(std::vector<std::int32_t>(states.end() - 2, states.end()), (std::vector<std::int32_t>{8, 1}));
    EXPECT_DOUBLE_EQ(player->current_position(), 0.0);

    player->close();
    player->play();  // no media: nothing plays
    loop.run_for(1s);
    EXPECT_EQ(player->play_state(), play_state::kUndefined);
    EXPECT_EQ(player->url(), "");

    player->set_url("missing.mp4");  // names nothing: opens to Ready and never plays
    player->play();
    loop.run_for(1s);
    EXPECT_EQ(player->play_state(), play_state::kReady);
    EXPECT_EQ(player->calls().back(), "play");
    EXPECT_EQ(player->calls().front(), "url a.mp4");
}
