/*
 * Loads and saves the seeder's status document and keeps the byte counters that go into it.
 * Reading runs from JSON text through the record tables to a StatusDocument, from which
 * StatusBook::restore() takes the starting counters. While the worker runs, session counts are
 * added on top of those, publish_totals() puts the sums in the run state, and
 * write_status_if_needed() copies them back into the document and replaces the file. So restore()
 * must follow loading, and publish_totals() must come before a write that is to see new totals.
 */
#include "yat_p2p/status_file.h"

#include <fstream>
#include <iterator>

#include "common/json.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "common/json_writer.h"
#include "yat_p2p/record_fields.h"

namespace yat::p2p {
namespace {

// Lets file_config_fields() store the task keys in the nested file member, although in the JSON
// they sit in the same object as the status keys.
FileConfig& file_of(FileStatus& e) { return e.file; }

json::Reader<std::optional<std::uint64_t>> optional_count(std::string_view key) {
    return json::nullable(unsigned_field<std::uint64_t>(key));
}

// The table is built on the first call and then reused. Its keys must match those status_text()
// writes, or a saved file would not read back in full.
const json::Record<FileStatus>& entry_record() {
    static const json::Record<FileStatus> record = [] {
        std::vector<json::Field<FileStatus>> fields = file_config_fields<FileStatus>(file_of);
        fields.push_back(json::field("downed", &FileStatus::downed, unsigned_field<std::uint8_t>("downed")).required());
        fields.push_back(json::field("file_path", &FileStatus::file_path, json::read_string).required());
        fields.push_back(json::field("downloaded_bytes", &FileStatus::downloaded_bytes, optional_count("downloaded_bytes")));
        fields.push_back(json::field("uploaded_bytes", &FileStatus::uploaded_bytes, optional_count("uploaded_bytes")));
        return json::Record<FileStatus>{"struct FileStatus", json::UnknownKeys::SkipUnlessRepeated, std::move(fields)};
    }();
    return record;
}

// No field is marked required here, so an empty object reads as a default document with version 1
// and no files.
const json::Record<StatusDocument>& document_record() {
    static const json::Record<StatusDocument> record{
        "struct StatusDocument",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("version", &StatusDocument::version, unsigned_field<std::uint32_t>("version")),
            json::field("updated_at", &StatusDocument::updated_at, signed_field<std::int64_t>("updated_at")),
            json::field("file_list", &StatusDocument::file_list,
                        [](const json::Value& v) { return read_object_list(entry_record(), v, "struct FileStatus"); }),
            json::field("uploaded", &StatusDocument::uploaded, optional_count("uploaded")),
            json::field("downed", &StatusDocument::downed, optional_count("downed")),
        }};
    return record;
}

}  // namespace

Result<StatusDocument> parse_status_text(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return doc.failure();
    return read_object(document_record(), *doc, "struct StatusDocument");
}

Result<StatusDocument> read_status_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file is the normal first start, not an error; the error_code overload keeps
    // exists() from throwing.
    if (!std::filesystem::exists(path, ec)) return StatusDocument{};
    auto text = platform::read_file(path);
    if (!text) return caused_by("无法读取 status.json", text.error());
    auto document = parse_status_text(*text);
    if (!document) return caused_by("status.json 格式无效", document.error());
    return document;
}

std::string status_text(const StatusDocument& d) {
    json::Writer w({.layout = json::Layout::Pretty});
    w.begin_object().member("version", d.version).member("updated_at", d.updated_at);
    w.key("file_list").begin_array();
    for (const FileStatus& e : d.file_list) {
        w.begin_object()
            .member("name", e.file.name)
            .member("hash", e.file.hash)
            .member("torrent", e.file.torrent)
            .member("dir", e.file.dir)
            .member("url", e.file.url)
            .member("file_size", e.file.file_size)
            .member("min_disk", e.file.min_disk)
            .member("remark", e.file.remark)
            .member("order", e.file.order)
            .member("downed", std::uint32_t{e.downed})
            .member("file_path", e.file_path);
        // An unknown count leaves its key out rather than writing 0, so it reads back as empty and
        // the difference survives a restart.
        if (e.downloaded_bytes) w.member("downloaded_bytes", *e.downloaded_bytes);
        if (e.uploaded_bytes) w.member("uploaded_bytes", *e.uploaded_bytes);
        w.end_object();
    }
    w.end_array();
    if (d.uploaded) w.member("uploaded", *d.uploaded);
    if (d.downed) w.member("downed", *d.downed);
    return w.end_object().take();
}

Status write_status_file(const StatusDocument& document, const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent path and is refused here, before any folder is created.
    if (folder.empty()) return Error{"status.json 没有父目录"};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return caused_by("无法创建 status.json 所在目录", ec.message());
    std::filesystem::path temporary = path;
    // Only the last extension is replaced, so status.json gives status.json.tmp. The temporary
    // file lies in the same folder, which keeps the final rename within one file system.
    temporary.replace_extension("json.tmp");
    const std::string text = status_text(document);
    auto failure = platform::replace_file_durably(path, temporary, text);
    // The returned value is the failure itself, so an empty one means success, the reverse of a
    // Result.
    if (!failure) return ok_status();
    switch (failure->step) {
        case platform::ReplaceStep::Create: return caused_by("无法创建 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Write: return caused_by("无法写入 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Sync: return caused_by("无法同步 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Commit: break;
    }
    return caused_by("无法提交新的 status.json", failure->reason);
}

// Call it once the document is loaded, since all the counters are derived from it. Entries that
// share a hash count once in the sum, with the last one's bytes.
void StatusBook::restore() {
    restored_file_bytes.clear();
    for (const FileStatus& e : document.file_list)
        restored_file_bytes[e.file.hash] = TransferBytes{e.uploaded_bytes.value_or(0), e.downloaded_bytes.value_or(0)};
    TransferBytes sum;
    for (const auto& [key, bytes] : restored_file_bytes) {
        sum.uploaded = saturating_add(sum.uploaded, bytes.uploaded);
        sum.downloaded = saturating_add(sum.downloaded, bytes.downloaded);
    }
    // A stored total wins over the sum of the entries. With entries of 100 and 50 and a stored 500
    // the base is 500; without a stored total it is 150.
    base_total_uploaded = document.uploaded.value_or(sum.uploaded);
    base_total_downloaded = document.downed.value_or(sum.downloaded);
    // Starting the written totals at the base means an unforced write waits until the totals move.
    written_total_uploaded = base_total_uploaded;
    written_total_downloaded = base_total_downloaded;
}

// The result follows the order of the given list. Old entries whose hash is not in it are dropped,
// and new files start unmarked and without counts.
void StatusBook::rebuild_entries(const std::vector<FileConfig>& sorted) {
    std::vector<FileStatus> entries;
    entries.reserve(sorted.size());
    for (const FileConfig& file : sorted) {
        FileStatus entry;
        for (const FileStatus& old : document.file_list) {
            if (old.file.hash != file.hash) continue;
            entry = old;
            break;
        }
        // Set after the old entry is copied, so the new task settings replace the old ones while
        // the mark, path and counts stay.
        entry.file = file;
        entries.push_back(std::move(entry));
    }
    document.file_list = std::move(entries);
}

// A key absent from either map counts as zero, and find() is used because the maps must not grow
// in a const method. 700 restored and 50 from this session give 750.
void StatusBook::apply_transfer_totals(TaskView& row) const {
    TransferBytes restored;
    if (auto it = restored_file_bytes.find(row.key); it != restored_file_bytes.end()) restored = it->second;
    TransferBytes session;
    if (auto it = session_file_bytes.find(row.key); it != session_file_bytes.end()) session = it->second;
    row.uploaded = saturating_add(restored.uploaded, session.uploaded);
    row.downloaded = saturating_add(restored.downloaded, session.downloaded);
}

// The restored counts per file are not added, because the base already stands for them and they
// would count twice.
TransferBytes StatusBook::session_totals() const {
    TransferBytes total{base_total_uploaded, base_total_downloaded};
    for (const auto& [key, bytes] : session_file_bytes) {
        total.uploaded = saturating_add(total.uploaded, bytes.uploaded);
        total.downloaded = saturating_add(total.downloaded, bytes.downloaded);
    }
    return total;
}

void StatusBook::publish_totals(RunState& state) const {
    const TransferBytes totals = session_totals();
    state.total_uploaded = totals.uploaded;
    state.total_downloaded = totals.downloaded;
    // The rates are summed afresh on each call, so they must start from zero. The state comes as a
    // plain reference, which leaves the locking to the caller.
    state.upload_rate = 0;
    state.download_rate = 0;
    for (const TaskView& t : state.tasks) {
        state.upload_rate = saturating_add(state.upload_rate, t.upload_rate);
        state.download_rate = saturating_add(state.download_rate, t.download_rate);
    }
}

Status write_status_if_needed(StatusBook& book, const AppConfig& config, SharedGuarded<RunState>& run_state,
                              const std::filesystem::path& status_path, bool forced, std::int64_t unix_now) {
    // The read lock is held until the function returns, file write included, because rows and row
    // point into the guarded state. The caller must not hold the write lock.
    auto state = run_state.read();
    if (!state) return Error{"运行状态锁已损坏"};
    const std::uint64_t uploaded = (*state)->total_uploaded;
    const std::uint64_t downloaded = (*state)->total_downloaded;
    // Only the totals are compared. A task that turns complete without moving them needs a forced
    // write to be recorded.
    if (!forced && uploaded == book.written_total_uploaded && downloaded == book.written_total_downloaded)
        return ok_status();
    StatusDocument& d = book.document;
    // A total that is switched off is cleared and so left out of the file; the next restore() then
    // falls back on the sum of the entries.
    d.uploaded = config.write_total_uploaded ? std::optional(uploaded) : std::nullopt;
    d.downed = config.write_total_downloaded ? std::optional(downloaded) : std::nullopt;
    d.updated_at = unix_now;
    const auto& rows = (*state)->tasks;
    for (FileStatus& entry : d.file_list) {
        const TaskView* row = nullptr;
        for (const TaskView& r : rows)
            if (r.key == entry.file.hash) row = &r;  // the later row wins
        // The mark is only ever set here, so a finished file that is being checked again keeps it.
        if (row && row->state == SeedState::Seeding) {
            entry.downed = 1;
            entry.file_path = entry.file.name;
        }
        // With per-file counts switched off the old ones are erased. With them on, an entry that
        // has no row keeps its earlier counts.
        if (!config.write_file_transfer_bytes) {
            entry.downloaded_bytes.reset();
            entry.uploaded_bytes.reset();
        } else if (row) {
            entry.downloaded_bytes = row->downloaded;
            entry.uploaded_bytes = row->uploaded;
        }
    }
    auto written = write_status_file(d, status_path);
    // The written totals stay as they were after a failure, so the next call sees a difference and
    // tries again if the totals had moved.
    if (!written) return written;
    book.written_total_uploaded = uploaded;
    book.written_total_downloaded = downloaded;
    return ok_status();
}

}  // namespace yat::p2p
