#pragma once
// Carrying out one window request on the event-loop thread.
#include "common/result.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"

namespace yat::web {

Status handle_window_request(AppHandle& app, ValidatedRequest request);

}  // namespace yat::web
