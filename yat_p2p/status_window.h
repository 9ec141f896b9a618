#pragma once
// The status window: the task rows, the totals, the reachability verdict and
// the log of the worker, with its refresh, network-test, hide, clear-log and
// exit buttons. It only reads the run state (never waiting for its lock) and
// sends commands to the worker.
#include <chrono>

#include "common/result.h"
#include "yat_p2p/app.h"
#include "yat_p2p/status_view.h"

namespace yat::p2p {

inline constexpr const char* kStatusWindowLabel = "yat_p2p";

// Runs the window on this thread until it ends, then lets go of the worker.
// `tick` is the refresh timer's period (tests shorten it).
Status run_status_window(WorkerHandle handle, std::chrono::milliseconds tick = std::chrono::milliseconds(1000));

}  // namespace yat::p2p
