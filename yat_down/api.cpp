#include "yat_down/api.h"

#include <array>
#include <limits>

#include "common/json.h"
#include "yat_down/json_writer.h"

namespace yat::down {
namespace {

constexpr std::array<std::string_view, 9> kFields = {
    "torrent_url", "http_url", "save_dir", "unzip_dir", "del_zip", "speed", "wait_time", "http_time_out", "hash",
};

Status read_text(const json::RecordReader& r, std::string_view key, std::string& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    auto s = json::read_string(*v);
    if (!s) return Error{s.error()};
    out = std::move(*s);
    return ok_status();
}

Status read_optional_text(const json::RecordReader& r, std::string_view key, std::optional<std::string>& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    auto s = json::read_optional_string(*v);
    if (!s) return Error{s.error()};
    out = std::move(*s);
    return ok_status();
}

Status read_u64(const json::RecordReader& r, std::string_view key, std::uint64_t& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    auto n = json::read_unsigned(*v, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!n) return Error{n.error()};
    out = *n;
    return ok_status();
}

}  // namespace

Result<CreateTask> parse_create_task(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc) return Error{doc.error()};
    auto r = json::RecordReader::open(*doc, "struct CreateTask", kFields, json::UnknownKeys::SkipUnlessRepeated);
    if (!r) return Error{r.error()};
    CreateTask t;
    Status steps[] = {
        read_text(*r, "torrent_url", t.torrent_url),
        read_optional_text(*r, "http_url", t.http_url),
        read_text(*r, "save_dir", t.save_dir),
        read_optional_text(*r, "unzip_dir", t.unzip_dir),
        ok_status(),
        read_u64(*r, "speed", t.speed),
        read_u64(*r, "wait_time", t.wait_time),
        read_u64(*r, "http_time_out", t.http_time_out),
        read_optional_text(*r, "hash", t.hash),
    };
    if (const json::Value* v = r->get("del_zip")) {
        auto b = json::read_bool(*v);
        if (!b) steps[4] = Error{b.error()};
        else t.del_zip = *b;
    }
    for (auto& s : steps)
        if (!s) return Error{s.error()};
    if (!r->get("save_dir")) return r->missing("save_dir");
    return t;
}

void write_envelope_body(const ApiReply& reply, std::string& out) {
    ObjectWriter w(out);
    w.boolean("ok", reply.ok);
    if (reply.task) write_task_status(*reply.task, w.member("task"));
    if (reply.tasks) {
        std::string& o = w.member("tasks");
        o += '[';
        for (std::size_t i = 0; i < reply.tasks->size(); ++i) {
            if (i) o += ',';
            write_task_status((*reply.tasks)[i], o);
        }
        o += ']';
    }
    if (reply.error) w.text("error", *reply.error);
    if (reply.shutdown) w.boolean("shutdown", true);
    w.finish();
}

}  // namespace yat::down
