#pragma once
// Descriptor limits of a program under test. A test lowers its own soft
// RLIMIT_NOFILE for a while, as `prlimit --nofile=<soft>:<hard>` does for the
// program it runs, so that a program started meanwhile begins under it; and
// reads a running program's limits from /proc/<pid>/limits.
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace yat::testkit {

class LoweredSoftOpenFiles {
public:
    explicit LoweredSoftOpenFiles(rlim_t soft) {
        saved_ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        if (!saved_ok_) return;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredSoftOpenFiles() {
        if (saved_ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    LoweredSoftOpenFiles(const LoweredSoftOpenFiles&) = delete;
    LoweredSoftOpenFiles& operator=(const LoweredSoftOpenFiles&) = delete;

    bool lowered() const { return lowered_; }
    rlim_t hard() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
    bool saved_ok_ = false;
    bool lowered_ = false;
};

struct OpenFileLimits {
    std::string soft;  // a number, or "unlimited"
    std::string hard;
};

// The "Max open files" row of /proc/<pid>/limits.
inline std::optional<OpenFileLimits> open_file_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    const std::string label = "Max open files";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(label)) continue;
        std::istringstream row(line.substr(label.size()));
        OpenFileLimits limits;
        if (row >> limits.soft >> limits.hard) return limits;
    }
    return std::nullopt;
}

}  // namespace yat::testkit
