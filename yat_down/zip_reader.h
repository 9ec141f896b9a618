#pragma once
// A ZIP reader that walks the central directory in its own order (a general
// reader visits entries by their position in the file instead, which differs
// for archives whose directory was rewritten). Stored and deflated entries;
// CRC-32 and sizes are checked; encrypted, multi-disk and other methods fail.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/file.h"

namespace yat::down {

struct ZipEntry {
    std::string name;  // as stored, cut at the first NUL
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    // Where the data begins, once all_entries has read the local header.
    std::optional<std::uint64_t> data_offset;
};

class ZipReader {
public:
    static Result<ZipReader> open(const std::filesystem::path& path);

    // The next central-directory entry, or nothing after the last one.
    Result<std::optional<ZipEntry>> next();

    // Every remaining entry, refused when two entries' stored ranges (local
    // header and data) overlap: such an archive unpacks one stream many times.
    Result<std::vector<ZipEntry>> all_entries();

    // Decompresses the entry's data, handing it to `sink` in pieces of up to
    // `chunk` bytes (fewer for a smaller entry: its whole data at once).
    using Sink = std::function<Status(const char* data, std::size_t size)>;
    static constexpr std::size_t kChunk = 256 * 1024;
    Status read_data(const ZipEntry& entry, const Sink& sink, std::size_t chunk = kChunk);

private:
    ZipReader(std::filesystem::path path, platform::File file, std::uint64_t file_size)
        : path_(std::move(path)), file_(std::move(file)), file_size_(file_size) {}
    Status read_at(std::uint64_t offset, void* buffer, std::size_t size);
    // `size` bytes at `offset` of the central directory's area, read ahead in
    // large pieces: one read serves many records.
    Result<const unsigned char*> directory_bytes(std::uint64_t offset, std::size_t size);
    Status find_directory();
    Error damaged(std::string_view what) const;
    // Where the entry's data begins: after its local header's name and extra field.
    Result<std::uint64_t> data_offset(const ZipEntry& entry);

    std::filesystem::path path_;
    platform::File file_;
    std::uint64_t file_size_ = 0;
    std::uint64_t entries_left_ = 0;
    std::uint64_t next_record_ = 0;  // offset of the next directory record
    std::uint64_t directory_end_ = 0;
    std::uint64_t shift_ = 0;  // bytes placed before the archive itself
    std::vector<unsigned char> window_;  // read-ahead of the directory
    std::uint64_t window_offset_ = 0;
};

}  // namespace yat::down
