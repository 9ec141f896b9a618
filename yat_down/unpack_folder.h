#pragma once
// Writes unpacked entries below one folder and nowhere else: folders are
// walked one name at a time without following links, a link met on the way
// is followed only when it resolves inside the folder, and an existing entry
// is replaced rather than written through.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace yat::down {

// An open file descriptor, closed when let go of.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

using Names = std::vector<std::string>;

class UnpackFolder {
public:
    // `root` must exist.
    static Result<UnpackFolder> open(const std::filesystem::path& root);

    // The folder at `names`, created with its missing parents.
    Result<UniqueFd> make_folder(const Names& names);

    // A new empty file at `names` (its parents created); an existing file or
    // link there is removed first, a folder there is an error.
    Result<UniqueFd> create_file(const Names& names);

    Status make_symlink(const Names& names, const std::string& link_text);

    // A hard link at `names` to the entry `target_names` names below the root
    // (".." allowed); the target must resolve inside the root.
    Status make_hardlink(const Names& names, const Names& target_names);

    const std::filesystem::path& root() const { return root_; }

private:
    UnpackFolder(std::filesystem::path root, UniqueFd fd) : root_(std::move(root)), root_fd_(std::move(fd)) {}

    bool inside(const std::filesystem::path& real) const;
    std::string display(const Names& names) const;
    // Opens the parent folder of `names` and clears the last name's place.
    Result<UniqueFd> prepare_place(const Names& names);

    std::filesystem::path root_;  // resolved, without links
    UniqueFd root_fd_;
};

}  // namespace yat::down
