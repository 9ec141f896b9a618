#include "yat_down/extract_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/confined_folder.h"
#include "platform/file.h"
#include "yat_down/entry_path.h"
#include "yat_down/names.h"
#include "yat_down/zip_reader.h"

namespace yat::down {
namespace fs = std::filesystem;
using platform::ConfinedFolder;
using platform::Names;

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string reader_error(archive* a, const fs::path& path) {
    const char* text = archive_error_string(a);
    return path.string() + ": " + (text ? text : "archive read failed");
}

// Entry names as UTF-8 where the archive says so, raw bytes otherwise.
std::string entry_name(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    if (const char* raw = archive_entry_pathname(entry)) return raw;
    return {};
}

std::string link_text(archive_entry* entry, bool hard) {
    const char* text = hard ? archive_entry_hardlink_utf8(entry) : archive_entry_symlink_utf8(entry);
    if (!text) text = hard ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
    return text ? text : "";
}

Status write_all(platform::File& file, const char* data, std::size_t size, const std::string& what) {
    if (auto written = file.write_all(data, size); !written) return Error{what + ": " + written.error()};
    return ok_status();
}

Status extract_zip(const fs::path& path, ConfinedFolder& out) {
    auto reader = ZipReader::open(path);
    if (!reader) return Error{reader.error()};
    // The whole directory is checked before anything is written.
    auto entries = reader->all_entries();
    if (!entries) return Error{entries.error()};
    for (const ZipEntry& entry : *entries) {
        EntryPath relative = split_entry_path(entry.name);
        if (entry.name.ends_with('/') || entry.name.ends_with('\\')) {
            if (auto folder = out.make_folder(relative.names); !folder) return folder;
            continue;
        }
        // Every other entry is a plain file, a link's stored target text included.
        auto file = out.create_file(relative.names);
        if (!file) return Error{file.error()};
        std::string what = out.root().string() + "/" + entry.name;
        Status copied = reader->read_data(entry, [&](const char* data, std::size_t size) {
            return write_all(*file, data, size, what);
        });
        if (!copied) return copied;
    }
    return ok_status();
}

// Feeds libarchive the first gzip member of a file and checks its trailer;
// whatever follows that member is ignored.
class FirstGzipMember {
public:
    explicit FirstGzipMember(const fs::path& path) : path_(path), in_(256 * 1024), out_(256 * 1024) {}
    ~FirstGzipMember() {
        if (inflating_) inflateEnd(&stream_);
    }

    static int open_cb(archive* a, void* self) { return static_cast<FirstGzipMember*>(self)->open(a); }
    static la_ssize_t read_cb(archive* a, void* self, const void** block) {
        return static_cast<FirstGzipMember*>(self)->read(a, block);
    }

private:
    int open(archive* a) {
        auto file = platform::File::open_read(path_);
        if (!file) {
            archive_set_error(a, EIO, "%s", file.error().c_str());
            return ARCHIVE_FATAL;
        }
        file_ = std::move(*file);
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) {
            archive_set_error(a, EINVAL, "gzip decompressor cannot start");
            return ARCHIVE_FATAL;
        }
        inflating_ = true;
        return ARCHIVE_OK;
    }

    la_ssize_t read(archive* a, const void** block) {
        *block = out_.data();
        if (ended_) return 0;
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        while (stream_.avail_out == out_.size()) {
            if (stream_.avail_in == 0) {
                auto got = file_.read(reinterpret_cast<char*>(in_.data()), in_.size());
                if (!got) {
                    archive_set_error(a, EIO, "%s", got.error().c_str());
                    return ARCHIVE_FATAL;
                }
                const std::size_t n = *got;
                if (n == 0) {
                    archive_set_error(a, EINVAL, "gzip data ends early");
                    return ARCHIVE_FATAL;
                }
                stream_.next_in = in_.data();
                stream_.avail_in = static_cast<uInt>(n);
            }
            int r = inflate(&stream_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) {
                archive_set_error(a, EINVAL, "gzip: %s", stream_.msg ? stream_.msg : "invalid data");
                return ARCHIVE_FATAL;
            }
        }
        return static_cast<la_ssize_t>(out_.size() - stream_.avail_out);
    }

    fs::path path_;
    platform::File file_;
    z_stream stream_{};
    bool inflating_ = false;
    bool ended_ = false;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
};

Status write_tar_file(archive* a, archive_entry* entry, const Names& names, ConfinedFolder& out,
                      const fs::path& path) {
    auto file = out.create_file(names);
    if (!file) return Error{file.error()};
    std::string what = out.root().string();
    for (auto& n : names) what += "/" + n;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Error{reader_error(a, path)};
        // Sparse entries leave holes between blocks.
        if (auto s = file->seek(static_cast<std::uint64_t>(offset)); !s) return Error{what + ": " + s.error()};
        if (auto s = write_all(*file, static_cast<const char*>(block), size, what); !s) return s;
    }
    la_int64_t size = archive_entry_size(entry);
    if (size > 0) {
        if (auto s = file->truncate(static_cast<std::uint64_t>(size)); !s) return Error{what + ": " + s.error()};
    }
    if (archive_entry_mtime_is_set(entry)) file->set_modified_time(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    return ok_status();
}

Status extract_tar(const fs::path& path, bool gzip, ConfinedFolder& out) {
    ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    FirstGzipMember member(path);
    int opened = gzip ? archive_read_open(a.get(), &member, FirstGzipMember::open_cb, FirstGzipMember::read_cb,
                                          nullptr)
                      : archive_read_open_filename(a.get(), path.c_str(), 1 << 20);
    if (opened != ARCHIVE_OK) return Error{reader_error(a.get(), path)};
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return Error{reader_error(a.get(), path)};

        EntryPath relative = split_entry_path(entry_name(entry));
        if (relative.climbs) continue;  // skipped, as tar unpacking does
        Status done = ok_status();
        std::string hard = link_text(entry, true);
        if (!hard.empty()) {
            if (relative.names.empty()) continue;
            done = out.make_hardlink(relative.names, split_entry_path(hard, true).names);
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFDIR: {
                done = out.make_folder(relative.names);
                break;
            }
            case AE_IFLNK:
                if (relative.names.empty()) continue;
                done = out.make_symlink(relative.names, link_text(entry, false));
                break;
            case AE_IFREG:
                if (relative.names.empty()) continue;
                done = write_tar_file(a.get(), entry, relative.names, out, path);
                break;
            default:
                continue;  // devices and pipes are not unpacked
            }
        }
        if (!done) return done;
    }
    return ok_status();
}

}  // namespace

std::optional<ArchiveKind> archive_kind(const fs::path& archive) {
    std::string name = archive.filename().native();
    if (name.size() < 4 || !is_valid_utf8(name)) return std::nullopt;
    name = ascii_lower(name);
    if (name.ends_with(".zip")) return ArchiveKind::Zip;
    if (name.ends_with(".tar")) return ArchiveKind::Tar;
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return ArchiveKind::TarGz;
    return std::nullopt;
}

Status extract_archive(const fs::path& archive, const fs::path& unzip_dir) {
    if (holds_nul(archive.native()) || holds_nul(unzip_dir.native())) return Error{std::string(kInvalidArgument)};
    std::error_code ec;
    fs::create_directories(unzip_dir, ec);
    if (ec) return Error{unzip_dir.string() + ": " + ec.message()};
    auto kind = archive_kind(archive);
    if (!kind) return Error{kUnsupportedArchive};
    auto folder = ConfinedFolder::open(unzip_dir);
    if (!folder) return Error{folder.error()};
    if (*kind == ArchiveKind::Zip) return extract_zip(archive, *folder);
    return extract_tar(archive, *kind == ArchiveKind::TarGz, *folder);
}

}  // namespace yat::down
