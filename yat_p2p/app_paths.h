#pragma once
// The seeder's files beside its executable.
#include <filesystem>

#include "common/result.h"

namespace yat::p2p {

struct AppPaths {
    std::filesystem::path base_dir;
    std::filesystem::path files_dir;
    std::filesystem::path status_path;
    std::filesystem::path config_path;
};

AppPaths app_paths_in(const std::filesystem::path& base_dir);
// From the running executable's folder.
Result<AppPaths> resolve_app_paths();
// Creates `files` and proves it writable with a test file written and deleted.
Status check_files_dir_writable(const AppPaths& paths);

}  // namespace yat::p2p
