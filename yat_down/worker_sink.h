#pragma once
// How a worker thread reports to the task manager: a callable that takes one
// event. The manager's sender never blocks; a failed send is the sender's
// business and is ignored by the workers.
#include <functional>

#include "yat_down/task_records.h"

namespace yat::down {

using WorkerEventSink = std::function<void(WorkerEvent)>;

// Sends one event; a sink that throws (the manager is gone) is ignored.
inline void send_event(const WorkerEventSink& sink, WorkerEvent event) noexcept {
    if (!sink) return;
    try {
        sink(std::move(event));
    } catch (...) {
    }
}

}  // namespace yat::down
