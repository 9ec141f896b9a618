#pragma once
// Collects worker events from any thread and waits for the closing one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "yat_down/worker_sink.h"
#include "testing/patience.h"

namespace yat::down::testing {

class EventRecorder {
public:
    WorkerEventSink sink() {
        return [this](WorkerEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
            changed_.notify_all();
        };
    }

    // Waits until an event of one of the closing kinds arrived; false on time-out.
    template <class... Closing>
    bool wait_for(std::chrono::milliseconds limit = yat::testkit::patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (auto& e : events_) {
                if ((std::holds_alternative<Closing>(e) || ...)) return true;
            }
            return false;
        });
    }

    std::vector<WorkerEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    template <class T>
    std::vector<T> all() {
        std::vector<T> out;
        for (auto& e : events()) {
            if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WorkerEvent> events_;
};

}  // namespace yat::down::testing
