/*
 * Finds a ZIP archive's central directory from the end of the file, walks its records and unpacks
 * stored or deflated data into a caller's sink. Opening sets the directory's bounds, the record
 * count and the shift for offsets, and next() then moves a single cursor forward through the
 * records. all_entries() drains that same cursor, so it returns only what next() has not already
 * handed out. Directory records come through a read-ahead window, while local headers and entry
 * data are read straight from the file.
 */
#include "yat_down/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace yat::down {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// These are the sizes of the fixed parts only; names, extra fields and comments of variable length
// follow them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// A field filled with ones says that the real value did not fit and is kept in a zip64 structure
// instead.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

// Fields are put together byte by byte, so they read as little-endian on every host and need no
// alignment. The bytes 50 4b 05 06 give 0x06054b50 through u32, which is kEndSignature.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

}  // namespace

Error ZipReader::damaged(std::string_view what) const {
    return Error{path_.string() + ": damaged ZIP archive: " + std::string(what)};
}

Result<ZipReader> ZipReader::open(const fs::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) return Error{path.string() + ": " + file.error()};
    auto size = file->size();
    if (!size) return Error{path.string() + ": " + size.error()};
    // The reader leaves this function only after find_directory() has set its cursor and bounds,
    // which next() relies on.
    ZipReader reader(path, std::move(*file), *size);
    if (auto s = reader.find_directory(); !s) return Error{s.error()};
    return reader;
}

Status ZipReader::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    // Written as a subtraction because offset + size could wrap around for offsets taken from the
    // archive. The first test must come first: it keeps file_size_ - offset from going below zero.
    if (offset > file_size_ || size > file_size_ - offset) return damaged("data beyond the end of the file");
    auto* out = static_cast<char*>(buffer);
    // A single read may return fewer bytes than asked for, so the loop goes on until the buffer is
    // full. Zero bytes means that the file ended before the size measured at opening.
    while (size > 0) {
        auto got = file_.read_at(offset, out, size);
        if (!got) return Error{path_.string() + ": " + got.error()};
        const std::size_t n = *got;
        if (n == 0) return damaged("unexpected end of file");
        out += n;
        offset += n;
        size -= n;
    }
    return ok_status();
}

// The returned pointer leads into window_ and holds only until the next call, which may resize and
// refill that buffer.
Result<const unsigned char*> ZipReader::directory_bytes(std::uint64_t offset, std::size_t size) {
    if (offset > file_size_ || size > file_size_ - offset) return damaged("data beyond the end of the file");
    if (offset < window_offset_ || offset + size > window_offset_ + window_.size()) {
        const std::uint64_t ahead = std::max<std::uint64_t>(size, ZipReader::kChunk);
        // Reads at least what was asked for and normally kChunk bytes, cut at the end of the file:
        // with 1000 bytes left after the offset, the window is 1000 bytes long.
        window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ahead, file_size_ - offset)));
        window_offset_ = offset;
        if (auto s = read_at(offset, window_.data(), window_.size()); !s) {
            // window_offset_ has already moved, so a window left in place after a failed read
            // would pass off wrong bytes as directory data on a later call.
            window_.clear();
            return Error{s.error()};
        }
    }
    return window_.data() + (offset - window_offset_);
}

Status ZipReader::find_directory() {
    // The end record sits in the last 22 bytes plus up to 65535 of comment.
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kEndSize + 65535));
    // Also keeps tail - kEndSize below from wrapping around in a file shorter than 22 bytes.
    if (tail < kEndSize) return damaged("no end of central directory");
    std::vector<unsigned char> buffer(tail);
    std::uint64_t tail_start = file_size_ - tail;
    if (auto s = read_at(tail_start, buffer.data(), tail); !s) return s;
    // Starts one past the last possible position, since the loop condition lowers it before the
    // body runs. A tail of 22 bytes gives 1, so only position 0 is tried. Wherever a match is
    // found, a whole 22-byte record fits behind it.
    std::size_t at = tail - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        if (u32(&buffer[at]) == kEndSignature) {
            found = true;
            break;
        }
    }
    if (!found) return damaged("no end of central directory");
    const unsigned char* end = &buffer[at];
    std::uint64_t end_offset = tail_start + at;
    std::uint32_t disk = u16(end + 4);
    std::uint32_t directory_disk = u16(end + 6);
    std::uint64_t disk_entries = u16(end + 8);
    std::uint64_t entries = u16(end + 10);
    std::uint64_t directory_size = u32(end + 12);
    std::uint64_t directory_offset = u32(end + 16);

    bool zip64 = entries == kMax16 || disk_entries == kMax16 || directory_size == kMax32 ||
                 directory_offset == kMax32;
    // The zip64 locator is 20 bytes long and stands directly before the end record. When its
    // signature is not there, the values already read are taken as they are, so an archive with
    // exactly 65535 entries still opens.
    if (zip64 && end_offset >= 20) {
        unsigned char locator[20];
        if (auto s = read_at(end_offset - 20, locator, sizeof locator); !s) return s;
        if (u32(locator) == kZip64LocatorSignature) {
            if (u32(locator + 16) > 1) return Error{path_.string() + ": multi-disk ZIP archives are not supported"};
            unsigned char record[56];
            if (auto s = read_at(u64(locator + 8), record, sizeof record); !s) return s;
            if (u32(record) != kZip64EndSignature) return damaged("bad zip64 end of central directory");
            disk = u32(record + 16);
            directory_disk = u32(record + 20);
            disk_entries = u64(record + 24);
            entries = u64(record + 32);
            directory_size = u64(record + 40);
            directory_offset = u64(record + 48);
            // With zip64, the directory is followed by the zip64 record rather than by the plain
            // end record, so the bounds worked out below must be measured from there.
            end_offset = u64(locator + 8);
        }
    }
    if (disk != 0 || directory_disk != 0 || disk_entries != entries) {
        return Error{path_.string() + ": multi-disk ZIP archives are not supported"};
    }
    // Without this check the subtraction below would wrap around to a huge offset.
    if (directory_size > end_offset) return damaged("central directory out of range");
    // Data placed before the archive (a self-extracting stub) shifts every offset.
    std::uint64_t expected = end_offset - directory_size;
    if (directory_offset > expected) return damaged("central directory out of range");
    // The directory must end where the end record begins, which gives its real place. With the end
    // record at 1500 and a directory of 200 bytes, it starts at 1300; if the archive says 1000,
    // 300 bytes stand in front and every stored offset is raised by 300.
    shift_ = expected - directory_offset;
    next_record_ = expected;
    directory_end_ = end_offset;
    entries_left_ = entries;
    return ok_status();
}

// The cursor and the count change only at the very end, so a call that fails leaves the reader at
// the same record.
Result<std::optional<ZipEntry>> ZipReader::next() {
    if (entries_left_ == 0) return std::optional<ZipEntry>{};
    if (next_record_ + kDirectoryRecordSize > directory_end_) return damaged("central directory ends early");
    auto fixed = directory_bytes(next_record_, kDirectoryRecordSize);
    if (!fixed) return Error{fixed.error()};
    const unsigned char* record = *fixed;
    if (u32(record) != kDirectorySignature) return damaged("bad central directory record");
    std::size_t name_length = u16(record + 28);
    std::size_t extra_length = u16(record + 30);
    std::size_t comment_length = u16(record + 32);
    // The lengths are known only once the fixed part has been read, so the record is asked for
    // again with its name and extra field. This call may move the window, which is why the pointer
    // is taken anew afterwards.
    auto whole = directory_bytes(next_record_, kDirectoryRecordSize + name_length + extra_length);
    if (!whole) return Error{whole.error()};
    record = *whole;
    const unsigned char* variable = record + kDirectoryRecordSize;
    ZipEntry entry;
    std::string name(reinterpret_cast<const char*>(variable), name_length);
    entry.name = name.substr(0, name.find('\0'));
    entry.flags = u16(record + 8);
    entry.method = u16(record + 10);
    entry.crc32 = u32(record + 16);
    entry.compressed_size = u32(record + 20);
    entry.size = u32(record + 24);
    std::uint32_t disk = u16(record + 34);
    entry.local_header_offset = u32(record + 42);

    // Values too large for 32 bits are in the zip64 extra field, in this order.
    const unsigned char* extra = variable + name_length;
    // The extra field is a run of blocks, each with a 2-byte id, a 2-byte size and then that many
    // bytes. A block that claims to reach past the end stops the walk, and the values read so far
    // stand.
    for (std::size_t at = 0; at + 4 <= extra_length;) {
        std::uint16_t id = u16(extra + at);
        std::size_t size = u16(extra + at + 2);
        if (at + 4 + size > extra_length) break;
        if (id == 0x0001) {
            const unsigned char* p = extra + at + 4;
            std::size_t left = size;
            // Takes the next 8 bytes, or leaves the field alone when the block has run out. The
            // block holds values only for fields that are full of ones: if just the size is, the
            // first 8 bytes are the size and nothing follows for the others.
            auto take = [&](std::uint64_t& field) {
                if (left >= 8) {
                    field = u64(p);
                    p += 8;
                    left -= 8;
                }
            };
            if (entry.size == kMax32) take(entry.size);
            if (entry.compressed_size == kMax32) take(entry.compressed_size);
            if (entry.local_header_offset == kMax32) take(entry.local_header_offset);
            if (disk == kMax16 && left >= 4) disk = u32(p);
        }
        at += 4 + size;
    }
    if (disk != 0) return Error{path_.string() + ": multi-disk ZIP archives are not supported"};
    // Must come after the zip64 step, which recognises a missing offset by its unshifted value of
    // kMax32.
    entry.local_header_offset += shift_;
    // The comment is stepped over here without having been fetched.
    next_record_ += kDirectoryRecordSize + name_length + extra_length + comment_length;
    --entries_left_;
    return std::optional<ZipEntry>(std::move(entry));
}

Result<std::uint64_t> ZipReader::data_offset(const ZipEntry& entry) {
    unsigned char local[kLocalHeaderSize];
    if (auto s = read_at(entry.local_header_offset, local, sizeof local); !s) return Error{s.error()};
    if (u32(local) != kLocalSignature) return damaged("bad local header of " + entry.name);
    // The local header's own lengths are used because they may differ from those in the directory.
    // A header at 300 with a name of 8 bytes and an extra field of 20 puts the data at 300 + 30 +
    // 8 + 20 = 358.
    std::uint64_t offset = entry.local_header_offset + kLocalHeaderSize + u16(local + 26) + u16(local + 28);
    if (offset > file_size_ || entry.compressed_size > file_size_ - offset) {
        return damaged("data of " + entry.name + " beyond the end of the file");
    }
    return offset;
}

Result<std::vector<ZipEntry>> ZipReader::all_entries() {
    std::vector<ZipEntry> entries;
    struct Range {
        std::uint64_t begin, end;
        std::size_t index;
    };
    std::vector<Range> ranges;
    for (;;) {
        // The new variable hides the method's name even in its own initializer, so this-> is
        // needed.
        auto next = this->next();
        if (!next) return Error{next.error()};
        if (!*next) break;
        auto data = data_offset(**next);
        if (!data) return Error{data.error()};
        (*next)->data_offset = *data;
        // The index is taken before the entry is added, so it names the entry pushed on the next
        // line.
        ranges.push_back({(*next)->local_header_offset, *data + (*next)->compressed_size, entries.size()});
        entries.push_back(std::move(**next));
    }
    // Only the ranges are sorted; the entries stay in directory order. Once sorted by start,
    // comparing neighbours is enough: 0-100 and 100-150 pass, while 0-100 and 90-150 are refused.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            return damaged("entries " + entries[ranges[i - 1].index].name + " and " + entries[ranges[i].index].name +
                           " overlap");
        }
    }
    return entries;
}

// The sink receives data before the final size and checksum are known, so what it was given counts
// as good only once this returns success.
Status ZipReader::read_data(const ZipEntry& entry, const Sink& sink, std::size_t chunk) {
    std::string where = path_.string() + ": " + entry.name;
    if (entry.flags & 1) return Error{where + ": encrypted entries are not supported"};
    if (entry.method != 0 && entry.method != 8) {
        return Error{where + ": unsupported compression method " + std::to_string(entry.method)};
    }
    // Entries from all_entries() already carry their offset; for one straight from next(), the
    // local header is read here.
    auto data = entry.data_offset ? Result<std::uint64_t>(*entry.data_offset) : data_offset(entry);
    if (!data) return Error{data.error()};
    std::uint64_t offset = *data;

    // One byte at least: an entry said to be empty still shows its surplus.
    auto piece = [chunk](std::uint64_t size) {
        // The upper bound is raised to 1 as well, since clamp needs its bounds in order even for a
        // chunk of 0. An entry of 10 bytes gets a 10-byte buffer, a very large one gets chunk
        // bytes.
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, std::max<std::size_t>(chunk, 1)));
    };
    std::vector<char> out(piece(entry.size));
    std::uint64_t left = entry.compressed_size;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto emit = [&](const char* data, std::size_t size) -> Status {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        produced += size;
        // Checked before the sink is called, so the sink is never handed more bytes than the entry
        // declares, however far the stream would expand.
        if (produced > entry.size) return damaged("size of " + entry.name + " does not match");
        return sink(data, size);
    };

    if (entry.method == 0) {
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
            if (auto s = read_at(offset, out.data(), n); !s) return s;
            if (auto s = emit(out.data(), n); !s) return s;
            offset += n;
            left -= n;
        }
    } else {
        z_stream stream{};
        // Negative window bits ask zlib for raw deflate data, as ZIP stores it without a zlib
        // header or trailer. The zeroed stream selects zlib's default allocator.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Error{where + ": deflate cannot start"};
        // Frees the inflate state on every way out of this block, including the early returns.
        struct End {
            z_stream* s;
            ~End() { inflateEnd(s); }
        } end{&stream};
        std::vector<unsigned char> in(piece(entry.compressed_size));
        int r = Z_OK;
        while (r != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (left == 0) return damaged("deflate data of " + entry.name + " ends early");
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
                if (auto s = read_at(offset, in.data(), n); !s) return s;
                offset += n;
                left -= n;
                stream.next_in = in.data();
                stream.avail_in = static_cast<uInt>(n);
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            r = inflate(&stream, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                return damaged("deflate data of " + entry.name + ": " + (stream.msg ? stream.msg : "invalid"));
            }
            // The whole buffer was offered for this round, so what is no longer available is
            // exactly what inflate has just written.
            std::size_t n = out.size() - stream.avail_out;
            if (n > 0) {
                if (auto s = emit(out.data(), n); !s) return s;
            }
        }
    }
    // Too much output was already refused in emit, so this catches entries that came out short.
    if (produced != entry.size) return damaged("size of " + entry.name + " does not match");
    if (crc != entry.crc32) return Error{where + ": CRC-32 mismatch"};
    return ok_status();
}

}  // namespace yat::down
