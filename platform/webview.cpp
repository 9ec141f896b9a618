#include "platform/webview.h"

namespace yat::platform {

void ResourceRequest::set_header(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers) {
        if (n == name) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

Result<std::string> WebMessageReceived::try_get_string() const {
    if (!text) return make_error("the posted message is not a string");
    return *text;
}

}  // namespace yat::platform
