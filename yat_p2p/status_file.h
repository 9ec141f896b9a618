#pragma once
// status.json beside the executable: the task list as the service sent it,
// which files are complete, and the transferred byte counts.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"
#include "yat_p2p/config.h"
#include "yat_p2p/run_state.h"
#include "yat_p2p/task_list_client.h"

namespace yat::p2p {

struct FileStatus {
    FileConfig file;
    std::uint8_t downed = 0;
    std::string file_path;
    std::optional<std::uint64_t> downloaded_bytes;
    std::optional<std::uint64_t> uploaded_bytes;

    bool operator==(const FileStatus&) const = default;
};

struct StatusDocument {
    std::uint32_t version = 1;
    std::int64_t updated_at = 0;
    std::vector<FileStatus> file_list;
    std::optional<std::uint64_t> uploaded;
    std::optional<std::uint64_t> downed;

    bool operator==(const StatusDocument&) const = default;
};

Result<StatusDocument> parse_status_text(std::string_view text);
// Missing file: a new document. Errors: "无法读取 status.json", "status.json 格式无效".
Result<StatusDocument> read_status_file(const std::filesystem::path& path);
// The pretty form: two spaces per level, no line break at the end.
std::string status_text(const StatusDocument& document);
// Through status.json.tmp, flushed, then renamed over the old file.
Status write_status_file(const StatusDocument& document, const std::filesystem::path& path);

struct TransferBytes {
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
};

// The document and the counters the worker keeps beside it.
struct StatusBook {
    StatusDocument document;
    std::map<std::string, TransferBytes> restored_file_bytes;
    std::map<std::string, TransferBytes> session_file_bytes;
    std::uint64_t base_total_uploaded = 0;
    std::uint64_t base_total_downloaded = 0;
    std::uint64_t written_total_uploaded = 0;
    std::uint64_t written_total_downloaded = 0;

    // Fills the restored counters and the base and written totals.
    void restore();
    // One entry per file, keeping the completion marks and byte counts of the
    // first old entry with the same hash.
    void rebuild_entries(const std::vector<FileConfig>& sorted);
    // The row's byte counts: restored plus this session's.
    void apply_transfer_totals(TaskView& row) const;
    // base + the session counts of every task, saturating.
    TransferBytes session_totals() const;
    // The run state's totals from session_totals() and its rates as the sums of its rows.
    void publish_totals(RunState& state) const;
};

// Writes when forced or when the run state's totals differ from the written ones.
Status write_status_if_needed(StatusBook& book, const AppConfig& config, SharedGuarded<RunState>& run_state,
                              const std::filesystem::path& status_path, bool forced, std::int64_t unix_now);

}  // namespace yat::p2p
