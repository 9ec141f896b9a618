#pragma once
// File operations of the seeder with its own error texts.
#include <filesystem>

#include "common/result.h"

namespace yat::p2p {

// Deletes a file, or a folder with everything in it; nothing there is fine.
// A link is removed itself: deleting never follows a link out of the folder.
Status remove_path(const std::filesystem::path& path);

// Whether `path` really lies inside `folder`: every link on its way is
// followed, one whose target does not exist yet too (a write through it
// would create that target), and so are the folder's own links.
Result<bool> really_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace yat::p2p
