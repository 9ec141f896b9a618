#pragma once
// Random bytes from the system's cryptographic source (BCryptGenRandom on
// Windows, getrandom on Linux): for ids and tokens that must not be guessed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace yat::platform {

// Fills `out`; waits until the system's source is seeded, never fails.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace yat::platform
