/*
 * Unpacks zip, tar and gzipped tar archives into one folder, choosing the format by the archive's
 * file name. Entry names are split into plain parts first, and everything is created through a
 * ConfinedFolder. Zip goes through ZipReader, tar through libarchive. For gzip, libarchive pulls
 * its input from FirstGzipMember, where a second thread inflates into a small ring of blocks and
 * the calling thread sums and lends them out. The gzip trailer can be judged only after the last
 * block is taken, so extract_tar drains the member once the tar entries are done.
 */
#include "yat_down/extract_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// libarchive may have no text for an error, in which case a general phrase stands in, since a null
// pointer must not reach the string.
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

// An empty result means the entry is no link of that kind; extract_tar relies on this to tell hard
// links from other entries.
std::string link_text(archive_entry* entry, bool hard) {
    const char* text = hard ? archive_entry_hardlink_utf8(entry) : archive_entry_symlink_utf8(entry);
    if (!text) text = hard ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
    return text ? text : "";
}

Status write_all(platform::File& file, const char* data, std::size_t size, const std::string& what) {
    if (auto written = file.write_all(data, size); !written) return Error{what + ": " + written.error()};
    return ok_status();
}

// Stops at the first entry that fails; files written before it are not removed here.
Status extract_zip(const fs::path& path, ConfinedFolder& out) {
    auto reader = ZipReader::open(path);
    if (!reader) return Error{reader.error()};
    // The whole directory is checked before anything is written.
    auto entries = reader->all_entries();
    if (!entries) return Error{entries.error()};
    for (const ZipEntry& entry : *entries) {
        EntryPath relative = split_entry_path(entry.name);
        // The stored name is tested because splitting loses the final separator: "a/b/" and "a/b"
        // both become the names a and b, but only the first is a folder.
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
// whatever follows that member is ignored. Inflating runs on a thread of its
// own, a few blocks ahead, and the reading side sums the check as blocks
// arrive, so that both overlap with writing the entries.
class FirstGzipMember {
public:
    explicit FirstGzipMember(const fs::path& path) : path_(path) {}
    ~FirstGzipMember() {
        {
            // The flag is set under the mutex so that the inflating thread cannot miss the wake-up
            // between testing its condition and going to sleep. The join must come before
            // inflateEnd, because that thread uses the stream until it returns.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (inflater_.joinable()) inflater_.join();
        if (inflating_) inflateEnd(&stream_);
    }

    static int open_cb(archive* a, void* self) { return static_cast<FirstGzipMember*>(self)->open(a); }
    static la_ssize_t read_cb(archive* a, void* self, const void** block) {
        return static_cast<FirstGzipMember*>(self)->read(a, block);
    }

    // Inflates what the tar reader left and reports whether the member ended whole.
    Status read_to_end() {
        // Draining matters for the verdict as well: the checksum and length cover only blocks that
        // next_block has handed out, so stopping early would make a good trailer look wrong.
        while (next_block()) {
        }
        if (auto failure = end_failure()) return Error{failure->text};
        return ok_status();
    }

private:
    // Sizes both the input buffer and the inflated blocks. With four blocks, at most 1 MiB of
    // inflated data is held at a time.
    static constexpr std::size_t kBlockSize = 256 * 1024;
    struct Failure {
        int code;
        std::string text;
    };
    // Left unfilled: inflate writes before anyone reads, and a small member
    // then touches only the pages it uses.
    struct Block {
        std::unique_ptr<unsigned char[]> data = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
        std::size_t size = 0;
    };

    // Called by libarchive through open_cb. The window setting 15 + 16 asks zlib for the gzip
    // format with a window of up to 32 KiB, and inflateValidate with 0 turns off zlib's own check
    // so the sum is not computed twice.
    int open(archive* a) {
        auto file = platform::File::open_read(path_);
        if (!file) {
            archive_set_error(a, EIO, "%s", file.error().c_str());
            return ARCHIVE_FATAL;
        }
        file_ = std::move(*file);
        // The trailer is checked on the reading side.
        if (inflateInit2(&stream_, 15 + 16) != Z_OK || inflateValidate(&stream_, 0) != Z_OK) {
            archive_set_error(a, EINVAL, "gzip decompressor cannot start");
            return ARCHIVE_FATAL;
        }
        inflating_ = true;
        // No lock is needed yet, as the inflating thread starts only after the list is filled.
        for (Block& b : blocks_) free_.push_back(&b);
        // Nothing may escape into libarchive: a thread that cannot start
        // (the user's thread limit) fails this archive only.
        try {
            inflater_ = std::thread([this] { inflate_all(); });
        } catch (const std::system_error& e) {
            // The thread object stays unjoinable here, so the destructor skips the join but still
            // releases the zlib stream.
            archive_set_error(a, e.code().value(), "cannot start the inflating thread: %s", e.what());
            return ARCHIVE_FATAL;
        }
        return ARCHIVE_OK;
    }

    // The pointer handed out stays valid until the next call, when next_block takes the block
    // back. Returning 0 tells libarchive that the data has ended, so it is done only after the
    // trailer has matched.
    la_ssize_t read(archive* a, const void** block) {
        if (Block* next = next_block()) {
            *block = next->data.get();
            return static_cast<la_ssize_t>(next->size);
        }
        *block = nullptr;
        if (auto failure = end_failure()) {
            archive_set_error(a, failure->code, "%s", failure->text.c_str());
            return ARCHIVE_FATAL;
        }
        return 0;
    }

    // Takes back the block lent last (libarchive keeps it until its next
    // call) and lends the next inflated one; null once the member is done.
    Block* next_block() {
        std::unique_lock lock(mutex_);
        if (lent_) {
            free_.push_back(std::exchange(lent_, nullptr));
            // The inflater may be asleep with no free block left; the one just returned lets it go
            // on.
            changed_.notify_all();
        }
        // Finishing does not discard what is queued: remaining blocks are served first, and null
        // comes only when the queue is empty too. Later calls return null again, so read_to_end
        // may follow a read that already met the end.
        changed_.wait(lock, [&] { return !full_.empty() || finished_; });
        if (full_.empty()) return nullptr;
        lent_ = full_.front();
        full_.pop_front();
        lock.unlock();
        // The sum is taken without the lock because a lent block is in neither list, so the
        // inflater cannot write to it.
        crc_ = crc32_z(crc_, lent_->data.get(), lent_->size);
        length_ += lent_->size;
        return lent_;
    }

    // Once every block is taken: the inflater's failure, else the trailer's verdict.
    std::optional<Failure> end_failure() {
        std::lock_guard lock(mutex_);
        // A failure of the inflater goes first, since after one the trailer bytes and sums need
        // not belong together and would only hide the real cause.
        if (failure_) return failure_;
        if (trailer_crc_ != crc_) return Failure{EINVAL, "gzip: incorrect data check"};
        // gzip stores the length modulo 2^32, so the count is cut to 32 bits: 5 GiB, 5368709120
        // bytes, compares as 1073741824.
        if (trailer_length_ != (length_ & 0xFFFFFFFFu)) return Failure{EINVAL, "gzip: incorrect length check"};
        return std::nullopt;
    }

    // Body of the inflating thread. It takes a free block, fills it without holding the lock, and
    // queues it, until the member ends, something fails or the destructor asks it to stop. Bytes
    // inflated before a failure are still queued, so the reader gets them ahead of the error.
    void inflate_all() {
        std::optional<Failure> failure;
        for (bool ended = false; !ended && !failure;) {
            Block* block = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
                if (stopping_) return;
                block = free_.back();
                free_.pop_back();
            }
            stream_.next_out = block->data.get();
            stream_.avail_out = static_cast<uInt>(kBlockSize);
            failure = inflate_into_block(ended);
            block->size = kBlockSize - stream_.avail_out;
            {
                std::lock_guard lock(mutex_);
                // An empty block must not be queued, because read would return its size of 0 and
                // libarchive would take that for the end. It can happen when the data exactly
                // fills one block and the member's end is found only on the next round.
                if (block->size > 0) {
                    full_.push_back(block);
                } else {
                    free_.push_back(block);
                }
            }
            changed_.notify_all();
        }
        // The failure and trailer values are published together with finished_ under the lock, and
        // end_failure is called only after next_block has returned null, so it sees them complete.
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
        trailer_crc_ = little_endian(0);
        trailer_length_ = little_endian(4);
        finished_ = true;
        changed_.notify_all();
    }

    // Inflates until the block is full or the member ends.
    std::optional<Failure> inflate_into_block(bool& ended) {
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0) {
                // The buffer is used up and about to be overwritten, so its last bytes are saved
                // first in case the trailer is split across two reads.
                remember(in_.get(), in_used_);
                auto got = file_.read(reinterpret_cast<char*>(in_.get()), kBlockSize);
                if (!got) return Failure{EIO, got.error()};
                // End of file before zlib has reported the end of the stream means that the member
                // was cut short.
                if (*got == 0) return Failure{EINVAL, "gzip data ends early"};
                stream_.next_in = in_.get();
                stream_.avail_in = static_cast<uInt>(*got);
                in_used_ = *got;
            }
            int r = inflate(&stream_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended = true;
                // Counts only what inflate consumed from this buffer; bytes after that belong to
                // whatever follows the member and must not pass for its trailer.
                remember(in_.get(), static_cast<std::size_t>(stream_.next_in - in_.get()));
                return std::nullopt;
            }
            // Z_BUF_ERROR only says that no progress was possible with the present buffers, so the
            // loop goes on and refills the input.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                return Failure{EINVAL, std::string("gzip: ") + (stream_.msg ? stream_.msg : "invalid data")};
            }
        }
        return std::nullopt;
    }

    // Keeps the last eight bytes inflate consumed: at the member's end, its trailer.
    void remember(const unsigned char* bytes, std::size_t size) {
        // Shifts the old bytes left and appends the new ones. If five trailer bytes ended the
        // previous buffer and three begin this one, kept is 3, the five move to the front and the
        // three fill the end.
        const std::size_t kept = std::min(size, last_.size());
        std::copy(last_.begin() + kept, last_.end(), last_.begin());
        std::copy(bytes + size - kept, bytes + size, last_.end() - kept);
    }
    // The trailer holds the checksum at 0 and the length at 4, lowest byte first: 01 02 00 00
    // gives 1 + 512 = 513. The top byte is widened to unsigned before its shift, as a value of 128
    // or more would overflow an int.
    std::uint32_t little_endian(std::size_t at) const {
        return last_[at] | last_[at + 1] << 8 | last_[at + 2] << 16 | static_cast<std::uint32_t>(last_[at + 3]) << 24;
    }

    fs::path path_;
    platform::File file_;
    // Once the thread runs, the stream, the file, the input buffer and last_ belong to it alone
    // until it is joined, so they need no lock.
    z_stream stream_{};
    bool inflating_ = false;
    std::unique_ptr<unsigned char[]> in_ = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
    std::size_t in_used_ = 0;
    std::array<unsigned char, 8> last_{};
    std::thread inflater_;

    // Guards the two block lists, the two flags, the failure and the trailer values; changed_
    // announces changes in both directions.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Owns the blocks, while free_, full_ and lent_ only point into it, so the object must stay at
    // one address.
    std::array<Block, 4> blocks_;
    std::vector<Block*> free_;
    std::deque<Block*> full_;
    bool finished_ = false;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::uint32_t trailer_crc_ = 0;
    std::uint32_t trailer_length_ = 0;

    // The reading side's own.
    Block* lent_ = nullptr;
    uLong crc_ = crc32_z(0, nullptr, 0);
    std::uint64_t length_ = 0;
};

// Writes the data of the current entry, so it must run before the next header is read, which would
// move the archive past it.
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
        // libarchive's codes grow more negative with severity, so a mere warning passes and the
        // block is still used.
        if (r < ARCHIVE_WARN) return Error{reader_error(a, path)};
        // Sparse entries leave holes between blocks.
        if (auto s = file->seek(static_cast<std::uint64_t>(offset)); !s) return Error{what + ": " + s.error()};
        if (auto s = write_all(*file, static_cast<const char*>(block), size, what); !s) return s;
    }
    la_int64_t size = archive_entry_size(entry);
    // Data blocks may stop short of the recorded size when a sparse file ends in a hole; setting
    // the length covers that tail.
    if (size > 0) {
        if (auto s = file->truncate(static_cast<std::uint64_t>(size)); !s) return Error{what + ": " + s.error()};
    }
    // Comes last because writing or resizing the file would change its modification time again.
    if (archive_entry_mtime_is_set(entry)) file->set_modified_time(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    return ok_status();
}

Status extract_tar(const fs::path& path, bool gzip, ConfinedFolder& out) {
    ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    // Its buffers are large and zero-filled: built for gzip data only.
    std::optional<FirstGzipMember> member;
    if (gzip) member.emplace(path);
    // libarchive keeps the address of the member, which is built in place and outlives the reading
    // loop. No close callback is given, since the member's destructor does the cleaning up.
    int opened = gzip ? archive_read_open(a.get(), &*member, FirstGzipMember::open_cb, FirstGzipMember::read_cb,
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
        // Tested before the file type, because a hard link entry can also be marked as a regular
        // file and would then be written as one without its data.
        if (!hard.empty()) {
            if (relative.names.empty()) continue;
            // The target keeps its ".." parts, so "a/../b" arrives as a, .., b and make_hardlink
            // can judge the path as it was stored.
            done = out.make_hardlink(relative.names, split_entry_path(hard, true).names);
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFDIR: {
                // An empty name list is allowed here, unlike for files and links: an entry such as
                // "./" stands for the unpack folder itself.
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
    // The tar ends before its gzip member does; the trailer is checked all the same.
    if (gzip) {
        if (auto rest = member->read_to_end(); !rest) return Error{path.string() + ": " + rest.error()};
    }
    return ok_status();
}

}  // namespace

std::optional<ArchiveKind> archive_kind(const fs::path& archive) {
    std::string name = archive.filename().native();
    // Four characters is the shortest name that can match, as in ".zip". A name that is not valid
    // UTF-8 counts as unsupported.
    if (name.size() < 4 || !is_valid_utf8(name)) return std::nullopt;
    name = ascii_lower(name);
    if (name.ends_with(".zip")) return ArchiveKind::Zip;
    if (name.ends_with(".tar")) return ArchiveKind::Tar;
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return ArchiveKind::TarGz;
    return std::nullopt;
}

Status extract_archive(const fs::path& archive, const fs::path& unzip_dir) {
    // Checked before anything touches the disk, since a system call would end the path at the NUL
    // and act on a different one.
    if (holds_nul(archive.native()) || holds_nul(unzip_dir.native())) return Error{std::string(kInvalidArgument)};
    std::error_code ec;
    // The folder is made before the archive's kind is known, so it exists afterwards even when the
    // format is not supported.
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
