#pragma once
// Builds ZIP, tar and gzip bytes in memory for tests, crafted names and links
// included (libarchive's writer stores names exactly as given).
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yat::down::testing {

struct Entry {
    enum Kind { File, Folder, Symlink, Hardlink };
    std::string name;
    std::string data;  // file content, or the link's target
    Kind kind = File;
    long mtime = 1'600'000'000;
};

enum class Format { Zip, Tar };

inline std::string build_archive(Format format, const std::vector<Entry>& entries, bool end_marker = true,
                                 bool zip_store = false) {
    std::string out;
    archive* a = archive_write_new();
    if (format == Format::Zip) {
        archive_write_set_format_zip(a);
        if (zip_store) archive_write_set_format_option(a, "zip", "compression", "store");
    } else {
        archive_write_set_format_pax_restricted(a);
    }
    archive_write_set_bytes_in_last_block(a, 1);
    auto write_cb = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, write_cb, nullptr);
    for (auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, e.mtime, 0);
        archive_entry_set_perm(entry, 0644);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            break;
        case Entry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.c_str());
            break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK) {
            throw std::runtime_error(std::string("archive header: ") + archive_error_string(a));
        }
        if (e.kind == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    // A tar stream ends with two zero blocks; without them it can be continued.
    if (format == Format::Tar && !end_marker) out.resize(out.size() - 1024);
    return out;
}

// zlib's deflate in one call: window bits 31 give a gzip member, -15 a raw stream.
inline std::string deflate_bytes(const std::string& data, int window_bits, int level = Z_DEFAULT_COMPRESSION) {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline std::string gzip(const std::string& data) { return deflate_bytes(data, 15 + 16); }

// A ZIP archive whose `copies` directory entries (named f0, f1, ...) all
// point at one local entry holding `data` deflated: sizes and CRCs are right,
// but the archive unpacks to `copies` times its stream.
inline std::string overlapping_zip(const std::string& data, int copies) {
    const std::string packed = deflate_bytes(data, -15, Z_BEST_COMPRESSION);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));

    auto le = [](std::string& out, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    };
    // Version, flags, method 8, time, date, CRC, sizes: shared by both headers.
    auto sizes = [&](std::string& out) {
        le(out, 20, 2), le(out, 0, 2), le(out, 8, 2), le(out, 0, 2), le(out, 0x21, 2);
        le(out, crc, 4), le(out, packed.size(), 4), le(out, data.size(), 4);
    };
    std::string zip;
    le(zip, 0x04034b50, 4);
    sizes(zip);
    le(zip, 2, 2), le(zip, 0, 2);
    zip += "f0" + packed;
    const std::size_t directory_at = zip.size();
    for (int i = 0; i < copies; ++i) {
        const std::string name = "f" + std::to_string(i);
        le(zip, 0x02014b50, 4);
        le(zip, 20, 2);
        sizes(zip);
        le(zip, name.size(), 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4);
        le(zip, 0, 4);  // every entry's local header is the first one
        zip += name;
    }
    const std::size_t directory_size = zip.size() - directory_at;
    le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2), le(zip, copies, 2), le(zip, copies, 2);
    le(zip, directory_size, 4), le(zip, directory_at, 4), le(zip, 0, 2);
    return zip;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace yat::down::testing
