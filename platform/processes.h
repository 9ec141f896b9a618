#pragma once
// Other processes of the machine: whether one is still running, and which
// run under a given program name. On Windows these are OpenProcess /
// GetExitCodeProcess and a Toolhelp snapshot (the image name, "yat.exe").
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat::platform {

using ProcessId = std::uint32_t;

struct RunningProcess {
    ProcessId pid = 0;
    std::string name;  // the program's file name, without its folder
};

// The id of this process.
ProcessId current_process_id();

// True while the process exists and has not ended (an ended process that
// its parent has not collected yet counts as gone). Ids 0 and ids that do
// not fit a signed 32-bit value name no single process: false.
bool process_alive(ProcessId pid);

// Every process the system lists now (those that vanish while listing are
// left out). Linux test seam: with YAT_PROCESS_ROOT=<pid> in the environment
// the list, and the two finds below, hold that process and its descendants only.
Result<std::vector<RunningProcess>> running_processes();

// The ids of running processes started from the executable file `exe` (the
// same file, links resolved; Windows: QueryFullProcessImageNameW of each).
Result<std::vector<ProcessId>> find_processes_of_executable(const std::filesystem::path& exe);
// The ids of running processes whose name equals `name`, ASCII letters
// compared without case ("YAT.EXE" finds "yat.exe").
Result<std::vector<ProcessId>> find_processes_named(std::string_view name);

}  // namespace yat::platform
