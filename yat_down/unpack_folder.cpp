/*
 * Creates folders, files, symlinks and hard links below one root folder, working from open folder
 * descriptors. Opening resolves the root and keeps a descriptor on it; make_folder walks down from
 * there one name at a time, and prepare_place uses that walk to reach the parent and clear an old
 * entry. The creating methods then add the last name relative to the parent descriptor they get
 * back. Failures return as an Error holding a path and the system's text.
 */
#include "yat_down/unpack_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace yat::down {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::generic_category().message(err); }

// realpath needs the whole path to exist and expands its links, so a missing target is an error
// here.
Result<fs::path> resolve(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return Error{path.string() + ": " + os_text(errno)};
    return fs::path(buffer);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// The root is stored in resolved form because inside() compares it as text with other resolved
// paths.
Result<UnpackFolder> UnpackFolder::open(const fs::path& root) {
    auto real = resolve(root);
    if (!real) return Error{real.error()};
    int fd = ::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{root.string() + ": " + os_text(errno)};
    return UnpackFolder(std::move(*real), UniqueFd(fd));
}

bool UnpackFolder::inside(const fs::path& real) const {
    const std::string& r = root_.native();
    const std::string& p = real.native();
    if (p == r) return true;
    // The trailing slash stops /dl/ab from counting as inside /dl/a. A root of "/" already has
    // one, and a second would match nothing.
    std::string prefix = r.ends_with('/') ? r : r + "/";
    return p.starts_with(prefix);
}

std::string UnpackFolder::display(const Names& names) const {
    fs::path p = root_;
    for (auto& n : names) p /= n;
    return p.string();
}

// Opens each name in turn, creating missing folders, and returns a descriptor for the last one.
// With no names, that is a duplicate of the root's.
Result<UniqueFd> UnpackFolder::make_folder(const Names& names) {
    // A duplicate is needed because each step of the loop closes the descriptor it leaves behind.
    UniqueFd current(::dup(root_fd_.get()));
    if (current.get() < 0) return Error{root_.string() + ": " + os_text(errno)};
    fs::path current_path = root_;
    for (const std::string& name : names) {
        fs::path next_path = current_path / name;
        int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST is accepted since someone else may have made the entry in between; the second
            // open decides whether it is usable.
            if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                return Error{next_path.string() + ": " + os_text(errno)};
            }
            fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Saved first, because fstatat may overwrite errno before the message is built.
            int err = errno;
            struct stat info {};
            bool is_link = ::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(info.st_mode);
            if (!is_link) return Error{next_path.string() + ": " + os_text(err)};
            // A link inside the folder may lead elsewhere inside it, never out.
            auto real = resolve(next_path);
            if (!real) return Error{real.error()};
            if (!inside(*real)) {
                return Error{next_path.string() + ": leads outside " + root_.string()};
            }
            fd = ::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return Error{next_path.string() + ": " + os_text(errno)};
            // Later names continue from the link's target: if /dl/a links to /dl/b, the names a, c
            // lead to /dl/b/c.
            next_path = *real;
        }
        current = UniqueFd(fd);
        current_path = std::move(next_path);
    }
    return current;
}

// Returns the parent's descriptor, not the entry's: for a, b, f it makes a/b and removes an old f.
// An existing folder at the last name is refused, not removed.
Result<UniqueFd> UnpackFolder::prepare_place(const Names& names) {
    if (names.empty()) return Error{root_.string() + ": " + os_text(EISDIR)};
    Names parent_names(names.begin(), names.end() - 1);
    auto parent = make_folder(parent_names);
    if (!parent) return Error{parent.error()};
    const std::string& name = names.back();
    struct stat info {};
    if (::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return Error{display(names) + ": " + os_text(EISDIR)};
        // Replace, never write through: the old entry may be a link.
        if (::unlinkat(parent->get(), name.c_str(), 0) != 0) {
            return Error{display(names) + ": " + os_text(errno)};
        }
    }
    return parent;
}

Result<UniqueFd> UnpackFolder::create_file(const Names& names) {
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    int fd = ::openat(parent->get(), names.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error{display(names) + ": " + os_text(errno)};
    return UniqueFd(fd);
}

// The link text is stored as given; where it leads is checked when make_folder later meets the
// link on its way.
Status UnpackFolder::make_symlink(const Names& names, const std::string& link_text) {
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    if (::symlinkat(link_text.c_str(), parent->get(), names.back().c_str()) != 0) {
        return Error{display(names) + ": " + os_text(errno)};
    }
    return ok_status();
}

Status UnpackFolder::make_hardlink(const Names& names, const Names& target_names) {
    fs::path target = root_;
    for (auto& n : target_names) target /= n;
    // The target is resolved and checked before prepare_place runs, so a missing or outside target
    // leaves an old entry at the new name untouched.
    auto real = resolve(target);
    if (!real) return Error{"hard link " + display(names) + ": " + real.error()};
    if (!inside(*real)) {
        return Error{"hard link " + display(names) + ": target " + target.string() + " leads outside " +
                     root_.string()};
    }
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    if (::linkat(AT_FDCWD, real->c_str(), parent->get(), names.back().c_str(), 0) != 0) {
        return Error{display(names) + ": " + os_text(errno)};
    }
    return ok_status();
}

}  // namespace yat::down
