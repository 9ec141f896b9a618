/*
 * Makes folders, files and links by name below one root folder, following a symbolic link on the
 * way only when its target lies inside the root. The root is resolved once and kept both as a path
 * and as an open descriptor. open_folder walks down from that descriptor one name at a time.
 * prepare_place uses it to reach the parent and frees the last name there, and the creating
 * methods then make their entry relative to the parent descriptor they get back.
 */
#include "platform/confined_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace yat::platform {
namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::generic_category().message(err); }

// realpath gives an absolute path without links or dots, which the text comparison in inside()
// relies on. Each part of the path must exist, so a missing file is an error here.
Result<fs::path> resolve(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return Error{path.string() + ": " + os_text(errno)};
    return fs::path(buffer);
}

}  // namespace

Result<ConfinedFolder> ConfinedFolder::open(const fs::path& root) {
    auto real = resolve(root);
    if (!real) return Error{real.error()};
    int fd = ::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{root.string() + ": " + os_text(errno)};
    return ConfinedFolder(std::move(*real), File(fd));
}

bool ConfinedFolder::inside(const fs::path& real) const {
    const std::string& r = root_.native();
    const std::string& p = real.native();
    if (p == r) return true;
    // The slash keeps a sibling out: with root /a/b, the path /a/bc does not start with "/a/b/". A
    // root of "/" already ends in one.
    std::string prefix = r.ends_with('/') ? r : r + "/";
    return p.starts_with(prefix);
}

std::string ConfinedFolder::display(const Names& names) const {
    fs::path p = root_;
    for (auto& n : names) p /= n;
    return p.string();
}

Status ConfinedFolder::make_folder(const Names& names) {
    auto folder = open_folder(names);
    if (!folder) return Error{folder.error()};
    return ok_status();
}

Result<File> ConfinedFolder::open_folder(const Names& names) {
    // A duplicate, because the walk closes each folder it leaves and root_folder_ must stay open.
    // With no names the caller gets this descriptor of the root itself.
    File current(::dup(static_cast<int>(root_folder_.native())));
    if (!current.is_open()) return Error{root_.string() + ": " + os_text(errno)};
    fs::path current_path = root_;
    for (const std::string& name : names) {
        fs::path next_path = current_path / name;
        // O_NOFOLLOW makes the open fail on a link, so that it is examined below instead of being
        // followed unseen.
        int fd = ::openat(static_cast<int>(current.native()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // EEXIST means that another process made the name since the first open; the second
            // open decides whether it is a usable folder.
            if (::mkdirat(static_cast<int>(current.native()), name.c_str(), 0755) != 0 && errno != EEXIST) {
                return Error{next_path.string() + ": " + os_text(errno)};
            }
            fd = ::openat(static_cast<int>(current.native()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // Kept now, because fstatat may overwrite errno before the message is built.
            int err = errno;
            struct stat info {};
            bool is_link = ::fstatat(static_cast<int>(current.native()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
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
            // From here the real location counts: with root /r and a link a to /r/b, the next name
            // c is looked up as /r/b/c.
            next_path = *real;
        }
        // The assignment closes the folder just left, so the walk holds one descriptor however
        // deep it goes.
        current = File(fd);
        current_path = std::move(next_path);
    }
    return current;
}

// Returns the open parent folder with the last name free in it, making missing folders on the way.
// An empty list means the root itself, which cannot be replaced.
Result<File> ConfinedFolder::prepare_place(const Names& names) {
    if (names.empty()) return Error{root_.string() + ": " + os_text(EISDIR)};
    Names parent_names(names.begin(), names.end() - 1);
    auto parent = open_folder(parent_names);
    if (!parent) return Error{parent.error()};
    const std::string& name = names.back();
    struct stat info {};
    // The entry itself is looked at, so a link to a folder is replaced, not refused as a folder.
    // When this call fails, the creating call that follows reports what is wrong.
    if (::fstatat(static_cast<int>(parent->native()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return Error{display(names) + ": " + os_text(EISDIR)};
        // Replace, never write through: the old entry may be a link.
        if (::unlinkat(static_cast<int>(parent->native()), name.c_str(), 0) != 0) {
            return Error{display(names) + ": " + os_text(errno)};
        }
    }
    return parent;
}

Result<File> ConfinedFolder::create_file(const Names& names) {
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    // prepare_place has removed the old entry, so with O_EXCL a name that has appeared again since
    // gives EEXIST and is not opened.
    int fd = ::openat(static_cast<int>(parent->native()), names.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error{display(names) + ": " + os_text(errno)};
    return File(fd);
}

// The link text is stored as given, whether or not its target exists; open_folder resolves the
// link when a later name passes through it.
Status ConfinedFolder::make_symlink(const Names& names, const std::string& link_text) {
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    if (::symlinkat(link_text.c_str(), static_cast<int>(parent->native()), names.back().c_str()) != 0) {
        return Error{display(names) + ": " + os_text(errno)};
    }
    return ok_status();
}

Status ConfinedFolder::make_hardlink(const Names& names, const Names& target_names) {
    fs::path target = root_;
    for (auto& n : target_names) target /= n;
    // Checked before prepare_place removes anything: a target that is missing or outside leaves
    // the old entry as it was.
    auto real = resolve(target);
    if (!real) return Error{"hard link " + display(names) + ": " + real.error()};
    if (!inside(*real)) {
        return Error{"hard link " + display(names) + ": target " + target.string() + " leads outside " +
                     root_.string()};
    }
    auto parent = prepare_place(names);
    if (!parent) return Error{parent.error()};
    if (::linkat(AT_FDCWD, real->c_str(), static_cast<int>(parent->native()), names.back().c_str(), 0) != 0) {
        return Error{display(names) + ": " + os_text(errno)};
    }
    return ok_status();
}

}  // namespace yat::platform
