#pragma once
// Waiting for a condition instead of for a time: polls `check` until it holds
// or `limit` passes.
#include <chrono>
#include <functional>
#include <thread>

#include "patience.h"

namespace yat::testkit {

inline bool eventually(const std::function<bool()>& check,
                       std::chrono::milliseconds limit = patience,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace yat::testkit
