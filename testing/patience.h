#pragma once
// How long a test waits for something that should happen. Generous, as a
// loaded machine can be many times slower than an idle one, and free, as a
// wait returns as soon as its condition holds. A test that waits for
// something not to happen names its own, short, limit.
#include <chrono>

namespace yat::testkit {

inline constexpr std::chrono::milliseconds patience{90000};

}  // namespace yat::testkit
