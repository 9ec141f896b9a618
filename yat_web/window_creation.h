#pragma once
// Building a web window for an open request, updating a reused one, and the
// geometry and title steps both share. All run on the event-loop thread.
#include <string>

#include "common/result.h"
#include "platform/window.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"
#include "yat_web/window_record.h"

namespace yat::web {

// "yat-web-{n}" with the next window number.
std::string next_window_label(AppState& state);

Status create_window(const AppHandle& app, ValidatedRequest request);
Status update_window(const AppHandle& app, platform::Window& window, WindowRecord& record,
                     const ValidatedRequest& request);
Status apply_window_geometry(platform::Window& window, const ValidatedRequest& request);
void apply_page_title(const AppHandle& app, const std::string& label, const std::string& title);

// The settings a new window is built with.
platform::WindowSettings window_settings(const std::string& label, const ValidatedRequest& request);

}  // namespace yat::web
