/*
 * Holds the default behaviour of a web view and the helpers on its event data. A view that does
 * not override capture_preview or set_muted answers with an error, while put_bounds and close
 * simply do nothing.
 */
#include "platform/webview.h"

namespace yat::platform {

namespace {
// Header names compare without regard to ASCII case, as on the wire.
bool same_header_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z change, as 'A' (65) + 32 = 'a' (97); other bytes must match exactly,
        // whatever the locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
}  // namespace

void ResourceRequest::set_header(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers) {
        // The first match gets the new value but keeps its place and its spelling of the name.
        if (same_header_name(n, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

Status WebView::capture_preview(CaptureDone) { return make_error("the web view renders no page to capture"); }
void WebView::put_bounds(std::int64_t, std::int64_t, double) {}
void WebView::close() {}

Result<std::string> WebMessageReceived::try_get_string() const {
    if (!text) return make_error("the posted message is not a string");
    return *text;
}

Status WebView::set_muted(bool) { return make_error("this web view has no mute switch", ErrorKind::Unsupported); }

}  // namespace yat::platform
