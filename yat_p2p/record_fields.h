#pragma once
// Typed reads of one record field for the seeder's JSON readers: a field
// that is absent keeps the value it has; a present one must have its type
// (null is no value of any type; unsigned fields take no sign, "-0" included).
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace yat::p2p {

template <class T>
Status read_field(const json::RecordReader& r, std::string_view key, T& out) {
    const json::Value* v = r.get(key);
    if (!v) return ok_status();
    if constexpr (std::is_same_v<T, bool>) {
        auto b = json::read_bool(*v);
        if (!b) return Error{b.error()};
        out = *b;
    } else if constexpr (std::is_same_v<T, std::string>) {
        auto s = json::read_string(*v);
        if (!s) return Error{s.error()};
        out = std::move(*s);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        auto list = json::read_string_list(*v);
        if (!list) return Error{list.error()};
        out = std::move(*list);
    } else if constexpr (std::is_unsigned_v<T>) {
        if (v->kind == json::Kind::Number && v->text.starts_with('-'))
            return Error{json::at("negative value for `" + std::string(key) + "`", v->pos)};
        auto n = json::read_unsigned(*v, std::numeric_limits<T>::max(), key);
        if (!n) return Error{n.error()};
        out = static_cast<T>(*n);
    } else {
        auto n = json::read_signed(*v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), key);
        if (!n) return Error{n.error()};
        out = static_cast<T>(*n);
    }
    return ok_status();
}

// Opens an object (never an array) as a record whose unknown keys are skipped
// and whose keys may not repeat.
inline Result<json::RecordReader> open_record(const json::Value& v, std::string_view name,
                                              std::span<const std::string_view> fields) {
    if (v.kind != json::Kind::Object) return Error{json::at("expected " + std::string(name), v.pos)};
    return json::RecordReader::open(v, name, fields, json::UnknownKeys::SkipUnlessRepeated);
}

// A required field that is absent.
inline Status require(const json::RecordReader& r, std::string_view key) {
    if (r.get(key)) return ok_status();
    return r.missing(key);
}

}  // namespace yat::p2p
