#pragma once
// The simulated desktop's opener: opens nothing, keeps every target it was
// given (read by tests and by the control channel's "opened" command), and
// fails on demand.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace yat::platform::sim {

class SimOpener : public Opener {
public:
    Status open(const std::string& target) override;

    // Every target opened so far, oldest first (failed ones left out).
    std::vector<std::string> opened() const;
    void clear();
    // Every later open fails with `message`; nothing: they succeed again.
    void fail(std::optional<std::string> message);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<std::string> failure_;
};

// The process's simulated opener (also reached as desktop_opener()).
SimOpener& sim_opener();

}  // namespace yat::platform::sim

namespace yat::platform::sim {
// Control-channel commands of the opener:
//   opened -> {"opened": [target...]}, opener_clear, opener_fail {message?} (no message: succeed again)
void register_opener_commands();
}  // namespace yat::platform::sim
