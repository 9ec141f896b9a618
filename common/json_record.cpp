/*
 * Matches a parsed object or array against a field table and hands each value to a callback by
 * field index. Objects find the index by key, arrays by position, and both mark it in one list of
 * seen flags. That list then drives a shared check for missing required fields. The first failure
 * ends the walk, so the callback may already have stored earlier fields.
 */
#include "common/json_record.h"

#include <set>

namespace yat::json {
namespace {

std::string backticked_list(std::span<const detail::FieldInfo> fields) {
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // Two names read "`a` or `b`", while three read "`a`, `b`, `c`".
        if (k) out += k + 1 == fields.size() && fields.size() == 2 ? " or " : ", ";
        out += '`';
        out += fields[k].name;
        out += '`';
    }
    return out;
}

Error invalid_at(const std::string& what, Position pos) { return make_error(at(what, pos), ErrorKind::Invalid); }

}  // namespace

Status detail::read_record(const Value& v, std::string_view expected, std::span<const FieldInfo> fields,
                           UnknownKeys unknown, const std::function<Status(std::size_t, const Value&)>& read) {
    std::vector<bool> seen(fields.size(), false);
    if (v.kind == Kind::Array) {
        for (std::size_t k = 0; k < v.items.size(); ++k) {
            // With two fields and three elements, the first two are still read, so a fault in them
            // is reported before the length.
            if (k == fields.size())
                return invalid_at("invalid length " + std::to_string(v.items.size()) + ", expected " +
                                      std::string(expected) + " with " + std::to_string(fields.size()) +
                                      " elements",
                                  v.end);
            if (auto st = read(k, v.items[k]); !st) return st;
            seen[k] = true;
        }
    } else if (v.kind == Kind::Object) {
        // The views point into the member keys of v, which outlives this set.
        std::set<std::string_view> unknown_seen;
        for (const Member& m : v.members) {
            std::size_t k = 0;
            while (k < fields.size() && fields[k].name != m.key) ++k;
            if (k == fields.size()) {
                if (unknown == UnknownKeys::Skip) continue;
                if (unknown == UnknownKeys::SkipUnlessRepeated) {
                    if (!unknown_seen.insert(m.key).second) return invalid_at("duplicate field `" + m.key + "`", m.pos);
                    continue;
                }
                return invalid_at("unknown field `" + m.key + "`, expected " +
                                      std::string(fields.size() > 1 ? "one of " : "") + backticked_list(fields),
                                  m.pos);
            }
            // Checked before the read, so a repeated key cannot overwrite the value already
            // stored.
            if (seen[k]) return invalid_at("duplicate field `" + m.key + "`", m.pos);
            seen[k] = true;
            if (auto st = read(k, m.value); !st) return st;
        }
    } else {
        return type_error(v, expected);
    }
    // Fields beyond the end of a short array also land here, reported at its closing bracket.
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (fields[k].required && !seen[k]) return invalid_at("missing field `" + std::string(fields[k].name) + "`", v.end);
    return ok_status();
}

}  // namespace yat::json
