#include "platform/sim/sim_page_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace yat::platform::sim {
namespace {

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

bool is_loopback(const curl_sockaddr* addr) {
    if (addr->family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &addr->addr, sizeof in);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &addr->addr, sizeof in6);
        return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
    }
    return false;
}

// The simulated desktop never leaves the machine.
curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* addr) {
    if (!is_loopback(addr)) return CURL_SOCKET_BAD;
    return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

WebErrorStatus status_for(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return WebErrorStatus::HostNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return WebErrorStatus::CannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return WebErrorStatus::Timeout;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return WebErrorStatus::ConnectionAborted;
        default:
            return WebErrorStatus::Unknown;
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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
    std::string low = lower(tag);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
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
            if (end == std::string::npos) return std::nullopt;
            return decode_entities(tag.substr(p + 1, end - p - 1));
        }
        size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return decode_entities(tag.substr(p, end - p));
    }
    return std::nullopt;
}

}  // namespace

FetchResult fetch_url(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.ok = result.status < 400;
        if (!result.ok) {
            result.error_status = WebErrorStatus::ServerError;
            result.error = "HTTP " + std::to_string(result.status);
        }
    } else {
        result.error_status = status_for(code);
        result.error = curl_easy_strerror(code);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

std::string html_title(const std::string& html) {
    std::string low = lower(html);
    size_t open = low.find("<title");
    if (open == std::string::npos) return "";
    size_t start = low.find('>', open);
    if (start == std::string::npos) return "";
    size_t end = low.find("</title", start);
    if (end == std::string::npos) return "";
    std::string raw = decode_entities(html.substr(start + 1, end - start - 1));
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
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
    CURLU* u = curl_url();
    std::string out;
    if ((base.empty() || curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
        curl_url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(u);
    return out;
}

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
            if (rel && lower(*rel).find("stylesheet") != std::string::npos) {
                ref = attribute(tag, "href");
                kind = "stylesheet";
            }
        }
        if (ref && !ref->empty()) {
            std::string abs = resolve_url(base, *ref);
            if (!abs.empty()) out.push_back({abs, kind});
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace yat::platform::sim
