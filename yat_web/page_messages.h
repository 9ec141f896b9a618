#pragma once
// What a page posts: a task message for the task runner (answered as a
// yat-task event), or a WebMessage for the host, after the window commands
// "close_win", "make_skin", "change_type" and the error page's "__yat_retry".
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.h"
#include "yat_web/host_callback.h"
#include "yat_web/page_bridge.h"

namespace yat::web {

// One JSON object with the three string members (any order, others ignored,
// none twice) or an array of exactly three strings; white space around.
std::optional<WebMessage> read_web_message(const std::string& text);

// Task messages are taken only from a document of the window's own origin
// (the origin of the URL the program opened in it).
bool same_origin(const std::string& document_url, const std::string& window_url);

// The reply as compact JSON with keys in byte order at every depth; "{}"
// when it is not JSON.
std::string normalize_task_reply(const std::string& reply);
std::string yat_task_event_script(const std::string& reply);
// The data of a yat-task event script as compact JSON ("<unparsable>", a
// JSON string, for broken JSON), or nothing for another script.
std::optional<std::string> yat_task_event_data(std::string_view script);
// Lists the yat-task events each window received in the desktop's report of
// it (`yat_task_events`), for tests that drive the program from outside.
void report_task_events();

void on_web_message(const WindowBridge& bridge, platform::WebView& view, const platform::WebMessageReceived& args);
void handle_window_command(const AppHandle& app, const std::string& label, const std::string& msg_type);

}  // namespace yat::web
