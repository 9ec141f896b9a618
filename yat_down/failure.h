#pragma once
// A failure of the service is the shared error value: its text and the chain
// of what caused it, outermost first. Start-up failures leave the process as
// `error_report` of it on standard error.
#include <optional>

#include "common/error.h"

namespace yat::down {

using Failure = yat::Error;

// How the service ended: nothing when it ended in order.
using RunResult = std::optional<Failure>;

using yat::error_report;

}  // namespace yat::down
