/*
 * Fetches one URL for the simulated web view, from the disk for file: and otherwise through an
 * HTTP client limited to loopback, and picks the title and linked resources out of HTML text.
 * Fetch failures come back in the FetchResult, with ok false and a message in error. The HTML
 * functions search plain strings and build no document tree. They find positions in a lowercased
 * copy and cut the values out of the original, which works because both have the same length.
 * Attribute values and the title pass through decode_entities before use. Nothing is remembered
 * from one call to the next.
 */
#include "platform/sim/sim_page_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>

#include "http/http_client.h"
#include "common/text.h"
#include "common/url.h"

namespace yat::platform::sim {
namespace {

WebErrorStatus status_for(http::FetchFault fault) {
    switch (fault) {
        case http::FetchFault::NotResolved: return WebErrorStatus::HostNameNotResolved;
        case http::FetchFault::NotConnected: return WebErrorStatus::CannotConnect;
        case http::FetchFault::TimedOut: return WebErrorStatus::Timeout;
        case http::FetchFault::ConnectionLost: return WebErrorStatus::ConnectionAborted;
        // Faults without a case of their own still give a valid status, so a new fault value needs
        // no change here unless the web view must tell it apart.
        default: return WebErrorStatus::Unknown;
    }
}

// file: URLs are read from the disk, as a browser does.
FetchResult read_file_url(const std::string& url) {
    FetchResult result;
    std::string path = url.substr(5);
    if (path.starts_with("//")) {
        // An authority follows the two slashes and ends at the next one. For "//localhost/a.html"
        // the host is "localhost" and the path becomes "/a.html"; for "///a.html" the host is
        // empty and the path is the same.
        auto slash = path.find('/', 2);
        std::string host = path.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && host != "localhost") {
            result.error = "URL using bad/illegal format or missing URL";
            return result;
        }
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // The query and fragment are cut before decoding, so an encoded %3F or %23 stays part of the
    // file name. With neither present, npos keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    std::error_code ec;
    const std::string local = percent_decode(path);
    std::ifstream in(local, std::ios::binary);
    // Opening a directory as a stream can succeed on some systems, so it is ruled out explicitly.
    // The error code overload keeps a failed check from throwing.
    if (!in || std::filesystem::is_directory(local, ec)) {
        result.error = "Couldn't read a file:// file";
        return result;
    }
    result.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // There is no HTTP status for a file, so status stays 0 and ok alone tells success.
    result.ok = true;
    return result;
}

// Works byte by byte and keeps the length, so an offset found in the result is valid in the
// original. The unsigned char cast is needed because tolower is undefined for negative values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Goes through the text once and does not rescan its output: "&amp;lt;" becomes "&lt;" and not
// "<". Names match in lower case only, and an ampersand that starts none of the listed entities is
// copied as it is.
std::string decode_entities(const std::string& s) {
    static const std::pair<const char*, const char*> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&') {
            for (auto [from, to] : named) {
                if (s.compare(i, std::strlen(from), from) == 0) {
                    out += to;
                    i += std::strlen(from);
                    done = true;
                    break;
                }
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// Value of attribute `name` inside one tag's text, or nothing.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    // Only the tag is lowercased for the search, so `name` must be given in lower case.
    std::string low = lower(tag);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        // White space before the name and an equals sign after it mark a whole attribute name. For
        // "src" in <img data-src=a src=b>, the first hit follows a hyphen and is skipped, and the
        // second gives "b".
        bool starts = pos > 0 && std::isspace(static_cast<unsigned char>(low[pos - 1]));
        size_t p = pos + name.size();
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (!starts || p >= low.size() || low[p] != '=') {
            pos += name.size();
            continue;
        }
        ++p;
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (p >= tag.size()) return std::nullopt;
        char quote = tag[p];
        if (quote == '"' || quote == '\'') {
            size_t end = tag.find(quote, p + 1);
            // A quoted value without its closing quote counts as no attribute.
            if (end == std::string::npos) return std::nullopt;
            return decode_entities(tag.substr(p + 1, end - p - 1));
        }
        // An unquoted value runs to the next white space or to the end of the tag.
        size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return decode_entities(tag.substr(p, end - p));
    }
    return std::nullopt;
}

}  // namespace

FetchResult fetch_url(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
    if (url.size() >= 5 && ascii_lower(std::string_view(url).substr(0, 5)) == "file:") return read_file_url(url);
    FetchResult result;
    // The headers are part of the client's configuration, so each call builds its own client.
    auto client = http::Client::create({.connect_timeout = std::chrono::milliseconds(5000),
                                        .timeout = std::chrono::milliseconds(30000),
                                        .follow_redirects = false,
                                        .loopback_only = true,
                                        .headers = headers});
    if (!client) {
        result.error = client.error();
        return result;
    }
    auto got = client->get_text(url, SIZE_MAX);
    if (got.ok()) {
        result.status = got.status;
        result.body = std::move(got.body);
        result.redirect_url = std::move(got.redirect_url);
        // A 302 is a success here, and redirect_url tells the caller where to go next. A 404 gives
        // ok false but keeps its body and status.
        result.ok = result.status < 400;
        if (!result.ok) {
            result.error_status = WebErrorStatus::ServerError;
            result.error = "HTTP " + std::to_string(result.status);
        }
    } else {
        result.error_status = status_for(got.fault);
        result.error = got.summary;
    }
    return result;
}

std::string html_title(const std::string& html) {
    std::string low = lower(html);
    size_t open = low.find("<title");
    if (open == std::string::npos) return "";
    // Skips to the end of the opening tag, so a title element with attributes works too. A missing
    // bracket or closing tag gives an empty title.
    size_t start = low.find('>', open);
    if (start == std::string::npos) return "";
    size_t end = low.find("</title", start);
    if (end == std::string::npos) return "";
    std::string raw = decode_entities(html.substr(start + 1, end - start - 1));
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // A run of white space is only noted here and written before the next visible
            // character. Leading runs are dropped because out is still empty, and trailing ones
            // because nothing follows: "  A \n B " becomes "A B". A decoded &nbsp; is not in the
            // list and survives.
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

std::string resolve_url(const std::string& base, const std::string& ref) {
    return http::resolve_url(base, ref).value_or("");
}

// Walks from each '<' to the next '>' and keeps document order and duplicates. An unfinished last
// tag ends the walk.
std::vector<Subresource> html_subresources(const std::string& html, const std::string& base) {
    std::vector<Subresource> out;
    std::string low = lower(html);
    size_t pos = 0;
    while ((pos = low.find('<', pos)) != std::string::npos) {
        size_t end = low.find('>', pos);
        if (end == std::string::npos) break;
        std::string tag = html.substr(pos, end - pos + 1);
        std::string ltag = low.substr(pos, end - pos + 1);
        std::optional<std::string> ref;
        std::string kind;
        if (ltag.rfind("<script", 0) == 0) {
            ref = attribute(tag, "src");
            kind = "script";
        } else if (ltag.rfind("<img", 0) == 0) {
            ref = attribute(tag, "src");
            kind = "image";
        } else if (ltag.rfind("<link", 0) == 0) {
            auto rel = attribute(tag, "rel");
            // rel may hold several words, so "alternate stylesheet" counts as well; other links,
            // such as icons, are left out.
            if (rel && lower(*rel).find("stylesheet") != std::string::npos) {
                ref = attribute(tag, "href");
                kind = "stylesheet";
            }
        }
        if (ref && !ref->empty()) {
            std::string abs = resolve_url(base, *ref);
            // A reference that cannot be resolved is dropped, so each listed URL is non-empty.
            if (!abs.empty()) out.push_back({abs, kind});
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace yat::platform::sim
