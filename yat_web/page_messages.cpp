/*
 * Handles the text messages a page sends to the program. on_web_message first offers the text to
 * the task runner if it came from the window's own origin, and a reply goes back as a script that
 * raises a yat-task event. Other text is read as a three-field message: a retry reloads the stored
 * URL, and the rest go to the host callback and then to run_window_command. The report code works
 * the other way, recovering event data from scripts already executed.
 */
#include "yat_web/page_messages.h"

#include <mutex>

#include "common/json.h"
#include "common/json_writer.h"
#include "common/url.h"
#include "platform/window.h"
#include "platform/window_report.h"
#include "platform/dialogs.h"
#include "yat_web/task_messages.h"

namespace yat::web {

std::optional<WebMessage> read_web_message(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    const json::Value& v = *parsed;
    WebMessage out;
    if (v.kind == json::Kind::Array) {
        // The array form goes by position, so ["close_win","",""] equals an object with msg_type
        // "close_win" and two empty texts.
        if (v.items.size() != 3) return std::nullopt;
        for (const auto& item : v.items) {
            if (item.kind != json::Kind::String) return std::nullopt;
        }
        return WebMessage{v.items[0].text, v.items[1].text, v.items[2].text};
    }
    if (v.kind != json::Kind::Object) return std::nullopt;
    bool seen[3] = {false, false, false};
    std::string* fields[3] = {&out.msg_type, &out.message, &out.content};
    static const char* names[3] = {"msg_type", "message", "content"};
    for (const auto& m : v.members) {
        for (int i = 0; i < 3; ++i) {
            if (m.key != names[i]) continue;
            // A repeated field rejects the whole message instead of letting one value win. Keys
            // outside the three names are ignored.
            if (seen[i] || m.value.kind != json::Kind::String) return std::nullopt;
            seen[i] = true;
            *fields[i] = m.value.text;
        }
    }
    // A field may be empty but not missing, which is why seen is tracked apart from the texts.
    if (!seen[0] || !seen[1] || !seen[2]) return std::nullopt;
    return out;
}

// Only the origins count, so pages with different paths on one site match. A URL that does not
// parse matches nothing.
bool same_origin(const std::string& document_url, const std::string& window_url) {
    auto doc = parse_url(document_url);
    auto own = parse_url(window_url);
    if (!doc || !own) return false;
    std::string origin = own->origin();
    // Opaque origins ("null") never match, not even each other.
    return origin != "null" && doc->origin() == origin;
}

std::string normalize_task_reply(const std::string& reply) {
    // A reply that cannot be normalized becomes an empty object, so the event script still gets a
    // valid value.
    return json::sorted_compact(reply).value_or("{}");
}

namespace {
// task_event_value recognises scripts by these same two texts, so building and reading stay in
// step when they change. The reply goes between them as a JavaScript literal.
constexpr std::string_view kTaskEventHead = "window.dispatchEvent(new MessageEvent('yat-task', {data: ";
constexpr std::string_view kTaskEventTail = "}));";
}  // namespace

std::string yat_task_event_script(const std::string& reply) {
    return std::string(kTaskEventHead) + normalize_task_reply(reply) + std::string(kTaskEventTail);
}

namespace {

std::optional<json::Value> task_event_value(std::string_view script) {
    // The length test comes first so that the subtraction for the body below cannot wrap around.
    if (script.size() < kTaskEventHead.size() + kTaskEventTail.size() || !script.starts_with(kTaskEventHead) ||
        !script.ends_with(kTaskEventTail)) {
        return std::nullopt;
    }
    auto body = script.substr(kTaskEventHead.size(), script.size() - kTaskEventHead.size() - kTaskEventTail.size());
    auto data = json::parse(body);
    // nullopt means "not a task event". A script with the right frame but unreadable data is still
    // an event, so it gets a placeholder and keeps its place in the report.
    if (!data) return json::Value{.kind = json::Kind::String, .text = "<unparsable>"};
    return std::move(*data);
}

}  // namespace

std::optional<std::string> yat_task_event_data(std::string_view script) {
    auto data = task_event_value(script);
    if (!data) return std::nullopt;
    return json::Writer().value(*data).take();
}

void report_task_events() {
    static std::once_flag once;
    // Repeated calls register the report only once; a second registration would add another copy
    // of the same report.
    std::call_once(once, [] {
        platform::add_window_report([](const std::string&, std::string_view window) -> platform::ReportMembers {
            json::Writer events;
            events.begin_array();
            auto report = json::parse(window);
            // scripts points into report, which must therefore live until the loop ends. A report
            // that does not parse or has no such list yields an empty array.
            const json::Value* scripts = report ? report->find("executed_scripts") : nullptr;
            if (scripts && scripts->kind == json::Kind::Array) {
                for (const json::Value& script : scripts->items) {
                    if (script.kind != json::Kind::String) continue;
                    if (auto data = task_event_value(script.text)) events.value(*data);
                }
            }
            events.end_array();
            return {{"yat_task_events", events.take()}};
        });
    });
}

namespace {

std::optional<std::string> offer_to_task_runner(const WindowBridge& bridge, const std::string& source,
                                                const std::string& text) {
    // Read from the record for each message, so after navigate_window the new URL's origin is the
    // one that counts.
    auto window_url = current_navigation_url(bridge.navigation);
    // From a foreign document the text counts as declined by the task runner.
    if (!window_url || !same_origin(source, *window_url)) return std::nullopt;
    return handle_task_message(app_state(bridge.app), bridge.label, text);
}

// Posted commands carry copies of the app, label and type, since the bridge may be gone before
// they run.
void run_window_command(const WindowBridge& bridge, const std::string& msg_type) {
    if (bridge.app.on_loop_thread()) {
        handle_window_command(bridge.app, bridge.label, msg_type);
    } else {
        (void)bridge.app.post(
            [app = bridge.app, label = bridge.label, msg_type] { handle_window_command(app, label, msg_type); });
    }
}

}  // namespace

void on_web_message(const WindowBridge& bridge, platform::WebView& view, const platform::WebMessageReceived& args) {
    auto text = args.try_get_string();
    if (!text) return;
    // A reply means the task runner took the message, so it reaches neither the host callback nor
    // the window commands.
    if (auto reply = offer_to_task_runner(bridge, args.source, *text)) {
        (void)view.execute_script(yat_task_event_script(*reply));
        return;
    }
    auto message = read_web_message(*text);
    if (!message) return;
    if (message->msg_type == "close_win") {
        // Set before the callback and before run_window_command closes the window, so the flag is
        // already true by the time the window goes.
        bridge.close_notified->store(true);
        send_callback_now(bridge.callback_target, bridge.label, *message);
    } else if (message->msg_type == "__yat_retry") {
        std::string url;
        {
            auto state = bridge.navigation->lock();
            if (!state) return;
            // The lock moves into the call and is released there, so navigate below runs without
            // it. A retry stays internal: it returns before any host callback or window command.
            url = reset_navigation_for_retry(std::move(*state));
        }
        (void)view.navigate(url);
        return;
    } else {
        send_callback_async(bridge.callback_target, bridge.label, *message);
    }
    run_window_command(bridge, message->msg_type);
}

void handle_window_command(const AppHandle& app, const std::string& label, const std::string& msg_type) {
    // A posted command may arrive after its window has gone, so a failed lookup simply ends it.
    // Types without a branch below change nothing here; on_web_message has already passed them to
    // the host.
    auto window = platform::window_shell(app).find_window(label);
    if (!window) return;
    if (msg_type == "make_skin") {
        (void)window->maximize();
    } else if (msg_type == "change_type") {
        (void)window->unmaximize();
    } else if (msg_type == "close_win") {
        (void)window->close();
    }
}

}  // namespace yat::web
