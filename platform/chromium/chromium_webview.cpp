/*
 * Drives one page of the shared browser as a web view, with DevTools commands going out and
 * session events coming in. create opens a page, attaches a session and sends the set-up steps,
 * and the view is handed over with the last answer. After that on_event passes requests through
 * the resource handlers, binding calls to the title and message handlers, and load events to the
 * navigation in current_. One navigation is current at a time, and complete is the single place
 * where it ends. Everything runs on the browser's event loop.
 */
#include "platform/chromium/chromium_webview.h"

#include <algorithm>
#include <cmath>

#include "common/json_writer.h"
#include "common/text.h"
#include "common/url.h"

namespace yat::platform::chromium {
namespace {

// Page messages and title changes reach the program through two bindings.
// The messaging object a page expects is made in every document before the
// page's own scripts; the title is reported whenever the document's changes.
constexpr const char* kPageShim = R"JS((function () {
  var post = window.__yat_post, title = window.__yat_title;
  if (!window.chrome) window.chrome = {};
  window.chrome.webview = {
    postMessage: function (value) {
      var text = JSON.stringify(value);
      (post || window.__yat_post)(text === undefined ? 'null' : text);
    }
  };
  var last;
  function report() {
    var now = document.title;
    if (now !== last) { last = now; (title || window.__yat_title)(now); }
  }
  new MutationObserver(report).observe(document, {subtree: true, childList: true, characterData: true});
  document.addEventListener('DOMContentLoaded', report);
  function hush(e) { if (window.__yat_muted && e.target && 'muted' in e.target) e.target.muted = true; }
  document.addEventListener('play', hush, true);
  document.addEventListener('loadedmetadata', hush, true);
})();
)JS";

// Bounds both loads_seen_ and document_status_, so a page that navigates for days does not make
// them grow.
constexpr int kKeepLoads = 16;

// The flag for media that start later, and the page's media now.
std::string mute_now(bool muted) {
    // The listeners in the page shim read the flag but can only mute. Unmuting therefore has to
    // set every media element directly, as this script does.
    const char* value = muted ? "true" : "false";
    return std::string("window.__yat_muted = ") + value +
           "; document.querySelectorAll('audio,video').forEach(function (e) { e.muted = " + value + "; });";
}

std::string object(const std::function<void(json::Writer&)>& members) {
    json::Writer w;
    w.begin_object();
    members(w);
    w.end_object();
    return w.take();
}

// The pointer leads into v and is good only as long as v is. A member of another kind counts as
// missing.
const std::string* text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->kind == json::Kind::String ? &m->text : nullptr;
}

std::string text_or_empty(const json::Value& v, std::string_view key) {
    const std::string* t = text_of(v, key);
    return t ? *t : std::string();
}

std::optional<std::int64_t> integer_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    if (!m || m->kind != json::Kind::Number) return std::nullopt;
    try {
        // Reading stops at the first character that is not a digit, so "200.0" gives 200. A number
        // too large for 64 bits throws and counts as missing.
        return std::stoll(m->text);
    } catch (...) {
        return std::nullopt;
    }
}

// The engine's resource type as the hook's request kind.
std::string request_kind(const std::string& type) {
    // "XHR" and "Fetch" both become "fetch"; the rest is only lowered, so "Document" becomes the
    // "document" that on_request_paused compares with.
    if (type == "XHR") return "fetch";
    return ascii_lower(type);
}

std::string metrics_params(const ViewSettings& s) {
    double scale = s.scale_factor > 0 ? s.scale_factor : 1.0;
    // The page is laid out in CSS pixels and rendered at the window's scale.
    auto css = [scale](std::int64_t px) {
        // 1500 pixels at scale 1.5 give 1000 CSS pixels. The lower bound turns a zero size, or one
        // rounded down to zero, into 1.
        return std::clamp<std::int64_t>(std::llround(static_cast<double>(px) / scale), 1, 16384);
    };
    return object([&](json::Writer& w) {
        w.member("width", css(s.width)).member("height", css(s.height)).member("deviceScaleFactor", scale);
        w.member("mobile", false);
    });
}

}  // namespace

WebErrorStatus web_error_status(const std::string& error_text) {
    static const std::pair<const char*, WebErrorStatus> table[] = {
        {"net::ERR_ABORTED", WebErrorStatus::OperationCanceled},
        {"net::ERR_CONNECTION_REFUSED", WebErrorStatus::CannotConnect},
        {"net::ERR_ADDRESS_UNREACHABLE", WebErrorStatus::CannotConnect},
        {"net::ERR_CONNECTION_FAILED", WebErrorStatus::CannotConnect},
        {"net::ERR_UNSAFE_PORT", WebErrorStatus::CannotConnect},
        {"net::ERR_NAME_NOT_RESOLVED", WebErrorStatus::HostNameNotResolved},
        {"net::ERR_NAME_RESOLUTION_FAILED", WebErrorStatus::HostNameNotResolved},
        {"net::ERR_TIMED_OUT", WebErrorStatus::Timeout},
        {"net::ERR_CONNECTION_TIMED_OUT", WebErrorStatus::Timeout},
        {"net::ERR_CONNECTION_RESET", WebErrorStatus::ConnectionAborted},
        {"net::ERR_CONNECTION_ABORTED", WebErrorStatus::ConnectionAborted},
        {"net::ERR_CONNECTION_CLOSED", WebErrorStatus::ConnectionAborted},
        {"net::ERR_EMPTY_RESPONSE", WebErrorStatus::ConnectionAborted},
    };
    // The whole text must match; an error that is not in the table is reported as Unknown.
    for (const auto& [text, status] : table) {
        if (error_text == text) return status;
    }
    return WebErrorStatus::Unknown;
}

ChromiumWebView::ChromiumWebView(std::shared_ptr<Browser> browser, ViewSettings settings, ViewReporter report)
    : browser_(std::move(browser)), settings_(std::move(settings)), report_(std::move(report)) {}

ChromiumWebView::~ChromiumWebView() {
    if (browser_ && !session_.empty()) browser_->forget_session(session_);
}

void ChromiumWebView::create(std::shared_ptr<Browser> browser, ViewSettings settings, ViewReporter report,
                             Created done) {
    auto view = std::shared_ptr<ChromiumWebView>(new ChromiumWebView(std::move(browser), std::move(settings),
                                                                     std::move(report)));
    // prepare calls shared_from_this, which works only once a shared_ptr owns the view, so the
    // constructor cannot do this.
    view->prepare(std::move(done));
}

void ChromiumWebView::prepare(Created done) {
    // The replies below hold the view strongly: until done receives it, nothing else keeps it
    // alive.
    auto self = shared_from_this();
    auto fail = [done](const std::string& what, const std::string& error) {
        done(make_error("the browser engine could not " + what + ": " + error));
    };
    std::string params = object([](json::Writer& w) { w.member("url", "about:blank").member("newWindow", true); });
    browser_->call("Target.createTarget", params, "", [self, done, fail](const Result<json::Value>& made) {
        if (!made) return fail("open a page", made.error());
        // The target's id also serves as the id of the page's top frame: events are told apart
        // from those of inner frames by comparing their frameId with it.
        self->target_ = text_or_empty(*made, "targetId");
        // A flat session's messages travel on the browser's own pipe marked with a sessionId,
        // which is what Browser::dispatch sorts them by.
        std::string attach = object([&](json::Writer& w) { w.member("targetId", self->target_).member("flatten", true); });
        self->browser_->call("Target.attachToTarget", attach, "", [self, done, fail](const Result<json::Value>& at) {
            if (!at) return fail("attach to its page", at.error());
            self->session_ = text_or_empty(*at, "sessionId");
            std::weak_ptr<ChromiumWebView> weak = self;
            // Registered before the first step is sent, because events of a session without a
            // handler are dropped. It holds the view weakly, or the browser would keep every view
            // alive.
            self->browser_->on_session_events(self->session_, [weak](const std::string& m, const json::Value& p) {
                if (auto view = weak.lock()) view->on_event(m, p);
            });
            self->browser_->on_ended([weak] {
                if (auto view = weak.lock()) view->engine_failed("the browser engine has ended");
            });
            // The steps are sent at once and answered in order: the last
            // answer says the page is ready, the first failure says why not.
            std::vector<std::pair<std::string, std::string>> steps{
                {"Inspector.enable", "{}"},  // crashes of the page's renderer
                {"Page.enable", "{}"},
                {"Page.setLifecycleEventsEnabled", R"({"enabled":true})"},
                {"Runtime.enable", "{}"},
                {"Network.enable", "{}"},
                {"Fetch.enable", R"({"patterns":[{"urlPattern":"*","requestStage":"Request"}]})"},
                {"Runtime.addBinding", R"({"name":"__yat_post"})"},
                {"Runtime.addBinding", R"({"name":"__yat_title"})"},
                {"Page.addScriptToEvaluateOnNewDocument",
                 object([](json::Writer& w) { w.member("source", kPageShim); })},
            };
            for (const auto& script : self->settings_.initialization_scripts) {
                steps.emplace_back("Page.addScriptToEvaluateOnNewDocument",
                                   object([&](json::Writer& w) { w.member("source", script); }));
            }
            steps.emplace_back("Emulation.setDeviceMetricsOverride", metrics_params(self->settings_));
            // One slot shared by all the replies; the first error fills it and later ones leave it
            // alone. If the browser dies midway, its waiting replies are failed in order of id, so
            // the last step still finds the earlier error.
            auto failed = std::make_shared<std::optional<std::string>>();
            for (size_t i = 0; i < steps.size(); ++i) {
                bool last = i + 1 == steps.size();
                std::string method = steps[i].first;
                self->call(method, steps[i].second,
                           [self, done, failed, last, method](const Result<json::Value>& r) {
                               if (!r && !*failed) *failed = method + ": " + r.error();
                               if (!last) return;
                               if (*failed) {
                                   // Closed before the failure is told, so the half-prepared page
                                   // does not stay open in the browser.
                                   self->close();
                                   done(make_error("the browser engine could not prepare its page: " + **failed));
                               } else {
                                   done(std::shared_ptr<WebView>(self));
                               }
                           });
            }
        });
    });
}

void ChromiumWebView::call(const std::string& method, const std::string& params, Browser::Reply reply) {
    browser_->call(method, params, session_, std::move(reply));
}

// Only a closed view refuses work. One whose engine has died still accepts a navigation, which
// then fails through the completed handlers.
Status ChromiumWebView::usable() const {
    if (closed_) return make_error("the web view is closed");
    return ok_status();
}

Status ChromiumWebView::add_resource_requested(ResourceHandler handler) {
    if (auto st = usable(); !st) return st;
    resource_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status ChromiumWebView::add_web_message_received(MessageHandler handler) {
    if (auto st = usable(); !st) return st;
    message_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status ChromiumWebView::add_document_title_changed(TitleHandler handler) {
    if (auto st = usable(); !st) return st;
    title_handlers_.push_back(std::move(handler));
    return ok_status();
}
Status ChromiumWebView::add_navigation_completed(CompletedHandler handler) {
    if (auto st = usable(); !st) return st;
    completed_handlers_.push_back(std::move(handler));
    return ok_status();
}

Status ChromiumWebView::navigate(const std::string& url) {
    if (auto st = usable(); !st) return st;
    // A bad address is refused before anything is cancelled, so the navigation under way goes on.
    if (url != "about:blank" && !parse_url(url)) return make_error("invalid URL: " + url);
    start_navigation(url, url);
    return ok_status();
}

Status ChromiumWebView::navigate_to_string(const std::string& html) {
    if (auto st = usable(); !st) return st;
    // A document of its own with an opaque origin, created like any other
    // (scripts before the page's), and no request for the hook to see.
    start_navigation("data:text/html;charset=utf-8;base64," + base64_encode(html), "about:string");
    return ok_status();
}

void ChromiumWebView::start_navigation(const std::string& url, const std::string& shown_url) {
    // The same address asked for again before its request went out: a
    // second ask would abort the first, and the page that then arrives would
    // belong to neither. The first ask stands for this navigation (its
    // request still passes the hook after this one's start).
    std::shared_ptr<std::uint64_t> in_flight;
    // All of this must hold for the earlier ask to be reused: it came from the program, for the
    // same address, and neither its reply nor its request has been seen. It is checked before
    // cancel_current, which marks that navigation done.
    if (current_ && !current_->done && current_->program && current_->loader_id.empty() && current_->url == url &&
        !current_->request_seen && !dead_) {
        in_flight = current_->reply_for;
    }
    // The old navigation is reported as cancelled before the new one is reported as started.
    cancel_current();
    Navigation nav;
    nav.seq = ++last_seq_;
    nav.program = true;
    nav.url = url;
    // The cell is shared with the callback of the command already sent. If navigation 3 is asked
    // for again as 4, the cell changes from 3 to 4, and the single reply then settles navigation
    // 4.
    nav.reply_for = in_flight ? in_flight : std::make_shared<std::uint64_t>(0);
    *nav.reply_for = nav.seq;
    current_ = nav;
    if (report_) report_({ViewReport::Kind::NavigationStarted, shown_url, "", "", ""});
    if (in_flight) return;
    if (dead_) {
        // A crashed engine fails the navigation through the usual path.
        std::weak_ptr<ChromiumWebView> weak = shared_from_this();
        std::uint64_t seq = nav.seq;
        // A command to the browser itself, used only for its answer: success or error, it arrives
        // after navigate has returned. The sequence number keeps it from ending a navigation
        // started since.
        browser_->call("Browser.getVersion", "{}", "", [weak, seq](const Result<json::Value>&) {
            auto self = weak.lock();
            if (self && self->current_ && self->current_->seq == seq) {
                self->complete(false, WebErrorStatus::Unknown, "the browser engine has ended");
            }
        });
        return;
    }
    std::weak_ptr<ChromiumWebView> weak = shared_from_this();
    call("Page.navigate", object([&](json::Writer& w) { w.member("url", url); }),
         [weak, reply_for = nav.reply_for](const Result<json::Value>& r) {
             auto self = weak.lock();
             // A reply that comes after its navigation was replaced or finished is ignored.
             if (!self || !self->current_ || self->current_->seq != *reply_for || self->current_->done) return;
             if (!r) {
                 self->complete(false, WebErrorStatus::Unknown, r.error());
                 return;
             }
             // The command can succeed while the navigation fails; the network error then comes in
             // this member of the result.
             if (const std::string* error = text_of(*r, "errorText"); error && !error->empty()) {
                 self->complete(false, web_error_status(*error), *error);
                 return;
             }
             std::string loader = text_or_empty(*r, "loaderId");
             if (loader.empty()) {
                 self->complete(true, WebErrorStatus::Unknown, "");  // within the same document
             } else {
                 self->bind_loader(loader);
             }
         });
}

void ChromiumWebView::cancel_current() {
    if (current_ && !current_->done) complete(false, WebErrorStatus::OperationCanceled, "");
}

void ChromiumWebView::bind_loader(const std::string& loader_id) {
    if (!current_ || current_->done) return;
    current_->loader_id = loader_id;
    // The load event can arrive before the reply that names its loader. loaded has kept such ids,
    // and the navigation is finished here instead.
    if (std::find(loads_seen_.begin(), loads_seen_.end(), loader_id) != loads_seen_.end()) loaded(loader_id);
}

void ChromiumWebView::loaded(const std::string& loader_id) {
    // This load belongs to no navigation known yet; its id is kept for bind_loader, the oldest
    // going first once there are more than 16.
    if (!current_ || current_->done || current_->loader_id != loader_id) {
        loads_seen_.push_back(loader_id);
        if (loads_seen_.size() > kKeepLoads) loads_seen_.erase(loads_seen_.begin());
        return;
    }
    int status = 0;
    if (auto it = document_status_.find(loader_id); it != document_status_.end()) status = it->second;
    // A page that arrived with status 404 has loaded, but is reported as failed with "HTTP 404".
    // Without a recorded status, as for a data: address, 0 stands and the load succeeds.
    if (status >= 400) {
        complete(false, WebErrorStatus::ServerError, "HTTP " + std::to_string(status));
    } else {
        complete(true, WebErrorStatus::Unknown, "");
    }
}

void ChromiumWebView::complete(bool success, WebErrorStatus status, const std::string& error) {
    if (!current_ || current_->done) return;
    // Set before anyone is told: a handler may start the next navigation, whose cancel_current
    // must find this one finished.
    current_->done = true;
    if (report_) {
        const char* outcome = success ? "success" : status == WebErrorStatus::OperationCanceled ? "cancelled" : "failed";
        report_({ViewReport::Kind::NavigationFinished, "", outcome, error, ""});
    }
    NavigationCompleted done{success, success ? WebErrorStatus::Unknown : status};
    // The handlers run from a copy, since one may add another, and keep holds the view in case a
    // handler lets go of its last owner.
    auto handlers = completed_handlers_;
    auto keep = shared_from_this();
    for (auto& h : handlers) h(done);
}

void ChromiumWebView::engine_failed(const std::string& error) {
    if (dead_) return;
    // A crash may be followed by a detach and by the end of the browser; only the first is acted
    // on. Handlers that navigate again from complete already find the view dead.
    dead_ = true;
    if (current_ && !current_->done) complete(false, WebErrorStatus::Unknown, error);
}

void ChromiumWebView::on_event(const std::string& method, const json::Value& p) {
    if (closed_) return;
    if (method == "Fetch.requestPaused") {
        on_request_paused(p);
    } else if (method == "Runtime.bindingCalled") {
        on_binding(p);
    } else if (method == "Page.lifecycleEvent") {
        // Loads of inner frames do not finish the navigation, only that of the top frame.
        if (text_or_empty(p, "name") == "load" && text_or_empty(p, "frameId") == target_) {
            loaded(text_or_empty(p, "loaderId"));
        }
    } else if (method == "Network.requestWillBeSent") {
        if (text_or_empty(p, "type") != "Document" || text_or_empty(p, "frameId") != target_) return;
        std::string loader = text_or_empty(p, "loaderId");
        // A request under the loader already bound, as after a redirect, belongs to the current
        // navigation and starts no new one.
        if (loader.empty() || (current_ && current_->loader_id == loader)) return;
        // The program's navigation is named by its reply alone: a document
        // request before it may as well be that of a navigation it replaced
        // whose request is only now under way, and which is aborted next.
        if (current_ && !current_->done && current_->program && current_->loader_id.empty()) return;
        // The page navigates by itself (a link, a script, a form).
        cancel_current();
        Navigation nav;
        nav.seq = ++last_seq_;
        // Here the event itself names the loader, so this navigation needs no bind_loader and
        // waits only for its load or failure.
        nav.loader_id = loader;
        current_ = nav;
        if (report_) {
            const json::Value* request = p.find("request");
            report_({ViewReport::Kind::NavigationStarted, request ? text_or_empty(*request, "url") : "", "", "", ""});
        }
    } else if (method == "Network.responseReceived") {
        if (text_or_empty(p, "type") != "Document" || text_or_empty(p, "frameId") != target_) return;
        const json::Value* response = p.find("response");
        if (!response) return;
        document_status_[text_or_empty(p, "loaderId")] = static_cast<int>(integer_of(*response, "status").value_or(0));
        if (document_status_.size() > kKeepLoads) document_status_.erase(document_status_.begin());
    } else if (method == "Network.loadingFailed") {
        if (text_or_empty(p, "type") != "Document") return;
        std::string request = text_or_empty(p, "requestId");
        // The event is matched without a frame id: a document's request id is the same as its
        // loader id, so an inner frame's failure does not match.
        if (!current_ || current_->done || current_->loader_id != request) return;
        const json::Value* canceled = p.find("canceled");
        std::string error = text_or_empty(p, "errorText");
        bool was_canceled = canceled && canceled->kind == json::Kind::Bool && canceled->boolean;
        // The canceled flag outweighs the error text, whatever that says.
        complete(false, was_canceled ? WebErrorStatus::OperationCanceled : web_error_status(error), error);
    } else if (method == "Page.frameNavigated") {
        const json::Value* frame = p.find("frame");
        if (!frame) return;
        std::string id = text_or_empty(*frame, "id");
        // The protocol sends the part from "#" on separately. The joined address is later given as
        // the source of messages from this frame.
        std::string url = text_or_empty(*frame, "url") + text_or_empty(*frame, "urlFragment");
        frame_urls_[id] = url;
        if (id == target_ && report_) report_({ViewReport::Kind::Document, url, "", "", ""});
    } else if (method == "Page.navigatedWithinDocument") {
        // A change of fragment or a history entry makes no new document, but messages sent
        // afterwards must carry the new address.
        frame_urls_[text_or_empty(p, "frameId")] = text_or_empty(p, "url");
    } else if (method == "Page.frameDetached") {
        frame_urls_.erase(text_or_empty(p, "frameId"));
    } else if (method == "Runtime.executionContextCreated") {
        const json::Value* context = p.find("context");
        if (!context) return;
        auto id = integer_of(*context, "id");
        const json::Value* aux = context->find("auxData");
        // on_binding learns the calling frame from this map, so a context has to be entered before
        // its messages can be accepted.
        if (id && aux) context_frames_[*id] = text_or_empty(*aux, "frameId");
        // A document made while the flag's script was being replaced may
        // carry the old flag: each new page of the window gets the current one.
        const json::Value* is_default = aux ? aux->find("isDefault") : nullptr;
        // muted_ holds nothing until set_muted is first called, and then pages are left alone.
        // isDefault picks the page's own script context over isolated ones in the same frame.
        if (id && muted_ && is_default && is_default->kind == json::Kind::Bool && is_default->boolean &&
            text_or_empty(*aux, "frameId") == target_) {
            call("Runtime.evaluate", object([&](json::Writer& w) {
                     w.member("expression", mute_now(*muted_)).member("contextId", *id);
                 }));
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        if (auto id = integer_of(p, "executionContextId")) context_frames_.erase(*id);
    } else if (method == "Runtime.executionContextsCleared") {
        // Ids of contexts that are gone must not name a frame any longer.
        context_frames_.clear();
    } else if (method == "Inspector.targetCrashed") {
        // The page's renderer is gone, and with it what the page was given
        // (bindings, scripts): its loads fail from now on, none hangs.
        engine_failed("the page's renderer crashed");
    } else if (method == "Inspector.detached") {
        engine_failed("the page was detached: " + text_or_empty(p, "reason"));
    }
}

void ChromiumWebView::on_request_paused(const json::Value& p) {
    std::string id = text_or_empty(p, "requestId");
    const json::Value* request = p.find("request");
    ResourceRequest req;
    if (request) {
        req.url = text_or_empty(*request, "url") + text_or_empty(*request, "urlFragment");
        if (const json::Value* headers = request->find("headers"); headers && headers->kind == json::Kind::Object) {
            for (const auto& m : headers->members) {
                if (m.value.kind == json::Kind::String) req.headers.emplace_back(m.key, m.value.text);
            }
        }
    }
    req.kind = request_kind(text_or_empty(p, "resourceType"));
    if (current_ && !current_->done && current_->program && req.kind == "document" &&
        text_or_empty(p, "frameId") == target_) {
        // From now on the same address asked for again is a new navigation, as its request has
        // already passed the hook.
        current_->request_seen = true;
    }
    // Handlers change the request one after another, each seeing what those before it did. This
    // copy shows afterwards whether the headers differ.
    auto before = req.headers;
    auto handlers = resource_handlers_;
    for (auto& h : handlers) h(req);
    // The engine holds the request until this is sent, so every path through this method must
    // reach it; otherwise the page waits forever.
    call("Fetch.continueRequest", object([&](json::Writer& w) {
             w.member("requestId", id);
             // The list sent replaces all the request's headers, so the unchanged ones are written
             // too. Without a change it is left out and the engine keeps its own.
             if (req.headers != before) {
                 w.key("headers").begin_array();
                 for (const auto& [name, value] : req.headers) {
                     w.begin_object().member("name", name).member("value", value).end_object();
                 }
                 w.end_array();
             }
         }));
}

std::string ChromiumWebView::frame_of_context(std::int64_t context) const {
    auto it = context_frames_.find(context);
    return it == context_frames_.end() ? std::string() : it->second;
}

void ChromiumWebView::on_binding(const json::Value& p) {
    std::string name = text_or_empty(p, "name");
    std::string payload = text_or_empty(p, "payload");
    // Where it comes from is the engine's knowledge of the calling frame,
    // never anything the page wrote.
    const std::int64_t context = integer_of(p, "executionContextId").value_or(-1);
    std::string frame = frame_of_context(context);
    // A call from a context that is unknown or already destroyed has no frame to vouch for it and
    // is dropped.
    if (frame.empty()) return;
    if (name == "__yat_title") {
        // A new document counts even when its title equals the last one: the
        // program may have retitled the window in between.
        if (frame != target_ || (title_ && *title_ == payload && title_context_ == context)) return;
        // Stored before the handlers run, so document_title already gives the new title when one
        // of them asks.
        title_ = payload;
        title_context_ = context;
        if (report_) report_({ViewReport::Kind::Title, "", "", "", payload});
        auto handlers = title_handlers_;
        for (auto& h : handlers) h(payload);
        return;
    }
    if (name != "__yat_post") return;
    // A page can call the binding directly with any text, without the shim's JSON.stringify; what
    // does not parse is dropped.
    auto value = json::parse(payload);
    if (!value) return;
    WebMessageReceived message;
    message.json = payload;
    // postMessage("hi") gives the json "hi" with its quotes and the text hi without them. For an
    // object or a number only json is filled.
    if (value->kind == json::Kind::String) message.text = value->text;
    auto url = frame_urls_.find(frame);
    message.source = url == frame_urls_.end() ? std::string("about:blank") : url->second;
    auto handlers = message_handlers_;
    for (auto& h : handlers) h(message);
}

Status ChromiumWebView::execute_script(const std::string& script, ScriptDone done) {
    if (auto st = usable(); !st) return st;
    std::string params = object([&](json::Writer& w) {
        w.member("expression", script).member("returnByValue", true).member("awaitPromise", false);
    });
    // The status returned by execute_script tells only that the view was open; the script's value
    // or error comes through done, later.
    call("Runtime.evaluate", params, [done](const Result<json::Value>& r) {
        if (!done) return;
        if (!r) return done(make_error(r.error()));
        // A script that throws still gets a successful reply, with the exception inside. Its
        // description is preferred, and the general text stands in when there is none.
        if (const json::Value* ex = r->find("exceptionDetails")) {
            const json::Value* exception = ex->find("exception");
            std::string text = exception ? text_or_empty(*exception, "description") : "";
            return done(make_error(text.empty() ? text_or_empty(*ex, "text") : text));
        }
        const json::Value* result = r->find("result");
        const json::Value* value = result ? result->find("value") : nullptr;
        // A result without a value, such as undefined, is given as null.
        if (!value) return done(std::string("null"));
        json::Writer w;
        // The value is written back as JSON text: the script 1+1 gives 2, and a string comes with
        // its quotes.
        w.value(*value);
        done(w.take());
    });
    return ok_status();
}

Result<std::string> ChromiumWebView::document_title() {
    if (auto st = usable(); !st) return make_error(st.error());
    // The last title the page reported, without asking the page; empty before the first report.
    return title_.value_or("");
}

Status ChromiumWebView::set_muted(bool muted) {
    if (auto st = usable(); !st) return st;
    muted_ = muted;
    std::string flag = std::string("window.__yat_muted = ") + (muted ? "true" : "false") + ";";
    // The flag goes into every new document, and the current one's media now.
    if (!mute_script_.empty()) {
        // The old script would go on setting the old flag in every new document, so it is taken
        // out before the new one is added.
        call("Page.removeScriptToEvaluateOnNewDocument",
             object([&](json::Writer& w) { w.member("identifier", mute_script_); }));
        mute_script_.clear();
    }
    std::weak_ptr<ChromiumWebView> weak = shared_from_this();
    call("Page.addScriptToEvaluateOnNewDocument", object([&](json::Writer& w) { w.member("source", flag); }),
         [weak](const Result<json::Value>& r) {
             // The identifier is known only from the reply, and the next change needs it to remove
             // this script.
             if (auto self = weak.lock(); self && r) self->mute_script_ = text_or_empty(*r, "identifier");
         });
    call("Runtime.evaluate", object([&](json::Writer& w) { w.member("expression", mute_now(muted)); }));
    if (report_) {
        ViewReport r{ViewReport::Kind::Muted};
        r.muted = muted;
        report_(r);
    }
    return ok_status();
}

Status ChromiumWebView::capture_preview(CaptureDone done) {
    if (auto st = usable(); !st) return st;
    call("Page.captureScreenshot", R"({"format":"png"})", [done](const Result<json::Value>& r) {
        if (!done) return;
        if (!r) return done(make_error(r.error()));
        auto bytes = base64_decode(text_or_empty(*r, "data"));
        // Data that cannot be decoded and data that is empty are both reported as an error, so a
        // picture given to done has at least one byte.
        if (!bytes || bytes->empty()) return done(make_error("the engine sent no picture"));
        done(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    });
    return ok_status();
}

void ChromiumWebView::put_bounds(std::int64_t width, std::int64_t height, double scale_factor) {
    // A window without an area changes nothing: the page keeps its last layout size.
    if (closed_ || width <= 0 || height <= 0) return;
    settings_.width = width;
    settings_.height = height;
    settings_.scale_factor = scale_factor;
    call("Emulation.setDeviceMetricsOverride", metrics_params(settings_));
}

void ChromiumWebView::crash_renderer() {
    // The result does not come from this command: the engine sends Inspector.targetCrashed, and
    // on_event then fails the view.
    if (!closed_) call("Page.crash", "{}");
}

void ChromiumWebView::close() {
    if (closed_) return;
    // Set first: from here on usable refuses new work and on_event ignores what still arrives.
    closed_ = true;
    // Forgotten before the page is closed, so the events that closing brings are not taken for a
    // failure of the engine.
    if (!session_.empty()) browser_->forget_session(session_);
    if (!target_.empty()) {
        // Sent with an empty session, to the browser itself, because the page's own session ends
        // with the page.
        browser_->call("Target.closeTarget", object([&](json::Writer& w) { w.member("targetId", target_); }), "", {});
    }
}

}  // namespace yat::platform::chromium
