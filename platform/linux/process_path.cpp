#include "platform/process_path.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace yat::platform {

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
    return path;
}

Result<std::filesystem::path> executable_folder() {
    auto path = executable_path();
    if (!path) return path;
    auto parent = path->parent_path();
    if (parent.empty()) return std::filesystem::path(".");
    return parent;
}

}  // namespace yat::platform
