#pragma once
// File operations of the seeder with its own error texts.
#include <filesystem>
#include <string>

#include "common/result.h"

namespace yat::p2p {

// The whole file; the error is the system's reason.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Deletes a file, or a folder with everything in it; nothing there is fine.
// A link is removed itself: deleting never follows a link out of the folder.
Status remove_path(const std::filesystem::path& path);

}  // namespace yat::p2p
