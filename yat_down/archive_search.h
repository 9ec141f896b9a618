#pragma once
// The search for a downloaded archive in a folder tree.
#include <filesystem>
#include <functional>
#include <optional>

namespace yat::down {

// Says whether a found archive may be taken (a BitTorrent task takes only
// files of its own torrent); an empty filter takes every archive.
using ArchiveFilter = std::function<bool(const std::filesystem::path&)>;

// The first entry under `folder` whose name ends with ".zip", ".tar",
// ".tar.gz" or ".tgz" (ASCII case ignored). Files of a folder are tested in
// listing order before its subfolders; subfolders are searched depth first,
// the last listed first. A folder reached twice through links is searched
// once. A folder that cannot be listed ends the search with nothing.
std::optional<std::filesystem::path> find_first_archive(const std::filesystem::path& folder,
                                                        const ArchiveFilter& accept = {});

}  // namespace yat::down
