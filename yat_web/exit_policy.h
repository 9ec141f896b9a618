#pragma once
// Window lifetime and the exit policy of the primary: forgetting a window
// that went, the delayed exit guarded by the request counter, the sweep after
// close requests, and the watch of the host's parent processes. Its waits are
// timers of the event loop.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "yat_web/app_state.h"

namespace yat::web {

void on_run_event(AppHandle& app, const platform::RunEvent& event);
// The primary ends with 0: its instance port closes first, then the shell
// cleans up and the process ends.
void end_primary(AppHandle& app);
void forget_window(AppHandle& app, const std::string& label);
std::int64_t exit_delay_for_windows(AppHandle& app);
void schedule_delayed_exit(AppHandle app, std::chrono::nanoseconds delay);
void exit_if_no_windows(std::uint64_t guard, AppHandle& app);
void schedule_window_sweep(AppHandle app);
void prune_closed_windows(AppHandle& app);
// Every 2 s on the loop: the process ends once every watched parent has.
Status start_parent_watch(AppHandle app);
void watch_parent_processes(AppHandle& app);
void retain_live_parents(std::set<std::uint32_t>& pids);
// Linux: pid 0, ids beyond pid_t, missing and zombie processes count as ended.
bool is_process_alive(std::uint32_t pid);
std::size_t close_all_windows(AppHandle& app);

// The delay a keep_time stands for: k seconds, 500 ms for 0, none when negative.
std::optional<std::chrono::nanoseconds> exit_delay(std::int64_t keep_time);

}  // namespace yat::web
