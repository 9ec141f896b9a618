#pragma once
// What the worker reaches outside itself: its clock, the engine's creation,
// the HTTP client's creation and the free-space query. The live forms are in
// live_worker_ports.h; tests hand the worker fakes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/result.h"
#include "yat_p2p/engine.h"
#include "yat_p2p/http_getter.h"

namespace yat::p2p {

using MonoTime = std::chrono::steady_clock::time_point;

class WorkerClock {
public:
    virtual ~WorkerClock() = default;
    virtual MonoTime now() = 0;               // monotonic, for durations
    virtual std::int64_t unix_seconds() = 0;  // wall clock, for the log and status.json
};

// Whole seconds from `from` to `to`; a negative difference counts as zero.
inline std::uint64_t whole_seconds_between(MonoTime from, MonoTime to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

class FreeSpace {
public:
    virtual ~FreeSpace() = default;
    // Bytes free for this user on the volume of an existing folder; the error
    // is the system's reason.
    virtual Result<std::uint64_t> free_bytes(const std::filesystem::path& folder) = 0;
};

struct WorkerPorts {
    std::shared_ptr<WorkerClock> clock;
    std::function<Result<std::unique_ptr<BtEngine>>(std::uint16_t listen_port, std::int32_t active_downloads)>
        create_engine;
    std::function<Result<std::unique_ptr<HttpGetter>>()> create_http;
    std::shared_ptr<FreeSpace> free_space;
    // The real length of one of the worker's seconds: its ticks come this far
    // apart (tests shorten it together with the clock).
    std::chrono::milliseconds tick{1000};
};

}  // namespace yat::p2p
