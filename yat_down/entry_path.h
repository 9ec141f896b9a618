#pragma once
// How a name stored in an archive becomes a path below the unpack folder.
// Archives from Windows use "\" as well as "/", drive letters and UNC roots,
// so these rules are the Windows ones on every platform.
#include <string>
#include <string_view>
#include <vector>

namespace yat::down {

struct EntryPath {
    // The plain names, in order; prefixes, roots, "." and ".." are gone.
    std::vector<std::string> names;
    // The name held a ".." component (dropped from `names`).
    bool climbs = false;
};

// Splits an entry name: "/" and "\" separate; a leading drive ("C:"), UNC
// ("\\server\share"), verbatim ("\\?\C:", "\\?\UNC\server\share") or device
// ("\\.\X") prefix and the root are dropped, and so are "." and "..";
// with `keep_climbs` a ".." stays in `names` (a hard link's target).
EntryPath split_entry_path(std::string_view name, bool keep_climbs = false);

}  // namespace yat::down
