#pragma once
// The whole start-up of the download service: one running copy, settings,
// the loopback HTTP interface on its own thread, then the task manager on
// this one. Returns when the manager returns.
#include "yat_down/failure.h"

namespace yat::down {

inline constexpr const char* kSingleInstanceMutex = "yat_down_single_instance_v1";

RunResult run_service();

}  // namespace yat::down
