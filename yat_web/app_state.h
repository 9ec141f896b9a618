#pragma once
// The one shared state of yat_web, created at start-up and reached through
// the application handle from every thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/guarded.h"
#include "platform/shell.h"
#include "yat_web/task_table.h"
#include "yat_web/window_record.h"

namespace yat::web {

using AppHandle = platform::AppHandle;

class InstanceListener;

struct AppState {
    std::shared_ptr<TaskTable> task_table = std::make_shared<TaskTable>();
    Guarded<std::map<std::string, WindowRecord>> windows;
    std::atomic<std::uint64_t> window_counter{0};
    std::atomic<std::uint64_t> request_counter{0};
    Guarded<std::int64_t> last_keep_time{0};
    Guarded<std::set<std::uint32_t>> parent_pids;
    std::atomic<bool> log_enabled{false};
    // The primary's instance port; set up before any request (loop thread).
    std::shared_ptr<InstanceListener> instance_listener;
};

// Text for a broken window-table lock, where a caller must report one.
inline constexpr const char* window_lock_error = "窗口状态锁异常";

inline AppState& app_state(const AppHandle& app) { return app.state<AppState>(); }

}  // namespace yat::web
