/*
 * Small helpers around the shared run state: log edits made under its write lock, and sums and
 * products that stop at the 64-bit maximum instead of wrapping.
 */
#include "yat_p2p/run_state.h"

#include <limits>

namespace yat::p2p {

void append_log(SharedGuarded<RunState>& state, bool hidden, std::string text, std::int64_t unix_seconds) {
    if (hidden) return;
    std::string line = "[" + std::to_string(unix_seconds) + "] " + std::move(text);
    auto w = state.write();
    // Without the lock the line is dropped, since the caller gets no result to check.
    if (!w) return;
    auto& logs = (*w)->logs;
    logs.push_back(std::move(line));
    while (logs.size() > kLogLineLimit) logs.pop_front();
}

void clear_log(SharedGuarded<RunState>& state) {
    if (auto w = state.write()) (*w)->logs.clear();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    // Comparing with max / a finds the overflow before multiplying; the zero test keeps the
    // division valid.
    if (a != 0 && b > max / a) return max;
    return a * b;
}

}  // namespace yat::p2p
