// Stand-in until windows exist: keeps the bookkeeping of a handled request
// (log flag, summary, request counter, parent ids) and opens nothing.
#include "yat_web/window_requests.h"

#include "yat_web/log.h"

namespace yat::web {

Status handle_window_request(AppHandle& app, ValidatedRequest request) {
    AppState& state = app_state(app);
    if (request.write_log) state.log_enabled = true;
    log_request_summary(state.log_enabled, "处理请求", request);
    state.request_counter.fetch_add(1);
    if (request.parent_pid) {
        if (auto pids = state.parent_pids.lock()) (*pids)->insert(*request.parent_pid);
    }
    return ok_status();
}

}  // namespace yat::web
