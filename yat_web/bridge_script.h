#pragma once
// The page bridge script that every document of a web window runs first,
// and the built-in page shown when a navigation fails.
#include <string>

namespace yat::web {

// Gives the page window.pywebview.api.webapi_msg and fires "pywebviewready".
const std::string& page_bridge_script();

// Self-contained error page; its button posts the retry message.
const std::string& error_page_html();

}  // namespace yat::web
