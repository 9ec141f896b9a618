#include "yat_p2p/task_list_client.h"

#include <array>

#include "common/url.h"
#include "common/json_writer.h"
#include "yat_p2p/record_fields.h"

namespace yat::p2p {
namespace {

constexpr std::array<std::string_view, 4> kResponseFields = {"code", "msg", "time", "data"};
constexpr std::array<std::string_view, 3> kDataFields = {"speed_up", "speed_down", "file_list"};
constexpr std::array<std::string_view, 9> kFileFields = {"name", "hash",     "torrent", "dir",   "url",
                                                         "file_size", "min_disk", "remark", "order"};

Result<ApiData> read_data(const json::Value& v) {
    auto r = open_record(v, "struct ApiData", kDataFields);
    if (!r) return Error{r.error()};
    for (auto key : kDataFields)
        if (auto s = require(*r, key); !s) return Error{s.error()};
    ApiData d;
    if (auto s = read_field(*r, "speed_up", d.speed_up); !s) return Error{s.error()};
    if (auto s = read_field(*r, "speed_down", d.speed_down); !s) return Error{s.error()};
    const json::Value& list = *r->get("file_list");
    if (list.kind != json::Kind::Array) return Error{json::at("expected a sequence", list.pos)};
    for (const json::Value& item : list.items) {
        auto f = open_record(item, "struct FileConfig", kFileFields);
        if (!f) return Error{f.error()};
        FileConfig file;
        if (auto s = read_file_config(*f, file); !s) return Error{s.error()};
        d.file_list.push_back(std::move(file));
    }
    return d;
}

}  // namespace

Status read_file_config(const json::RecordReader& r, FileConfig& out) {
    for (auto key : {"name", "hash", "torrent"})
        if (auto s = require(r, key); !s) return s;
    Status steps[] = {
        read_field(r, "name", out.name),         read_field(r, "hash", out.hash),
        read_field(r, "torrent", out.torrent),   read_field(r, "dir", out.dir),
        read_field(r, "url", out.url),           read_field(r, "file_size", out.file_size),
        read_field(r, "min_disk", out.min_disk), read_field(r, "remark", out.remark),
        read_field(r, "order", out.order),
    };
    for (auto& s : steps)
        if (!s) return s;
    return ok_status();
}

Result<ApiResponse> parse_api_response(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error{doc.error()};
    auto r = open_record(*doc, "struct ApiResponse", kResponseFields);
    if (!r) return Error{r.error()};
    for (auto key : kResponseFields)
        if (auto s = require(*r, key); !s) return Error{s.error()};
    ApiResponse response;
    if (auto s = read_field(*r, "code", response.code); !s) return Error{s.error()};
    if (auto s = read_field(*r, "msg", response.msg); !s) return Error{s.error()};
    if (auto s = read_field(*r, "time", response.time); !s) return Error{s.error()};
    auto data = read_data(*r->get("data"));
    if (!data) return Error{data.error()};
    response.data = std::move(*data);
    return response;
}

std::string tracker_report_json(const std::vector<TrackerReport>& reports) {
    std::string out = "[";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i) out += ',';
        out += "{\"url\":";
        json::append_quoted(out, reports[i].url);
        out += ",\"failures\":" + std::to_string(reports[i].failures) + ",\"last_error\":";
        json::append_quoted(out, reports[i].last_error);
        out += '}';
    }
    return out + "]";
}

std::string form_urlencode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Result<std::string> with_query_pair(std::string_view url_text, std::string_view name, std::string_view value) {
    auto url = parse_url(url_text);
    if (!url) return Error{url.error()};
    std::string pair = form_urlencode(name) + "=" + form_urlencode(value);
    if (url->query && !url->query->empty())
        *url->query += "&" + pair;
    else
        url->query = pair;
    return url->serialize();
}

Result<ApiResponse> TaskListClient::fetch_task_list(const std::vector<TrackerReport>& reports) {
    auto url = parse_url(api_url_);
    if (!url) return caused_by("P2P 配置接口 URL 无效", url.error());
    std::string target = url->serialize();
    if (!reports.empty()) {
        auto with_report = with_query_pair(api_url_, "tracker_report", tracker_report_json(reports));
        if (!with_report) return caused_by("P2P 配置接口 URL 无效", with_report.error());
        target = std::move(*with_report);
    }
    HttpGet got = http_.get(target, kMaxTaskListBytes);
    if (got.stage == HttpGet::Stage::NoHead) return caused_by("请求 P2P 配置接口失败", got.error);
    if (got.status >= 400 && got.status <= 599)
        return caused_by("P2P 配置接口返回 HTTP 错误", "HTTP status " + std::to_string(got.status));
    if (got.stage == HttpGet::Stage::Body) return caused_by("P2P 配置接口 JSON 格式错误", got.error);
    auto response = parse_api_response(got.body);
    if (!response) return caused_by("P2P 配置接口 JSON 格式错误", response.error());
    if (response->code != 1) return Error{"P2P 配置接口返回失败: " + response->msg};
    return response;
}

Result<std::string> TaskListClient::download_torrent_file(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return caused_by("下载种子失败: " + url, parsed.error());
    HttpGet got = http_.get(url, kMaxTorrentBytes);
    if (got.stage == HttpGet::Stage::NoHead) return caused_by("下载种子失败: " + url, got.error);
    if (got.status >= 400 && got.status <= 599)
        return caused_by("种子地址返回 HTTP 错误: " + url, "HTTP status " + std::to_string(got.status));
    if (got.stage == HttpGet::Stage::Body) return caused_by("读取种子内容失败", got.error);
    return std::move(got.body);
}

}  // namespace yat::p2p
