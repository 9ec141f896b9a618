#pragma once
// Writes entries (of an unpacked archive) below one folder and nowhere else: folders are
// walked one name at a time without following links, a link met on the way
// is followed only when it resolves inside the folder, and an existing entry
// is replaced rather than written through.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/file.h"

namespace yat::platform {

using Names = std::vector<std::string>;

class ConfinedFolder {
public:
    // `root` must exist.
    static Result<ConfinedFolder> open(const std::filesystem::path& root);

    // The folder at `names`, created with its missing parents.
    Status make_folder(const Names& names);

    // A new empty file at `names` (its parents created); an existing file or
    // link there is removed first, a folder there is an error.
    Result<File> create_file(const Names& names);

    Status make_symlink(const Names& names, const std::string& link_text);

    // A hard link at `names` to the entry `target_names` names below the root
    // (".." allowed); the target must resolve inside the root.
    Status make_hardlink(const Names& names, const Names& target_names);

    const std::filesystem::path& root() const { return root_; }

private:
    ConfinedFolder(std::filesystem::path root, File folder) : root_(std::move(root)), root_folder_(std::move(folder)) {}

    bool inside(const std::filesystem::path& real) const;
    std::string display(const Names& names) const;
    Result<File> open_folder(const Names& names);
    // Opens the parent folder of `names` and clears the last name's place.
    Result<File> prepare_place(const Names& names);

    std::filesystem::path root_;  // resolved, without links
    File root_folder_;
};

}  // namespace yat::platform
