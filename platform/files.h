#pragma once
// File-system facts that the standard library does not give portably:
// the free space of a volume for this user (GetDiskFreeSpaceExW on Windows)
// and a file's last modification time on the system clock.
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace yat::platform {

// Bytes this user may still write on the volume that holds `path`.
Result<std::uint64_t> free_disk_space(const std::filesystem::path& path);

// When the file (links followed) was last written.
Result<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path);

}  // namespace yat::platform
