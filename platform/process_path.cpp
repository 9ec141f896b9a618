// The folder of the executable, from each backend's executable_path().
#include "platform/process_path.h"

namespace yat::platform {

Result<std::filesystem::path> executable_folder() {
    auto path = executable_path();
    if (!path) return path;
    auto parent = path->parent_path();
    if (parent.empty()) return std::filesystem::path(".");
    return parent;
}

}  // namespace yat::platform
