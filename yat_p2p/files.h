#pragma once
// File operations of the seeder with its own error texts.
#include <filesystem>

#include "common/result.h"

namespace yat::p2p {

// Deletes a file, or a folder with everything in it; nothing there is fine.
// A link is removed itself: deleting never follows a link out of the folder.
Status remove_path(const std::filesystem::path& path);

}  // namespace yat::p2p
