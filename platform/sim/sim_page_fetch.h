#pragma once
// Loopback-only fetching and light HTML reading for the simulated web view.
#include <string>
#include <utility>
#include <vector>

#include "platform/webview.h"

namespace yat::platform::sim {

struct FetchResult {
    bool ok = false;  // transport worked and the status is below 400
    long status = 0;
    std::string body;
    WebErrorStatus error_status = WebErrorStatus::Unknown;
    std::string error;
    std::string redirect_url;  // where a redirect points (as sent); never followed here
};

// GET with the given headers. Only loopback addresses are ever contacted;
// other hosts fail as not resolved. Schemes: http, https, file. A redirect
// is returned, not followed: the web view takes each hop through its hook.
FetchResult fetch_url(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers);

// The document title as a browser reports it: the first <title> element's
// text, entities decoded, ASCII white space stripped and collapsed.
std::string html_title(const std::string& html);

struct Subresource {
    std::string url;   // absolute
    std::string kind;  // "script", "stylesheet", "image"
};

// Scripts, style sheets and images that the document links, resolved against `base`.
std::vector<Subresource> html_subresources(const std::string& html, const std::string& base);

// `ref` resolved against `base` (none: `ref` must be absolute); empty when it cannot be resolved.
std::string resolve_url(const std::string& base, const std::string& ref);

}  // namespace yat::platform::sim
