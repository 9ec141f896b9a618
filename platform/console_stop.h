#pragma once
// Console stop events: Ctrl+C and a request to end (SIGINT and SIGTERM here,
// CTRL_C_EVENT / CTRL_CLOSE_EVENT through SetConsoleCtrlHandler on Windows).
// The handler runs on a thread of its own, never inside a signal handler, so
// it may lock, post to a loop and log.
#include <chrono>
#include <functional>
#include <optional>

#include "common/result.h"

namespace yat::platform {

enum class ConsoleStop { Interrupt, Terminate };

using ConsoleStopHandler = std::function<void(ConsoleStop)>;

// From now on the stop events of the process go to `handler` instead of
// ending it; a later call replaces the handler. Fails only when the watcher
// cannot be started.
Status on_console_stop(ConsoleStopHandler handler);

// A waitable form for a main thread with nothing else to do: takes over the
// stop events as on_console_stop does and returns the first that arrives
// (nothing when `limit` passes first).
std::optional<ConsoleStop> wait_console_stop(std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace yat::platform
