/*
 * Reads the running program's path from the kernel's /proc/self/exe link; once that file is
 * deleted, the text ends in " (deleted)".
 */
#include "platform/process_path.h"
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace yat::platform {

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return os_error(ec);
    return path;
}

}  // namespace yat::platform
