/*
 * Talks to the task-list server and downloads .torrent files, turning transport, HTTP and format
 * problems into distinct errors. Three nested JSON records describe the answer: the response holds
 * the data, which holds the list of files. fetch_task_list attaches pending tracker reports to the
 * URL, fetches it and reads the body through parse_api_response.
 */
#include "yat_p2p/task_list_client.h"

#include "common/url.h"
#include "common/json_writer.h"
#include "yat_p2p/record_fields.h"
#include "zh_texts/url_texts.h"

namespace yat::p2p {
namespace {

// file_config_fields reaches the FileConfig through an accessor; here the object being read is the
// FileConfig, so it is returned unchanged.
FileConfig& itself(FileConfig& f) { return f; }

// Built on the first call and then shared; C++ makes the initialisation of a local static
// thread-safe. The other two records work the same way.
const json::Record<FileConfig>& file_record() {
    static const json::Record<FileConfig> record{"struct FileConfig", json::UnknownKeys::SkipUnlessRepeated,
                                                 file_config_fields<FileConfig>(itself)};
    return record;
}

const json::Record<ApiData>& data_record() {
    static const json::Record<ApiData> record{
        "struct ApiData",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("speed_up", &ApiData::speed_up, unsigned_field<std::uint64_t>("speed_up")).required(),
            json::field("speed_down", &ApiData::speed_down, unsigned_field<std::uint64_t>("speed_down")).required(),
            json::field("file_list", &ApiData::file_list,
                        [](const json::Value& v) { return read_object_list(file_record(), v, "struct FileConfig"); })
                .required(),
        }};
    return record;
}

const json::Record<ApiResponse>& response_record() {
    static const json::Record<ApiResponse> record{
        "struct ApiResponse",
        json::UnknownKeys::SkipUnlessRepeated,
        {
            json::field("code", &ApiResponse::code, signed_field<std::int32_t>("code")).required(),
            json::field("msg", &ApiResponse::msg, json::read_string).required(),
            json::field("time", &ApiResponse::time, json::read_string).required(),
            json::field("data", &ApiResponse::data,
                        [](const json::Value& v) { return read_object(data_record(), v, "struct ApiData"); })
                .required(),
        }};
    return record;
}

}  // namespace

Result<ApiResponse> parse_api_response(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return doc.failure();
    return read_object(response_record(), *doc, "struct ApiResponse");
}

// An empty list would give "[]", but fetch_task_list leaves the parameter out in that case.
std::string tracker_report_json(const std::vector<TrackerReport>& reports) {
    json::Writer w;
    w.begin_array();
    for (const TrackerReport& r : reports)
        w.begin_object().member("url", r.url).member("failures", r.failures).member("last_error", r.last_error).end_object();
    w.end_array();
    return w.take();
}

std::string form_urlencode(std::string_view text) { return percent_encode(text, EncodeSet::FormUrlencoded); }

// Keeps an existing query: "a=1" plus n and v becomes "a=1&n=v", while a missing or empty query
// becomes just "n=v". Encoding both halves stops an '&' or '=' in the value from splitting the
// pair.
Result<std::string> with_query_pair(std::string_view url_text, std::string_view name, std::string_view value) {
    auto url = zh::parse_url(url_text);
    if (!url) return Error{url.error()};
    std::string pair = form_urlencode(name) + "=" + form_urlencode(value);
    if (url->query && !url->query->empty())
        *url->query += "&" + pair;
    else
        url->query = pair;
    return url->serialize();
}

Result<ApiResponse> TaskListClient::fetch_task_list(const std::vector<TrackerReport>& reports) {
    auto url = zh::parse_url(api_url_);
    if (!url) return caused_by("P2P 配置接口 URL 无效", url.error());
    std::string target = url->serialize();
    if (!reports.empty()) {
        auto with_report = with_query_pair(api_url_, "tracker_report", tracker_report_json(reports));
        if (!with_report) return caused_by("P2P 配置接口 URL 无效", with_report.error());
        target = std::move(*with_report);
    }
    HttpGet got = http_.get(target, kMaxTaskListBytes);
    if (got.stage == HttpGet::Stage::NoHead) return caused_by("请求 P2P 配置接口失败", got.error);
    // Tested before the body failure, so a 404 whose body also broke off is reported as an HTTP
    // error and not as bad JSON.
    if (got.status >= 400 && got.status <= 599)
        return caused_by("P2P 配置接口返回 HTTP 错误", "HTTP status " + std::to_string(got.status));
    if (got.stage == HttpGet::Stage::Body) return caused_by("P2P 配置接口 JSON 格式错误", got.error);
    auto response = parse_api_response(got.body);
    if (!response) return caused_by("P2P 配置接口 JSON 格式错误", response.error());
    // Even a well-formed answer counts as success only with code 1; otherwise the server's msg
    // becomes the error.
    if (response->code != 1) return Error{"P2P 配置接口返回失败: " + response->msg};
    return response;
}

// Parsing only rejects a malformed URL before any request; the text is fetched as given.
Result<std::string> TaskListClient::download_torrent_file(const std::string& url) {
    auto parsed = zh::parse_url(url);
    if (!parsed) return caused_by("下载种子失败: " + url, parsed.error());
    HttpGet got = http_.get(url, kMaxTorrentBytes);
    if (got.stage == HttpGet::Stage::NoHead) return caused_by("下载种子失败: " + url, got.error);
    if (got.status >= 400 && got.status <= 599)
        return caused_by("种子地址返回 HTTP 错误: " + url, "HTTP status " + std::to_string(got.status));
    if (got.stage == HttpGet::Stage::Body) return caused_by("读取种子内容失败", got.error);
    // The explicit move matters: a member of a local object is not moved implicitly on return.
    return std::move(got.body);
}

}  // namespace yat::p2p
