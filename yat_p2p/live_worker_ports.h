#pragma once
// The worker's live ports: the steady and system clocks (one of the worker's
// seconds may be shortened for tests), the engine on libtorrent, the HTTP
// client and the system's free-space figure.
#include <chrono>
#include <cstdint>
#include <optional>

#include "yat_p2p/worker_ports.h"

namespace yat::p2p {

struct LiveTuning {
    // Real milliseconds in one of the worker's seconds (1000 in production).
    std::chrono::milliseconds second{1000};
    // A fixed free-space figure in place of the system's.
    std::optional<std::uint64_t> free_bytes;
};

WorkerPorts live_worker_ports(const LiveTuning& tuning = {});

}  // namespace yat::p2p
