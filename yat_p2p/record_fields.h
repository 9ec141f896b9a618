#pragma once
// Field readers of the seeder's JSON records (common/json_record.h tables):
// null is no value of any type, unsigned fields take no sign ("-0" included),
// and number errors name the key. Records are objects, never arrays; unknown
// keys are skipped unless repeated.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.h"
#include "common/result.h"
#include "yat_p2p/task_list_client.h"

namespace yat::p2p {

template <class T>
json::Reader<T> unsigned_field(std::string_view key) {
    return [key](const json::Value& v) -> Result<T> {
        if (v.kind == json::Kind::Number && v.text.starts_with('-'))
            return Error{json::at("negative value for `" + std::string(key) + "`", v.pos)};
        auto n = json::read_unsigned(v, std::numeric_limits<T>::max(), key);
        if (!n) return Error{n.error()};
        return static_cast<T>(*n);
    };
}

template <class T>
json::Reader<T> signed_field(std::string_view key) {
    return [key](const json::Value& v) -> Result<T> {
        auto n = json::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), key);
        if (!n) return Error{n.error()};
        return static_cast<T>(*n);
    };
}

// The record's table over an object; anything else is "expected <name>".
template <class R>
Result<R> read_object(const json::Record<R>& record, const json::Value& v, std::string_view name, R start = R{}) {
    if (v.kind != json::Kind::Object) return Error{json::at("expected " + std::string(name), v.pos)};
    return record.read(v, std::move(start));
}

// An array whose every element is an object of `record`.
template <class R>
Result<std::vector<R>> read_object_list(const json::Record<R>& record, const json::Value& v, std::string_view name) {
    if (v.kind != json::Kind::Array) return Error{json::at("expected a sequence", v.pos)};
    std::vector<R> out;
    out.reserve(v.items.size());
    for (const json::Value& item : v.items) {
        auto x = read_object(record, item, name);
        if (!x) return x.failure();
        out.push_back(std::move(*x));
    }
    return out;
}

// A field of a record nested in R, reached through `of`.
template <class R, class N, class T>
json::Field<R> nested_field(std::string_view name, N& (*of)(R&), T N::*member, json::Reader<T> read) {
    return json::Field<R>{name, [of, member, read = std::move(read)](const json::Value& v, R& record) -> Status {
                              auto x = read(v);
                              if (!x) return x.failure();
                              of(record).*member = std::move(*x);
                              return ok_status();
                          }};
}

// The nine FileConfig keys (name, hash and torrent required) of a record
// that holds a FileConfig.
template <class R>
std::vector<json::Field<R>> file_config_fields(FileConfig& (*of)(R&)) {
    auto text = [&](std::string_view name, std::string FileConfig::*m) {
        return nested_field<R, FileConfig, std::string>(name, of, m, json::read_string);
    };
    std::vector<json::Field<R>> fields;
    fields.push_back(text("name", &FileConfig::name).required());
    fields.push_back(text("hash", &FileConfig::hash).required());
    fields.push_back(text("torrent", &FileConfig::torrent).required());
    fields.push_back(text("dir", &FileConfig::dir));
    fields.push_back(text("url", &FileConfig::url));
    auto count = [&](std::string_view name, std::uint64_t FileConfig::*m) {
        return nested_field<R, FileConfig, std::uint64_t>(name, of, m, unsigned_field<std::uint64_t>(name));
    };
    fields.push_back(count("file_size", &FileConfig::file_size));
    fields.push_back(count("min_disk", &FileConfig::min_disk));
    fields.push_back(text("remark", &FileConfig::remark));
    fields.push_back(nested_field<R, FileConfig, std::int64_t>("order", of, &FileConfig::order,
                                                               signed_field<std::int64_t>("order")));
    return fields;
}

}  // namespace yat::p2p
