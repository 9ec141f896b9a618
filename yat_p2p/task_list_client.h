#pragma once
// The client of the task-list service and of the .torrent servers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "yat_p2p/http_getter.h"

namespace yat::p2p {

inline constexpr std::size_t kMaxTaskListBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxTorrentBytes = 10'000'000;

struct TrackerReport {
    std::string url;
    std::uint32_t failures = 0;
    std::string last_error;
};

struct FileConfig {
    std::string name;
    std::string hash;
    std::string torrent;
    std::string dir;
    std::string url;
    std::uint64_t file_size = 0;
    std::uint64_t min_disk = 0;
    std::string remark;
    std::int64_t order = 0;

    bool operator==(const FileConfig&) const = default;
};

struct ApiData {
    std::uint64_t speed_up = 0;
    std::uint64_t speed_down = 0;
    std::vector<FileConfig> file_list;
};

struct ApiResponse {
    std::int32_t code = 0;
    std::string msg;
    std::string time;
    ApiData data;
};

Result<ApiResponse> parse_api_response(std::string_view text);

// [{"url":..,"failures":..,"last_error":..},...] without white space.
std::string tracker_report_json(const std::vector<TrackerReport>& reports);
// application/x-www-form-urlencoded form of one name or value.
std::string form_urlencode(std::string_view text);
// `url` with name=value appended to its query (before any fragment).
Result<std::string> with_query_pair(std::string_view url, std::string_view name, std::string_view value);

class TaskListClient {
public:
    TaskListClient(std::string api_url, HttpGetter& http) : api_url_(std::move(api_url)), http_(http) {}

    Result<ApiResponse> fetch_task_list(const std::vector<TrackerReport>& reports);
    Result<std::string> download_torrent_file(const std::string& url);

private:
    std::string api_url_;
    HttpGetter& http_;
};

}  // namespace yat::p2p
