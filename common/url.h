#pragma once
// URL parsing after the WHATWG URL Standard, for absolute URLs (no base):
// special and opaque schemes, host parsing (domains via IDNA, IPv4 numbers,
// IPv6), path normalisation, percent-encoding, serialisation and origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace yat {

struct Url {
    std::string scheme;    // lower-cased, without ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<std::string> host;  // serialised host ("[::1]" for IPv6); may be empty
    std::optional<std::uint16_t> port;  // absent when default for the scheme
    bool opaque_path = false;         // "mailto:x", "javascript:..."
    std::vector<std::string> path;    // segments (or one element for an opaque path)
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    std::string serialize(bool exclude_fragment = false) const;
    std::string path_string() const;
    // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" otherwise.
    std::string origin() const;
    bool is_special() const;
};

// Why an input is no URL. Each program words these in its own language.
enum class UrlFault {
    MissingScheme,
    MissingHost,
    BadPort,
    PortOutOfRange,
    TooManyIpv4Parts,
    BadIpv4Number,
    Ipv4NumberOutOfRange,
    BadIpv6Address,
    Ipv6MissingBracket,
    ForbiddenHostCharacter,
    BadDomain,
    EmptyDomain,
    DomainConversionUnavailable,
};

// The fault as a plain English fact ("missing host"), the text of parse_url's errors.
std::string_view url_fault_fact(UrlFault fault);

// Parses `input` as an absolute URL. Errors (kind Invalid) say what kind of
// input failed, never the input itself; `fault`, when given, is set to why.
Result<Url> parse_url(std::string_view input, UrlFault* fault = nullptr);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-encode sets for every module that builds URLs: the standard's, and
// three for names that go into URLs whole.
enum class EncodeSet {
    C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component,
    Alphanumeric,       // every byte but ASCII letters and digits
    FormUrlencoded,     // all but ASCII letters, digits and "*-._"; a space becomes "+"
    FilePathComponent,  // one component of a file URL: the Path set without "^", with "%" and "/"
};
bool in_encode_set(char32_t c, EncodeSet set);
// The standard's sets read `text` as UTF-8 (an invalid sequence as U+FFFD, as
// parse_url reads its input); the three name sets encode the bytes as they are.
std::string percent_encode(std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);

}  // namespace yat
