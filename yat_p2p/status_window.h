#pragma once
// The status window: the task rows, the totals, the reachability verdict and
// the log of the worker, with its refresh, network-test, hide, clear-log and
// exit buttons.
#include "common/result.h"
#include "yat_p2p/app.h"
#include "yat_p2p/status_view.h"

namespace yat::p2p {

Status run_status_window(WorkerHandle handle);

}  // namespace yat::p2p
