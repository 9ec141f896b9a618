#pragma once
// The seeder's command line: whether the status window shows, and how this
// run orders its tracker groups.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace yat::p2p {

// 0: cn then global; 1: global then cn; 2: global only; 3: as configured.
enum class TrackerMode : std::uint8_t { CnFirst = 0, GlobalFirst = 1, GlobalOnly = 2, FromConfig = 3 };

struct LaunchOptions {
    bool hidden = true;
    TrackerMode tracker_mode = TrackerMode::FromConfig;
};

// `args` are the arguments after the program name.
Result<LaunchOptions> parse_command_line(const std::vector<std::string>& args);

}  // namespace yat::p2p
