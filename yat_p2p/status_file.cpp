#include "yat_p2p/status_file.h"

#include <array>
#include <fstream>
#include <iterator>

#include "common/json.h"
#include "platform/durable_file.h"
#include "yat_p2p/files.h"
#include "common/json_writer.h"
#include "yat_p2p/record_fields.h"

namespace yat::p2p {
namespace {

constexpr std::array<std::string_view, 5> kDocumentFields = {"version", "updated_at", "file_list", "uploaded",
                                                             "downed"};
constexpr std::array<std::string_view, 13> kEntryFields = {
    "name", "hash",  "torrent", "dir",       "url",              "file_size",     "min_disk",
    "remark", "order", "downed", "file_path", "downloaded_bytes", "uploaded_bytes"};

Status read_optional_u64(const json::RecordReader& r, std::string_view key, std::optional<std::uint64_t>& out) {
    const json::Value* v = r.get(key);
    if (!v || v->is_null()) return ok_status();
    std::uint64_t n = 0;
    if (auto s = read_field(r, key, n); !s) return s;
    out = n;
    return ok_status();
}

Result<FileStatus> read_entry(const json::Value& v) {
    auto r = open_record(v, "struct FileStatus", kEntryFields);
    if (!r) return Error{r.error()};
    FileStatus entry;
    if (auto s = read_file_config(*r, entry.file); !s) return Error{s.error()};
    Status steps[] = {
        require(*r, "downed"),
        require(*r, "file_path"),
        read_field(*r, "downed", entry.downed),
        read_field(*r, "file_path", entry.file_path),
        read_optional_u64(*r, "downloaded_bytes", entry.downloaded_bytes),
        read_optional_u64(*r, "uploaded_bytes", entry.uploaded_bytes),
    };
    for (auto& s : steps)
        if (!s) return Error{s.error()};
    return entry;
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Members of one object at one indentation, joined by ",\n".
class PrettyObject {
public:
    PrettyObject(std::string& out, int indent) : out_(out), pad_(static_cast<std::size_t>(indent), ' ') {
        out_ += "{";
    }
    std::string& member(std::string_view key) {
        out_ += first_ ? "\n" : ",\n";
        first_ = false;
        out_ += pad_ + "  " + json_string(key) + ": ";
        return out_;
    }
    void finish() { out_ += first_ ? "}" : "\n" + pad_ + "}"; }

private:
    std::string& out_;
    std::string pad_;
    bool first_ = true;
};

}  // namespace

Result<StatusDocument> parse_status_text(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error{doc.error()};
    auto r = open_record(*doc, "struct StatusDocument", kDocumentFields);
    if (!r) return Error{r.error()};
    StatusDocument d;
    Status steps[] = {
        read_field(*r, "version", d.version),
        read_field(*r, "updated_at", d.updated_at),
        read_optional_u64(*r, "uploaded", d.uploaded),
        read_optional_u64(*r, "downed", d.downed),
    };
    for (auto& s : steps)
        if (!s) return Error{s.error()};
    if (const json::Value* list = r->get("file_list")) {
        if (list->kind != json::Kind::Array) return Error{json::at("expected a sequence", list->pos)};
        for (const json::Value& item : list->items) {
            auto entry = read_entry(item);
            if (!entry) return Error{entry.error()};
            d.file_list.push_back(std::move(*entry));
        }
    }
    return d;
}

Result<StatusDocument> read_status_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return StatusDocument{};
    auto text = read_whole_file(path);
    if (!text) return caused_by("无法读取 status.json", text.error());
    auto document = parse_status_text(*text);
    if (!document) return caused_by("status.json 格式无效", document.error());
    return document;
}

std::string status_text(const StatusDocument& d) {
    std::string out;
    PrettyObject top(out, 0);
    top.member("version") += std::to_string(d.version);
    top.member("updated_at") += std::to_string(d.updated_at);
    std::string& list = top.member("file_list");
    if (d.file_list.empty()) {
        list += "[]";
    } else {
        list += "[";
        for (std::size_t i = 0; i < d.file_list.size(); ++i) {
            const FileStatus& e = d.file_list[i];
            out += i ? ",\n    " : "\n    ";
            PrettyObject o(out, 4);
            o.member("name") += json_string(e.file.name);
            o.member("hash") += json_string(e.file.hash);
            o.member("torrent") += json_string(e.file.torrent);
            o.member("dir") += json_string(e.file.dir);
            o.member("url") += json_string(e.file.url);
            o.member("file_size") += std::to_string(e.file.file_size);
            o.member("min_disk") += std::to_string(e.file.min_disk);
            o.member("remark") += json_string(e.file.remark);
            o.member("order") += std::to_string(e.file.order);
            o.member("downed") += std::to_string(e.downed);
            o.member("file_path") += json_string(e.file_path);
            if (e.downloaded_bytes) o.member("downloaded_bytes") += std::to_string(*e.downloaded_bytes);
            if (e.uploaded_bytes) o.member("uploaded_bytes") += std::to_string(*e.uploaded_bytes);
            o.finish();
        }
        out += "\n  ]";
    }
    if (d.uploaded) top.member("uploaded") += std::to_string(*d.uploaded);
    if (d.downed) top.member("downed") += std::to_string(*d.downed);
    top.finish();
    return out;
}

Status write_status_file(const StatusDocument& document, const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return Error{"status.json 没有父目录"};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return caused_by("无法创建 status.json 所在目录", ec.message());
    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    const std::string text = status_text(document);
    auto failure = platform::replace_file_durably(path, temporary, text);
    if (!failure) return ok_status();
    switch (failure->step) {
        case platform::ReplaceStep::Create: return caused_by("无法创建 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Write: return caused_by("无法写入 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Sync: return caused_by("无法同步 status.json 临时文件", failure->reason);
        case platform::ReplaceStep::Commit: break;
    }
    return caused_by("无法提交新的 status.json", failure->reason);
}

void StatusBook::restore() {
    restored_file_bytes.clear();
    for (const FileStatus& e : document.file_list)
        restored_file_bytes[e.file.hash] = TransferBytes{e.uploaded_bytes.value_or(0), e.downloaded_bytes.value_or(0)};
    TransferBytes sum;
    for (const auto& [key, bytes] : restored_file_bytes) {
        sum.uploaded = saturating_add(sum.uploaded, bytes.uploaded);
        sum.downloaded = saturating_add(sum.downloaded, bytes.downloaded);
    }
    base_total_uploaded = document.uploaded.value_or(sum.uploaded);
    base_total_downloaded = document.downed.value_or(sum.downloaded);
    written_total_uploaded = base_total_uploaded;
    written_total_downloaded = base_total_downloaded;
}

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
        entry.file = file;
        entries.push_back(std::move(entry));
    }
    document.file_list = std::move(entries);
}

void StatusBook::apply_transfer_totals(TaskView& row) const {
    TransferBytes restored;
    if (auto it = restored_file_bytes.find(row.key); it != restored_file_bytes.end()) restored = it->second;
    TransferBytes session;
    if (auto it = session_file_bytes.find(row.key); it != session_file_bytes.end()) session = it->second;
    row.uploaded = saturating_add(restored.uploaded, session.uploaded);
    row.downloaded = saturating_add(restored.downloaded, session.downloaded);
}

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
    state.upload_rate = 0;
    state.download_rate = 0;
    for (const TaskView& t : state.tasks) {
        state.upload_rate = saturating_add(state.upload_rate, t.upload_rate);
        state.download_rate = saturating_add(state.download_rate, t.download_rate);
    }
}

Status write_status_if_needed(StatusBook& book, const AppConfig& config, SharedGuarded<RunState>& run_state,
                              const std::filesystem::path& status_path, bool forced, std::int64_t unix_now) {
    auto state = run_state.read();
    if (!state) return Error{"运行状态锁已损坏"};
    const std::uint64_t uploaded = (*state)->total_uploaded;
    const std::uint64_t downloaded = (*state)->total_downloaded;
    if (!forced && uploaded == book.written_total_uploaded && downloaded == book.written_total_downloaded)
        return ok_status();
    StatusDocument& d = book.document;
    d.uploaded = config.write_total_uploaded ? std::optional(uploaded) : std::nullopt;
    d.downed = config.write_total_downloaded ? std::optional(downloaded) : std::nullopt;
    d.updated_at = unix_now;
    const auto& rows = (*state)->tasks;
    for (FileStatus& entry : d.file_list) {
        const TaskView* row = nullptr;
        for (const TaskView& r : rows)
            if (r.key == entry.file.hash) row = &r;  // the later row wins
        if (row && row->state == SeedState::Seeding) {
            entry.downed = 1;
            entry.file_path = entry.file.name;
        }
        if (!config.write_file_transfer_bytes) {
            entry.downloaded_bytes.reset();
            entry.uploaded_bytes.reset();
        } else if (row) {
            entry.downloaded_bytes = row->downloaded;
            entry.uploaded_bytes = row->uploaded;
        }
    }
    auto written = write_status_file(d, status_path);
    if (!written) return written;
    book.written_total_uploaded = uploaded;
    book.written_total_downloaded = downloaded;
    return ok_status();
}

}  // namespace yat::p2p
