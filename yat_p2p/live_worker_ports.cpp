/*
 * Fills a WorkerPorts for the worker. The clock and the free-space source are built at once and
 * shared, while the engine and HTTP ports are factories that build a new object when called.
 * LiveTuning's second sets both the clock's speed and the tick, so the two stay in step.
 */
#include "yat_p2p/live_worker_ports.h"

#include <filesystem>

#include "platform/files.h"
#include "yat_p2p/libtorrent_engine.h"

namespace yat::p2p {
namespace {

// Steady time that runs 1000/second_ms times as fast as the real one.
class ScaledClock final : public WorkerClock {
public:
    explicit ScaledClock(std::chrono::milliseconds second) : second_(second), origin_(std::chrono::steady_clock::now()) {}
    MonoTime now() override {
        const auto real = std::chrono::steady_clock::now() - origin_;
        if (second_ == std::chrono::milliseconds(1000)) return origin_ + real;
        // With second_ at 10 ms, 50 real ms become 50 * 1000 / 10 = 5000 ms, five of the worker's
        // seconds. second_ must not be zero, since it is the divisor.
        const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * 1000 / second_.count());
        return origin_ + scaled;
    }
    // Wall time is not scaled, so stamps made from it stay real even under a shortened second.
    std::int64_t unix_seconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

private:
    std::chrono::milliseconds second_;
    MonoTime origin_;
};

class SystemFreeSpace final : public FreeSpace {
public:
    explicit SystemFreeSpace(std::optional<std::uint64_t> fixed) : fixed_(fixed) {}
    Result<std::uint64_t> free_bytes(const std::filesystem::path& folder) override {
        // A fixed figure answers for every folder, and the disk is not asked.
        if (fixed_) return *fixed_;
        return platform::free_disk_space(folder);
    }

private:
    std::optional<std::uint64_t> fixed_;
};

}  // namespace

WorkerPorts live_worker_ports(const LiveTuning& tuning) {
    WorkerPorts ports;
    ports.clock = std::make_shared<ScaledClock>(tuning.second);
    ports.create_engine = [](std::uint16_t port, std::int32_t active) { return create_engine(port, active); };
    ports.create_http = []() -> Result<std::unique_ptr<HttpGetter>> {
        std::string error;
        auto http = make_live_http_getter(error);
        if (!http) return Error{error};
        return http;
    };
    ports.free_space = std::make_shared<SystemFreeSpace>(tuning.free_bytes);
    ports.tick = tuning.second;
    return ports;
}

}  // namespace yat::p2p
