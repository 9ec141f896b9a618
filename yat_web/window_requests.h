#pragma once
// Carrying out one window request on the event-loop thread.
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"

namespace yat::web {

Status handle_window_request(AppHandle& app, ValidatedRequest request);

// Labels whose record's win_flag is `win_flag` byte for byte, in table order.
std::vector<std::string> labels_for_win_flag(const std::map<std::string, WindowRecord>& windows,
                                             const std::string& win_flag);

}  // namespace yat::web
