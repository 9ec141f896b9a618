#pragma once
// The status window: the task rows, the totals, the reachability verdict and
// the log of the worker, with its refresh, network-test, hide, clear-log and
// exit buttons.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "yat_p2p/app.h"

namespace yat::p2p {

std::string format_size(std::uint64_t bytes);
std::string format_speed(std::uint64_t bytes_per_second);

Status run_status_window(WorkerHandle handle);

}  // namespace yat::p2p
