#pragma once
// Strict records read by a declarative field table. A record is a JSON object
// (keys by name) or an array (fields in table order, trailing ones missing);
// fields are read in the order they are written, so the fault reported is the
// first one in the text. A missing field keeps the value of the start record
// unless the table marks it required.
//
//   struct Port { std::uint16_t port = 80; std::optional<std::string> name; };
//   const json::Record<Port> kPort{"struct Port", json::UnknownKeys::Refuse, {
//       json::field("port", &Port::port),
//       json::field("name", &Port::name),
//   }};
//   Result<Port> p = kPort.parse(text);
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace yat::json {

template <class T>
using Reader = std::function<Result<T>(const Value&)>;

// --- value readers for field tables ------------------------------------------

// Type names in errors: "u8", "u16", "u32", "u64", "i32", "i64".
template <class T>
constexpr std::string_view integer_type_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// An integer of type T within [lo, hi] (the type's range by default). Out of
// range names the type, or "<type> from lo to hi" for a narrower range.
template <class T>
Reader<T> integer(T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
    std::string expected(integer_type_name<T>());
    if (lo != std::numeric_limits<T>::min() || hi != std::numeric_limits<T>::max())
        expected += " from " + std::to_string(lo) + " to " + std::to_string(hi);
    return [=](const Value& v) -> Result<T> {
        if constexpr (std::is_signed_v<T>) {
            auto n = read_signed(v, lo, hi, expected);
            if (!n) return n.failure();
            return static_cast<T>(*n);
        } else {
            auto n = read_unsigned(v, hi, expected);
            if (!n) return n.failure();
            if (*n < lo) return out_of_range(v, expected);
            return static_cast<T>(*n);
        }
    };
}

// One of `names` (as a string or a one-key object with null), as enum E by index.
template <class E>
Reader<E> unit_enum(std::vector<std::string_view> names) {
    return [names = std::move(names)](const Value& v) -> Result<E> {
        auto index = read_unit_enum(v, names);
        if (!index) return index.failure();
        return static_cast<E>(*index);
    };
}

// null reads as absent, anything else by `inner`.
template <class T>
Reader<std::optional<T>> nullable(Reader<T> inner) {
    return [inner = std::move(inner)](const Value& v) -> Result<std::optional<T>> {
        if (v.is_null()) return std::optional<T>{};
        auto x = inner(v);
        if (!x) return x.failure();
        return std::optional<T>{std::move(*x)};
    };
}

// An array whose every element reads by `inner`.
template <class T>
Reader<std::vector<T>> list_of(Reader<T> inner) {
    return [inner = std::move(inner)](const Value& v) -> Result<std::vector<T>> {
        if (v.kind != Kind::Array) return type_error(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.items.size());
        for (const Value& item : v.items) {
            auto x = inner(item);
            if (!x) return x.failure();
            out.push_back(std::move(*x));
        }
        return out;
    };
}

template <class T>
struct DefaultReader;  // the reader a field of type T gets when the table names none

template <class T>
Reader<T> default_reader() {
    return DefaultReader<T>::get();
}

template <>
struct DefaultReader<std::string> {
    static Reader<std::string> get() { return read_string; }
};
template <>
struct DefaultReader<bool> {
    static Reader<bool> get() { return read_bool; }
};
template <>
struct DefaultReader<Value> {  // any JSON value, kept as it is
    static Reader<Value> get() {
        return [](const Value& v) -> Result<Value> { return v; };
    }
};
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct DefaultReader<T> {
    static Reader<T> get() { return integer<T>(); }
};
template <class T>
struct DefaultReader<std::optional<T>> {
    static Reader<std::optional<T>> get() { return nullable(default_reader<T>()); }
};
template <class T>
struct DefaultReader<std::vector<T>> {
    static Reader<std::vector<T>> get() { return list_of(default_reader<T>()); }
};

// --- the field table -------------------------------------------------------------

template <class R>
struct Field {
    std::string_view name;
    std::function<Status(const Value&, R&)> read;
    bool is_required = false;

    // A missing key is the error "missing field `name`".
    Field required() && {
        is_required = true;
        return std::move(*this);
    }
};

template <class R, class T, class Read>
Field<R> field(std::string_view name, T R::*member, Read read) {
    return Field<R>{name, [member, read = std::move(read)](const Value& v, R& record) -> Status {
                        auto x = read(v);
                        if (!x) return x.failure();
                        record.*member = std::move(*x);
                        return ok_status();
                    }};
}

template <class R, class T>
Field<R> field(std::string_view name, T R::*member) {
    return field(name, member, default_reader<T>());
}

namespace detail {
struct FieldInfo {
    std::string_view name;
    bool required;
};
// The record walk shared by every table: `read(k, value)` reads field k.
Status read_record(const Value& v, std::string_view expected, std::span<const FieldInfo> fields,
                   UnknownKeys unknown, const std::function<Status(std::size_t, const Value&)>& read);
}  // namespace detail

template <class R>
class Record {
public:
    // `expected` names the record in type errors, e.g. "struct Config".
    Record(std::string_view expected, UnknownKeys unknown, std::vector<Field<R>> fields)
        : expected_(expected), unknown_(unknown), fields_(std::move(fields)) {
        for (const auto& f : fields_) info_.push_back({f.name, f.is_required});
    }

    // Reads over `start`: fields not given keep its values.
    Result<R> read(const Value& v, R start = R{}) const {
        auto st = detail::read_record(v, expected_, info_, unknown_,
                                      [&](std::size_t k, const Value& x) { return fields_[k].read(x, start); });
        if (!st) return st.failure();
        return start;
    }
    Result<R> operator()(const Value& v) const { return read(v); }

    // The whole text must be this record and nothing but white space after it.
    Result<R> parse(std::string_view text, R start = R{}) const {
        auto v = json::parse(text);
        if (!v) return v.failure();
        return read(*v, std::move(start));
    }

private:
    std::string_view expected_;
    UnknownKeys unknown_;
    std::vector<Field<R>> fields_;
    std::vector<detail::FieldInfo> info_;
};

}  // namespace yat::json
