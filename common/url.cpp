/*
 * Turns absolute URL text into its parts and joins the parts back into text. parse_url calls
 * parse_url_text, a state machine over code points that fills one Url from left to right and
 * passes the host text to parse_host. From there a bracketed host goes to parse_ipv6, the host of
 * a non-special scheme is only percent-encoded, and anything else goes through domain_to_ascii
 * and, if its last label is a number, through parse_ipv4. Components are stored already encoded
 * and normalised, so Url::serialize, path_string and origin only concatenate them and never encode
 * again. The scheme has to be known before the rest is read, because it decides which characters
 * separate parts and which are encoded.
 */
#include "common/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <utility>

#include "common/text.h"

namespace yat {

namespace {

// Read in both directions: url_fault_fact goes from fault to text, and parse_url goes from text
// back to fault. The texts must therefore stay distinct, and a new UrlFault needs a row here, or
// its error reads "invalid URL" and parse_url leaves the caller's fault unset.
constexpr std::pair<UrlFault, std::string_view> kUrlFacts[] = {
    {UrlFault::MissingScheme, "missing scheme"},
    {UrlFault::MissingHost, "missing host"},
    {UrlFault::BadPort, "invalid port"},
    {UrlFault::PortOutOfRange, "port out of range"},
    {UrlFault::TooManyIpv4Parts, "too many parts in an IPv4 address"},
    {UrlFault::BadIpv4Number, "invalid number in an IPv4 address"},
    {UrlFault::Ipv4NumberOutOfRange, "number out of range in an IPv4 address"},
    {UrlFault::BadIpv6Address, "invalid IPv6 address"},
    {UrlFault::Ipv6MissingBracket, "IPv6 address without its closing bracket"},
    {UrlFault::ForbiddenHostCharacter, "forbidden character in the host"},
    {UrlFault::BadDomain, "invalid domain"},
    {UrlFault::EmptyDomain, "empty domain"},
    {UrlFault::DomainConversionUnavailable, "domain conversion unavailable"},
};

Error url_error(UrlFault fault) { return make_error(std::string(url_fault_fact(fault)), ErrorKind::Invalid); }

// End-of-input marker. It lies above U+10FFFF, the last Unicode code point, so no decoded
// character can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_c0_control(char32_t c) { return c <= 0x1F; }

// Decodes with utf8_lossy first, since the loop dereferences each decode_utf8 result without
// testing it and so relies on valid input.
std::u32string to_code_points(std::string_view utf8) {
    std::string valid = utf8_lossy(utf8);
    std::u32string out;
    std::size_t pos = 0;
    while (pos < valid.size()) out += *decode_utf8(valid, pos);
    return out;
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) append_utf8(out, c);
    return out;
}

// Writes one byte as "%" and two upper-case hex digits: 0x2F gives the high half 2 and the low
// half 15, so "%2F".
void append_percent_byte(std::string& out, unsigned char b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

// Encodes c byte by byte in its UTF-8 form when the set holds it, so U+00E9 becomes "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        // The cast to char loses nothing, because in_encode_set returns true for everything above
        // 0x7E and such characters never get here.
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) append_percent_byte(out, b);
}

bool is_ascii_alphanumeric(char32_t c) {
    return c < 0x80 && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)));
}

// Picks out the sets that percent_encode applies to raw bytes and not to decoded code points.
bool is_name_set(EncodeSet set) {
    return set == EncodeSet::Alphanumeric || set == EncodeSet::FormUrlencoded || set == EncodeSet::FilePathComponent;
}

bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Stricter than is_forbidden_host because it runs on a domain that has been percent-decoded: a "%"
// still present then, as from "%25", is refused and not kept as an escape.
bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

// With normalized set only "C:" counts; otherwise "C|" does too. The size must be exactly 2, so
// "C:x" is no drive letter. The test against 0x80 comes before the cast to char, which would
// otherwise fold a wide code point onto a letter.
bool is_windows_drive_letter(std::u32string_view s, bool normalized) {
    return s.size() == 2 && s[0] < 0x80 && is_ascii_alpha(static_cast<char>(s[0])) &&
           (s[1] == ':' || (!normalized && s[1] == '|'));
}

// --- IPv4 ------------------------------------------------------------------

// Parses one dotted part; nullopt on failure. Values are capped above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part is no number, which makes parse_ipv4 refuse "1..2".
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // The prefix selects the base: "0x1F" is hex 31, "010" is octal 8, and a lone "0" stays
    // decimal. The octal branch leaves the 8 in "08" to fail the radix test below.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    // Only a bare "0x" or "0X" is empty here, and it counts as zero.
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (is_ascii_digit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        value = value * radix + d;
        // The cap keeps a long digit string from wrapping round. One more step from 2^40 reaches
        // at most about 2^44, and 2^40 is above the largest limit in parse_ipv4, 2^32, so a capped
        // value is still refused there.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part and "a."
// gives "a" and "". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether parse_host treats a domain as IPv4. One trailing dot is ignored, so "1.2.3.4."
// still qualifies.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(c);
        // All digits is enough even where the number itself is malformed: "foo.08" is sent to
        // parse_ipv4 and fails there, and is not accepted as a name. The call below adds hex forms
        // such as "foo.0x1f".
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes that the earlier ones leave
// over.
Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return url_error(UrlFault::TooManyIpv4Parts);
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return url_error(UrlFault::BadIpv4Number);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return url_error(UrlFault::Ipv4NumberOutOfRange);
    }
    // With n parts the last one covers 5 - n bytes. "192.168.257" has three, so the limit is 2^16
    // and 257 passes; with four parts the limit is 256, and with one it is 2^32.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return url_error(UrlFault::Ipv4NumberOutOfRange);
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(v >> 24), unsigned((v >> 16) & 255),
                  unsigned((v >> 8) & 255), unsigned(v & 255));
    return std::string(buf);
}

// --- IPv6 ------------------------------------------------------------------

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    // Also the answer for kEof, so the digit loop in parse_ipv6 stops at the end of input without
    // a separate test.
    return -1;
}

// Takes the text between the brackets, fills eight 16-bit pieces, and returns the shortened form
// with brackets put back. piece is the next slot to fill, and compress is the slot just after the
// "::", or -1 while none has been seen.
Result<std::string> parse_ipv6(std::u32string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
    const Error bad = url_error(UrlFault::BadIpv6Address);
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        // Moving piece on before storing it leaves one slot at zero, so "::" stands for at least
        // one zero piece.
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return bad;
        if (at(p) == ':') {
            // A second "::" would leave the number of zeros in each gap undecided.
            if (compress != -1) return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Four hex digits at most, so value fits 16 bits. A fifth digit is neither ":", "." nor
        // the end, and is refused below.
        while (length < 4 && hex_value(at(p)) >= 0) {
            value = value * 16 + unsigned(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad;
            // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them
            // again as decimal.
            p -= std::size_t(length);
            // The IPv4 tail fills two pieces, so it can start at slot 6 at the latest.
            if (piece > 6) return bad;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return bad;
                }
                if (!(at(p) >= '0' && at(p) <= '9')) return bad;
                while (at(p) >= '0' && at(p) <= '9') {
                    int number = int(at(p) - '0');
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return bad;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return bad;
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ":" must be followed by something, so "1:" fails. In "1::" the second colon
            // is still waiting and is handled at the top of the loop.
            if (at(p) == kEof) return bad;
        } else if (at(p) != kEof) {
            return bad;
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        // Pieces read after the "::" move to the end and the zeros there move into the gap. For
        // "::1", piece is 2 and compress is 1, so one swap exchanges slots 1 and 7. Going from the
        // last piece backwards keeps their order.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }
    // Serialise: compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // best_len starts at 1, so a lone zero piece is never shortened, and the strict comparison
        // keeps the first of two equally long runs.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // A piece before the run has already written its own ":", so one more completes the
            // "::"; at slot 0 nothing came before and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", address[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- domains ---------------------------------------------------------------

Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    bool has_punycode = false;
    for (auto label : split_dots(domain)) {
        has_punycode = has_punycode || (label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--"));
    }
    std::string out;
    if (ascii && !has_punycode) {
        out = ascii_lower(domain);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        // Opened on the first call that needs it and then kept for the life of the process. Null
        // is kept as well, so after a failed open later calls report the same fault.
        static UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (!idna) return url_error(UrlFault::DomainConversionUnavailable);
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::string buf(domain.size() * 4 + 256, '\0');
        status = U_ZERO_ERROR;
        int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), buf.data(),
                                           int32_t(buf.size()), &info, &status);
        // status reports a failure of the call itself, such as a result too long for buf; faults
        // in the name arrive separately in info.errors.
        if (U_FAILURE(status)) return url_error(UrlFault::BadDomain);
        // Length and hyphen rules are not applied to URL hosts.
        const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if (info.errors & ~ignored) return url_error(UrlFault::BadDomain);
        out.assign(buf.data(), std::size_t(n));
    }
    if (out.empty()) return url_error(UrlFault::EmptyDomain);
    return out;
}

Result<std::string> parse_host(std::u32string_view input, bool not_special) {
    if (!input.empty() && input[0] == '[') {
        // A lone "[" ends here too, since its last character is the opening bracket.
        if (input.back() != ']') return url_error(UrlFault::Ipv6MissingBracket);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        std::string out;
        for (char32_t c : input) {
            if (is_forbidden_host(c)) return url_error(UrlFault::ForbiddenHostCharacter);
            append_encoded(out, c, EncodeSet::C0Control);
        }
        return out;
    }
    // Decoding comes before the domain checks, so an escaped character is judged as what it stands
    // for: "a%2Fb" becomes "a/b" and is refused below. The decoded bytes need not be UTF-8, hence
    // utf8_lossy.
    std::string domain = utf8_lossy(percent_decode(to_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    for (unsigned char c : *ascii) {
        if (is_forbidden_domain(c)) return url_error(UrlFault::ForbiddenHostCharacter);
    }
    // Tested on the converted name, so digits that ICU maps to ASCII are recognised as well.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool is_single_dot(std::u32string_view s) {
    return s == U"." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

// Accepts each dot as "." or "%2e" in either case. The Path state leaves "%" as it is, so escaped
// dots reach this test unchanged.
bool is_double_dot(std::u32string_view s) {
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    std::u32string l;
    for (char32_t c : s) l += lower(c);
    return l == U".." || l == U".%2e" || l == U"%2e." || l == U"%2e%2e";
}

enum class State {
    SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
    Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_windows_drive_letter(to_code_points(url.path[0]), true)) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    // Controls and everything above "~" are in every set, so the cases below list only printable
    // ASCII.
    if (is_c0_control(c) || c > 0x7E) return true;
    auto in = [c](std::u32string_view chars) { return chars.find(c) != std::u32string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return in(U" \"<>`");
        case EncodeSet::Query: return in(U" \"#<>");
        case EncodeSet::SpecialQuery: return in(U" \"#<>'");
        case EncodeSet::Path: return in(U" \"#<>?^`{}");
        case EncodeSet::Userinfo: return in(U" \"#<>?^`{}/:;=@[\\]|");
        case EncodeSet::Component: return in(U" \"#<>?^`{}/:;=@[\\]|$%&+,");
        case EncodeSet::Alphanumeric: return !is_ascii_alphanumeric(c);
        case EncodeSet::FormUrlencoded: return !is_ascii_alphanumeric(c) && !in(U"*-._");
        case EncodeSet::FilePathComponent: return in(U" \"#%/<>?`{}");
    }
    return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    if (!is_name_set(set)) {
        for (char32_t c : to_code_points(text)) append_encoded(out, c, set);
        return out;
    }
    // Works on bytes, so a stray 0xFF becomes "%FF", where the loop above would encode its
    // replacement character as "%EF%BF%BD".
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (set == EncodeSet::FormUrlencoded && b == ' ')
            out += '+';
        else if (b >= 0x80 || in_encode_set(b, set))
            append_percent_byte(out, b);
        else
            out += ch;
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be inside the text. A broken escape such as "%4" or "%zz" is copied as
        // it stands, and output is not decoded again, so "%2541" gives "%41".
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) && is_ascii_hex_digit(s[i + 2])) {
            out += static_cast<char>(hex_value(char32_t(s[i + 1])) * 16 + hex_value(char32_t(s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment brings its own "/", so the segments "a" and "" give "/a/", and an empty list gives
// an empty string.
std::string Url::path_string() const {
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& seg : path) out += "/" + seg;
    return out;
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += path_string();
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

// A file URL gives "null" although its scheme is special. A port shows up only if it is not the
// default, because the Port state drops default ones.
std::string Url::origin() const {
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    return "null";
}

std::string_view url_fault_fact(UrlFault fault) {
    for (const auto& [f, fact] : kUrlFacts)
        if (f == fault) return fact;
    return "invalid URL";
}

namespace {

// Each pass handles the character at p in the current state. A state that does --p hands the
// character to the next state, as the loop's ++p brings it back; kEof is passed on in the same
// way.
Result<Url> parse_url_text(std::string_view raw) {
    std::u32string all = to_code_points(raw);
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
    std::size_t b = 0, e = all.size();
    while (b < e && all[b] <= 0x20) ++b;
    while (e > b && all[e - 1] <= 0x20) --e;
    std::u32string in;
    for (std::size_t i = b; i < e; ++i) {
        if (all[i] != '\t' && all[i] != '\n' && all[i] != '\r') in += all[i];
    }

    Url url;
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    const auto size = static_cast<std::ptrdiff_t>(in.size());
    // There is no end condition because one pass has to run at p == size, with c as kEof, for the
    // last component to be stored.
    for (std::ptrdiff_t p = 0;; ++p) {
        char32_t c = p < size ? in[std::size_t(p)] : kEof;
        auto remaining_starts = [&](char32_t ch) { return p + 1 < size && in[std::size_t(p + 1)] == ch; };
        bool special = url.is_special();
        switch (state) {
            case State::SchemeStart:
                if (c != kEof && c < 0x80 && is_ascii_alpha(char(c))) {
                    buffer += char32_t(ascii_lower(char(c)));
                    state = State::Scheme;
                } else {
                    return url_error(UrlFault::MissingScheme);
                }
                break;
            case State::Scheme:
                if (c != kEof && c < 0x80 &&
                    (is_ascii_alpha(char(c)) || is_ascii_digit(char(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer += char32_t(ascii_lower(char(c)));
                } else if (c == ':') {
                    url.scheme = to_utf8(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.is_special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts('/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // No slash after the scheme means an opaque path, so "localhost:80" parses
                        // as scheme "localhost" with path "80". The single element is created now
                        // because the OpaquePath state appends to path[0].
                        url.opaque_path = true;
                        url.path.assign(1, "");
                        state = State::OpaquePath;
                    }
                } else {
                    return url_error(UrlFault::MissingScheme);
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts('/')) ++p;
                else --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer = U"%40" + buffer;
                    at_sign_seen = true;
                    for (char32_t cp : buffer) {
                        // Only the first ":" separates username from password. The flag outlives
                        // this loop, so later colons, also those after another "@", are encoded
                        // into the password.
                        if (cp == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, cp,
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return url_error(UrlFault::MissingHost);
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += c;
                }
                break;
            case State::Host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return url_error(UrlFault::MissingHost);
                    auto host = parse_host(buffer, !special);
                    if (!host) return host.failure();
                    url.host = *host;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return url_error(UrlFault::MissingHost);
                    auto host = parse_host(buffer, !special);
                    if (!host) return host.failure();
                    url.host = *host;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::Port:
                if (c != kEof && c < 0x80 && is_ascii_digit(char(c))) {
                    buffer += c;
                    auto first = buffer.find_first_not_of(U'0');
                    // Leading zeros do not count, so "00080" is port 80. Stopping at a sixth
                    // significant digit keeps the number small enough for std::stoul below.
                    if (first != std::u32string::npos && buffer.size() - first > 5) {
                        return url_error(UrlFault::PortOutOfRange);
                    }
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        unsigned long port = std::stoul(to_utf8(buffer));
                        if (port > 65535) return url_error(UrlFault::PortOutOfRange);
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = std::uint16_t(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return url_error(UrlFault::BadPort);
                }
                break;
            case State::File:
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // The buffer is deliberately not cleared here: the Path state continues with
                    // "C:" in it and stores it as the first segment.
                    if (is_windows_drive_letter(buffer, false)) {
                        // A drive letter is the first path segment, not a host.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return host.failure();
                        url.host = *host == "localhost" ? "" : *host;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        // A dot segment at the end of the path leaves an empty segment, which
                        // keeps the final slash: "/a/b/.." becomes "/a/", while "/a/b/../c"
                        // becomes "/a/c".
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.path.emplace_back();
                    } else {
                        // Only the first segment of a file path can be a drive, and "C|" is stored
                        // as "C:". shorten_path relies on this when it looks for the ":" form
                        // alone.
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false)) {
                            buffer[1] = ':';
                        }
                        url.path.push_back(to_utf8(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    std::string enc;
                    // Encoding happens as characters arrive, so the buffer holds the segment in
                    // its final form and the dot tests above see escapes from the input unaltered.
                    append_encoded(enc, c, EncodeSet::Path);
                    buffer += to_code_points(enc);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    append_encoded(url.path[0], c, EncodeSet::C0Control);
                }
                break;
            case State::Query:
                if (c == kEof || c == '#') {
                    for (char32_t q : buffer) {
                        // The scheme picks the set: "a'b" is stored as "a%27b" for http, while a
                        // non-special scheme keeps the apostrophe.
                        append_encoded(*url.query, q, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    }
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::Fragment:
                if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
                break;
        }
        if (p >= size) break;  // the end was seen and not handed back
    }
    return url;
}

}  // namespace

// On success fault is left untouched, so callers must look at it only after a failure.
Result<Url> parse_url(std::string_view input, UrlFault* fault) {
    auto url = parse_url_text(input);
    if (!url && fault) {
        // Every error above is a url_error: its text names the fault.
        for (const auto& [f, fact] : kUrlFacts)
            if (url.error() == fact) *fault = f;
    }
    return url;
}

}  // namespace yat
