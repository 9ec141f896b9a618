// The task messages over the app's state: its task table and the platform's
// native dialogs.
#include "platform/window.h"
#include "yat_web/app_state.h"
#include "yat_web/task_messages.h"

namespace yat::web {

std::optional<std::string> handle_task_message(AppState& state, const std::string& window_label,
                                               const std::string& text) {
    TaskContext context = make_task_context(state.task_table, &platform::desktop_dialogs());
    return handle_task_message(context, window_label, text);
}

}  // namespace yat::web
