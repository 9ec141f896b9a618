#pragma once
// Where the running program lives; its settings files sit beside it.
#include <filesystem>

#include "common/result.h"

namespace yat::platform {

// Path of the running executable, links resolved.
Result<std::filesystem::path> executable_path();

// The folder of the running executable, or "." when its path has no parent.
Result<std::filesystem::path> executable_folder();

}  // namespace yat::platform
