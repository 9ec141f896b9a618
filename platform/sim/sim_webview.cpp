/*
 * Simulates a browser engine's navigations, requests and events. navigate and navigate_to_string
 * both lead to start, which gives the navigation a new id and runs it on a detached worker thread.
 * The worker fetches the document, has the loop thread create it, fetches its subresources and
 * posts finish. A newer navigation makes the older id stale, and the worker checks its id on the
 * loop thread before going on, so a stale one stops quietly. Workers and loop thread share
 * current_ and in_flight_ under nav_mutex_.
 */
#include "platform/sim/sim_webview.h"

#include <thread>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_page_fetch.h"

namespace yat::platform::sim {
namespace {

constexpr size_t kKeep = 200;  // entries kept per list
constexpr int kMaxRedirects = 20;

// Drops the oldest entry to make room: adding to a list of 200 erases the first, so the list stays
// at 200.
template <class T>
void push_bounded(std::vector<T>& list, T item) {
    if (list.size() >= kKeep) list.erase(list.begin());
    list.push_back(std::move(item));
}

const char* outcome_text(bool success, WebErrorStatus status) {
    if (success) return "success";
    return status == WebErrorStatus::OperationCanceled ? "cancelled" : "failed";
}

}  // namespace

SimWebView::SimWebView(std::weak_ptr<SimDesktop> desktop, std::string label)
    : desktop_(std::move(desktop)), label_(std::move(label)) {}

// Gate for the public operations: a closed view or a vanished desktop fails first, then any
// failure the desktop holds for this operation and label.
Status SimWebView::check(const char* operation) {
    auto desk = desktop_.lock();
    if (!desk || closed_) return make_error("the web view is closed");
    if (auto failure = desk->failure(operation, label_)) return make_error(*failure);
    return ok_status();
}

Status SimWebView::add_resource_requested(ResourceHandler handler) {
    if (auto st = check("add_resource_requested"); !st) return st;
    resource_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status SimWebView::add_web_message_received(MessageHandler handler) {
    if (auto st = check("add_web_message_received"); !st) return st;
    message_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status SimWebView::add_document_title_changed(TitleHandler handler) {
    if (auto st = check("add_document_title_changed"); !st) return st;
    title_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status SimWebView::add_navigation_completed(CompletedHandler handler) {
    if (auto st = check("add_navigation_completed"); !st) return st;
    completed_handlers_.push_back(std::move(handler));
    return ok_status();
}

Status SimWebView::navigate(const std::string& url) {
    if (auto st = check("navigate"); !st) return st;
    // The address must resolve without a base; an empty result means it is invalid. about:blank is
    // let through because it is not fetched.
    if (url != "about:blank" && resolve_url("", url).empty()) return make_error("invalid URL: " + url);
    start(url, std::nullopt);
    return ok_status();
}

Status SimWebView::navigate_to_string(const std::string& html) {
    if (auto st = check("navigate_to_string"); !st) return st;
    start("about:blank", html);
    return ok_status();
}

Status SimWebView::execute_script(const std::string& script, ScriptDone done) {
    if (auto st = check("execute_script"); !st) return st;
    auto desk = desktop_.lock();
    if (!desk) return make_error("the web view is closed");
    desk->with_state(label_, [&](SimWindowState& s) { push_bounded(s.executed_scripts, script); });
    // The simulated page runs no script: it completes with no value.
    if (done) desk->hooks().post([done] { done(std::string("null")); });
    return ok_status();
}

Result<std::string> SimWebView::document_title() {
    if (auto st = check("document_title"); !st) return make_error(st.error());
    std::string title;
    if (auto desk = desktop_.lock()) {
        desk->with_state(label_, [&](SimWindowState& s) { title = s.document_title; });
    }
    return title;
}

Status SimWebView::set_muted(bool muted) {
    // Two separate failures: a missing mute switch is reported as Unsupported, whereas a failing
    // set_muted keeps its ordinary error.
    if (auto st = check("mute_switch"); !st) return make_error(st.error(), ErrorKind::Unsupported);
    if (auto st = check("set_muted"); !st) return st;
    if (auto desk = desktop_.lock()) {
        desk->with_state(label_, [&](SimWindowState& s) { s.muted = muted; });
    }
    return ok_status();
}

void SimWebView::start(const std::string& url, std::optional<std::string> html) {
    auto desk = desktop_.lock();
    if (!desk) return;
    std::uint64_t id;
    std::optional<std::uint64_t> cancelled;
    {
        std::lock_guard lock(nav_mutex_);
        // Only a navigation that has not finished is cancelled; a finished one has already raised
        // its completed event.
        if (in_flight_) cancelled = current_;
        id = ++current_;
        in_flight_ = true;
    }
    auto self = shared_from_this();
    if (cancelled) {
        // The replaced navigation completes as cancelled, before anything of the new one.
        desk->hooks().post([self, id = *cancelled] {
            if (self->closed_) return;
            NavigationCompleted done{false, WebErrorStatus::OperationCanceled};
            // Handlers are called from a copy, here and in the other events, so a handler may
            // register another without upsetting the loop.
            auto handlers = self->completed_handlers_;
            for (auto& h : handlers) h(done);
        });
    }
    // The record of the replaced navigation says so at once.
    desk->with_state(label_, [&](SimWindowState& s) {
        // Clearing older pending records before adding the new one leaves at most one pending,
        // which finish relies on to find its record.
        for (auto& n : s.navigations) {
            if (n.outcome == "pending") n.outcome = "cancelled";
        }
        push_bounded(s.navigations, SimNavigationRecord{html ? "about:string" : url, "pending", ""});
    });
    // Raised here rather than in the thread, so the count already includes a worker that has not
    // begun to run. The captured pointers keep the view and the desktop alive for the detached
    // thread.
    ++desk->busy_workers();
    std::thread([self, desk, id, url, html = std::move(html)] {
        self->run(id, url, html);
        --desk->busy_workers();
    }).detach();
}

bool SimWebView::is_current(std::uint64_t id) {
    std::lock_guard lock(nav_mutex_);
    return !closed_ && current_ == id;
}

// Follows redirects by sending each hop through request_once, so the resource handlers see every
// address on the way.
std::optional<SimWebView::Fetched> SimWebView::request(std::uint64_t id, const std::string& url,
                                                      const std::string& kind) {
    std::string hop = url;
    for (int redirects = 0;; ++redirects) {
        auto fetched = request_once(id, hop, kind);
        if (!fetched) return std::nullopt;
        fetched->url = hop;
        if (fetched->result.redirect_url.empty() || !fetched->result.ok) return fetched;
        std::string next = resolve_url(hop, fetched->result.redirect_url);
        // Twenty redirects are followed; the answer to the 21st request fails if it redirects
        // again. An address that cannot be resolved against the current hop fails the same way.
        if (next.empty() || redirects == kMaxRedirects) {
            fetched->result.ok = false;
            fetched->result.error_status = WebErrorStatus::ConnectionAborted;
            fetched->result.error = next.empty() ? "invalid redirect" : "too many redirects";
            return fetched;
        }
        hop = std::move(next);
    }
}

std::optional<SimWebView::Fetched> SimWebView::request_once(std::uint64_t id, const std::string& url,
                                                           const std::string& kind) {
    auto desk = desktop_.lock();
    if (!desk) return std::nullopt;
    ResourceRequest req{url, kind, {}};
    bool current = false;
    // The worker waits here while the loop thread runs the handlers, which is why locals can be
    // captured by reference. The fetch afterwards uses the headers as the handlers left them.
    auto st = desk->run_on_loop([&] {
        // Id 0 marks a request made by the page itself, which belongs to no navigation and is
        // stopped only by closing. Real ids start at 1.
        if (closed_ || (id != 0 && !is_current(id))) return;
        current = true;
        auto handlers = resource_handlers_;
        for (auto& h : handlers) h(req);
    });
    if (!st || !current) return std::nullopt;
    Fetched out;
    out.result = fetch_url(url, req.headers);
    out.record = SimRequestRecord{url, kind, req.headers, out.result.status, out.result.ok};
    desk->with_state(label_, [&](SimWindowState& s) { push_bounded(s.requests, out.record); });
    return out;
}

void SimWebView::run(std::uint64_t id, std::string url, std::optional<std::string> html) {
    auto desk = desktop_.lock();
    if (!desk) return;
    std::string document = html.value_or("");
    std::string address = url;
    if (!html && url != "about:blank") {
        auto fetched = request(id, url, "document");
        // A stale navigation ends without an event of its own, as start has already posted the
        // cancelled one.
        if (!fetched) return;
        if (!fetched->result.ok) {
            desk->hooks().post([self = shared_from_this(), id, status = fetched->result.error_status,
                                error = fetched->result.error] {
                // Checked again because another navigation may start between the post and this
                // task.
                if (self->is_current(id)) self->finish(id, false, status, error);
            });
            return;
        }
        document = std::move(fetched->result.body);
        address = fetched->url;
    }
    bool current = false;
    // The document is created before its subresources are requested, so title handlers have run by
    // the time the first one is fetched.
    desk->run_on_loop([&] {
        if (!is_current(id)) return;
        current = true;
        create_document(address, document);
    });
    if (!current) return;
    if (!html) {
        for (const auto& sub : html_subresources(document, address)) {
            // Only a stale or closed view stops here. A subresource that fails to load is
            // recorded, and the navigation still succeeds.
            if (!request(id, sub.url, sub.kind)) return;
        }
    }
    desk->hooks().post([self = shared_from_this(), id] {
        if (self->is_current(id)) self->finish(id, true, WebErrorStatus::Unknown, "");
    });
}

void SimWebView::create_document(const std::string& url, const std::string& html) {
    auto desk = desktop_.lock();
    if (!desk) return;
    std::string title = html_title(html);
    desk->with_state(label_, [&](SimWindowState& s) {
        s.document_url = url;
        s.document_html = html;
        s.document_title = title;
        ++s.documents_created;
        for (const auto& script : s.settings.initialization_scripts) push_bounded(s.injected_scripts, script);
    });
    // Called after the state is written, so a handler that asks for document_title gets the new
    // title. The event is raised for each new document, even if the title is the same as before.
    auto handlers = title_handlers_;
    for (auto& h : handlers) h(title);
}

void SimWebView::finish(std::uint64_t id, bool success, WebErrorStatus status, const std::string& error) {
    {
        std::lock_guard lock(nav_mutex_);
        // Cleared before the completed handlers run, so a handler can navigate again without this
        // navigation being reported as cancelled too.
        if (current_ == id) in_flight_ = false;
    }
    if (auto desk = desktop_.lock()) {
        desk->with_state(label_, [&](SimWindowState& s) {
            // Searches from the newest record and settles only the first pending one.
            for (auto it = s.navigations.rbegin(); it != s.navigations.rend(); ++it) {
                if (it->outcome == "pending") {
                    it->outcome = outcome_text(success, status);
                    it->error = success ? "" : error;
                    break;
                }
            }
        });
    }
    NavigationCompleted done{success, status};
    auto handlers = completed_handlers_;
    for (auto& h : handlers) h(done);
}

void SimWebView::deliver_message(const WebMessageReceived& message) {
    if (closed_) return;
    auto handlers = message_handlers_;
    for (auto& h : handlers) h(message);
}

void SimWebView::page_title_changed(const std::string& title) {
    if (closed_) return;
    if (auto desk = desktop_.lock()) {
        desk->with_state(label_, [&](SimWindowState& s) { s.document_title = title; });
    }
    auto handlers = title_handlers_;
    for (auto& h : handlers) h(title);
}

// An error means the handlers could not be run for the request. A fetch that fails still returns a
// record, with its status and ok flag.
Result<SimRequestRecord> SimWebView::page_request(const std::string& url, const std::string& kind) {
    auto fetched = request(0, url, kind);
    if (!fetched) return make_error("the web view is closed");
    return fetched->record;
}

}  // namespace yat::platform::sim
