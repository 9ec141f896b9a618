/*
 * Fetches http and https URLs into memory or into a file, through a libcurl loaded at run time.
 * The function table is filled once per process; a client then owns one libcurl handle and its
 * header list. Each request resets that handle, sets the common options and runs with a state
 * object on the stack that the header, body and progress callbacks share. A callback stops the
 * transfer through its return value and leaves the cause in that state, which takes precedence
 * over libcurl's own code. Because of the single handle, requests on one client must run one after
 * another.
 */
#include "http/http_client.h"

// Only libcurl's types and constants are used here: every call goes through
// the function table filled when the library is loaded, so nothing links
// against libcurl.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "platform/net.h"
#include "platform/shared_library.h"

namespace yat::http {

namespace {

using Clock = std::chrono::steady_clock;

// decltype takes the exact signatures from the header without using the functions, so no link-time
// reference arises. The pointers are usable only after curl_api() has returned the table.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

// F comes from the table field, so the cast matches the type declared for that function. A symbol
// that is not found leaves null and returns false, which ends the chain in curl_api().
template <class F>
bool resolve(const platform::SharedLibrary& lib, const char* name, F& out) {
    out = reinterpret_cast<F>(lib.symbol(name));
    return out != nullptr;
}

// The loaded and set-up library, or nullptr when it cannot be had.
const CurlApi* curl_api() {
    static CurlApi api;
    static bool loaded = false;
    static std::once_flag once;
    // The first caller loads while others wait. The outcome is final: after a failure, later calls
    // return nullptr without trying again.
    std::call_once(once, [] {
        auto lib = platform::SharedLibrary::load("libcurl.so.4");
        if (!lib) return;
        loaded = resolve(*lib, "curl_global_init", api.global_init) &&
                 resolve(*lib, "curl_easy_init", api.easy_init) &&
                 resolve(*lib, "curl_easy_setopt", api.easy_setopt) &&
                 resolve(*lib, "curl_easy_perform", api.easy_perform) &&
                 resolve(*lib, "curl_easy_getinfo", api.easy_getinfo) &&
                 resolve(*lib, "curl_easy_strerror", api.easy_strerror) &&
                 resolve(*lib, "curl_easy_reset", api.easy_reset) &&
                 resolve(*lib, "curl_easy_cleanup", api.easy_cleanup) &&
                 resolve(*lib, "curl_slist_append", api.slist_append) &&
                 resolve(*lib, "curl_slist_free_all", api.slist_free_all) &&
                 resolve(*lib, "curl_free", api.free) && resolve(*lib, "curl_url", api.url) &&
                 resolve(*lib, "curl_url_set", api.url_set) && resolve(*lib, "curl_url_get", api.url_get) &&
                 resolve(*lib, "curl_url_cleanup", api.url_cleanup);
        // Global setup has to precede the other libcurl calls; doing it inside the once-block also
        // keeps two threads from running it together.
        if (loaded) loaded = api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return loaded ? &api : nullptr;
}

// Used only when no callback stopped the transfer. The four codes for a connection that broke off
// or sent nothing are merged into one fault.
FetchFault fault_for(CURLcode code) {
    switch (code) {
        case CURLE_OK: return FetchFault::None;
        case CURLE_COULDNT_RESOLVE_HOST: return FetchFault::NotResolved;
        case CURLE_COULDNT_CONNECT: return FetchFault::NotConnected;
        case CURLE_OPERATION_TIMEDOUT: return FetchFault::TimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return FetchFault::ConnectionLost;
        case CURLE_HTTP_RETURNED_ERROR: return FetchFault::HttpStatus;
        case CURLE_FILESIZE_EXCEEDED: return FetchFault::TooLarge;
        default: return FetchFault::Other;
    }
}

// libcurl calls this instead of opening a socket itself, with the address already resolved. A host
// name that resolves elsewhere is therefore refused too, as is a redirect to another machine. The
// bad-socket value makes libcurl give up on that address.
curl_socket_t open_loopback_only(void*, curlsocktype, curl_sockaddr* addr) {
    auto s = net::open_socket_if_loopback(addr->family, addr->socktype, addr->protocol, &addr->addr, addr->addrlen);
    return s < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(s);
}

}  // namespace

struct Client::Impl {
    const CurlApi* api = nullptr;
    CURL* curl = nullptr;
    // Owned here. libcurl keeps only the pointer given to it, so the list must live as long as
    // requests are made.
    curl_slist* headers = nullptr;
    ClientOptions options;

    // Both checks are needed because create() can give up with the object half built.
    ~Impl() {
        if (headers) api->slist_free_all(headers);
        if (curl) api->easy_cleanup(curl);
    }

    // The state of one request, shared by libcurl's callbacks.
    struct Transfer {
        Impl* impl = nullptr;
        // text
        std::string* text = nullptr;
        std::size_t max_text = 0;
        // file
        const FileTransfer* file = nullptr;
        // Opened by begin_body() and closed by get_file(); the destructor closes it only if it is
        // still set.
        std::FILE* out = nullptr;
        FileFault file_fault;
        Clock::time_point body_start;
        // Renewed by header lines as well as body data, and read by the stall check.
        Clock::time_point last_data;
        Clock::time_point start;
        Clock::time_point head_at;
        std::uint64_t done = 0;
        // Zero when the server announced no length.
        std::uint64_t total = 0;
        bool body_started = false;
        // head
        long head_code = 0;
        bool head_location = false;
        bool head_received = false;
        std::string reason;
        FetchFault stopped = FetchFault::None;  // set by a callback that stopped the transfer

        // Covers leaving get_file() early, for example through an exception.
        ~Transfer() {
            if (out) std::fclose(out);
        }
    };

    void set_common(const std::string& url, char* error_buffer) {
        const CurlApi& a = *api;
        // Drops everything the last request set, including callback pointers to a state object
        // that no longer exists. Open connections survive a reset and can be reused. Each option a
        // request needs must therefore be set again after this line.
        a.easy_reset(curl);
        a.easy_setopt(curl, CURLOPT_URL, url.c_str());
        a.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Keeps libcurl from using signals for timeouts, which would disturb a program with
        // several threads.
        a.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Only http and https, also after a redirect: no file:// or other schemes.
        a.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        a.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        a.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host being contacted.
        a.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        a.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
        a.easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
        if (!options.user_agent.empty()) a.easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
        // A zero duration leaves libcurl's own default in place; it does not mean an immediate
        // timeout.
        if (options.connect_timeout.count() > 0)
            a.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (options.timeout.count() > 0)
            a.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
        // With this, a status of 400 or above fails the request instead of delivering the error
        // page as a body.
        if (options.fail_on_http_error) a.easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        if (options.loopback_only) a.easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_loopback_only);
        if (headers) a.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer and writes to it during the transfer, so the caller's buffer
        // has to outlive perform().
        a.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
        // An empty string lets perform() see whether libcurl wrote a detailed message.
        error_buffer[0] = '\0';
    }

    // Called once for each header line, for every head of the request: interim answers and
    // followed redirects come through here before the final one.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        t->last_data = Clock::now();
        // The data has no terminating zero, so its length must be carried along.
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 404 Not Found": the code, then the reason.
            t->reason.clear();
            t->head_code = 0;
            t->head_location = false;
            t->head_received = false;
            auto code_at = line.find(' ');
            if (code_at == std::string_view::npos) return n;
            auto rest = line.substr(code_at + 1);
            // Takes three digits at most: "404 Not Found" gives 4, then 40, then 404.
            for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
                t->head_code = t->head_code * 10 + (rest[i] - '0');
            auto reason_at = rest.find(' ');
            // A status line may carry no reason, as with HTTP/2; the text then stays empty.
            if (reason_at == std::string_view::npos) return n;
            std::string_view reason = rest.substr(reason_at + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
            t->reason = reason;
        } else if (line.size() >= 9 && ascii_iequals(line.substr(0, 9), "location:")) {
            t->head_location = true;
        } else if (line == "\r\n" || line == "\n") {
            // An interim head (1xx) or a redirect that is followed is not the final one.
            const bool interim = t->head_code >= 100 && t->head_code < 200;
            // A 302 with a Location header is skipped while redirects are followed, but a 304
            // without one is final. This relies on the Location line having been seen before the
            // blank line.
            const bool followed = t->impl->options.follow_redirects && t->head_code >= 300 && t->head_code < 400 &&
                                  t->head_location;
            if (!interim && !followed) {
                t->head_received = true;
                t->head_at = Clock::now();
            }
        }
        return n;
    }

    // The head has arrived and the body begins.
    bool begin_body(Transfer& t) {
        // Set before anything can fail, so perform() does not begin the body a second time.
        t.body_started = true;
        if (!t.file) return true;
        long code = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // Starts at -1, the value libcurl uses for an unknown length; below, unknown and zero both
        // become a total of 0.
        curl_off_t length = -1;
        api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        // Asked before the file is opened, so a refusal leaves an existing file at that path
        // untouched.
        if (t.file->on_head && !t.file->on_head(code, t.total)) {
            t.stopped = FetchFault::Stopped;
            return false;
        }
        // Opening with "w" empties an existing file; the "e" keeps the descriptor from passing to
        // programs started by exec.
        t.out = std::fopen(t.file->path.c_str(), "wbe");
        if (!t.out) {
            t.file_fault = {FileFault::Step::Create, std::generic_category().message(errno)};
            t.stopped = FetchFault::Stopped;
            return false;
        }
        t.body_start = Clock::now();
        return true;
    }

    // Keeps the average rate since the body began at or below the limit.
    static void throttle(const Transfer& t) {
        // A rate of zero means no limit, and returning here also avoids dividing by it.
        if (t.file->bytes_per_second == 0) return;
        // The time the bytes so far should have taken: 500000 bytes at 100000 per second allow 5
        // s, so after 3 s the thread sleeps for 2 s. Sleeping inside the callback holds up
        // libcurl's reading, which slows the sender.
        auto allowed = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(t.done) / static_cast<double>(t.file->bytes_per_second)));
        auto spent = Clock::now() - t.body_start;
        if (spent < allowed) std::this_thread::sleep_for(allowed - spent);
    }

    // Returning anything other than the number of bytes offered makes libcurl abort, so each
    // refusal sets its cause first and then returns 0.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (!t->body_started && !t->impl->begin_body(*t)) return 0;
        if (t->text) {
            // Subtracting avoids an overflowing sum, and the text never grows past the limit, so
            // the difference cannot wrap. With a limit of 10 and 8 bytes held, 3 more are refused
            // and 2 are taken.
            if (n > t->max_text - t->text->size()) {
                t->stopped = FetchFault::TooLarge;
                return 0;
            }
            t->text->append(data, n);
            return n;
        }
        // For an empty block 0 is also the full count, so this is no abort; the file has been
        // created by then.
        if (n == 0) return 0;
        if (n > t->file->max_bytes - t->done) {
            t->stopped = FetchFault::TooLarge;
            return 0;
        }
        // Flushing each block brings a full disk to light at that block, and progress is reported
        // only for bytes passed to the system.
        if (std::fwrite(data, 1, n, t->out) != n || std::fflush(t->out) != 0) {
            t->file_fault = {FileFault::Step::Write, std::generic_category().message(errno)};
            t->stopped = FetchFault::Stopped;
            return 0;
        }
        t->done += n;
        if (t->file->on_progress) t->file->on_progress(t->done, t->total);
        throttle(*t);
        // Taken after the throttle, so the pause it made does not count as a stall.
        t->last_data = Clock::now();
        return n;
    }

    // libcurl calls this regularly even when no data arrives, which is what lets a silent server
    // run into a deadline. A non-zero result aborts the transfer. The byte counts offered are not
    // used.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        const ClientOptions& o = t->impl->options;
        const auto now = Clock::now();
        // Measured from the start of the request, so resolving, connecting and followed redirects
        // all use up this time.
        if (!t->head_received && o.head_timeout.count() > 0 && now - t->start > o.head_timeout) {
            t->stopped = FetchFault::HeadDeadline;
            return 1;
        }
        // Measured from the final head, so time spent throttling or in the caller's callbacks
        // counts as well.
        if (t->head_received && o.body_timeout.count() > 0 && now - t->head_at > o.body_timeout) {
            t->stopped = FetchFault::BodyDeadline;
            return 1;
        }
        if (t->file && t->file->stall.count() > 0 && Clock::now() - t->last_data > t->file->stall) {
            t->stopped = FetchFault::Stalled;
            return 1;
        }
        return 0;
    }

    FetchResult perform(Transfer& t, char* error_buffer) {
        const CurlApi& a = *api;
        t.impl = this;
        // Both clocks must be set before the transfer, as the progress callback measures from
        // them.
        t.start = t.last_data = Clock::now();
        a.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        a.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        a.easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        a.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        // The progress callback stays silent unless this is switched to 0.
        a.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        a.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
        a.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        const CURLcode code = a.easy_perform(curl);

        FetchResult r;
        a.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        r.reason = t.reason;
        r.head_received = t.head_received || code == CURLE_OK;
        if (!options.follow_redirects) {
            char* location = nullptr;
            // The string belongs to the handle, so it is copied into the result. It is null when
            // the answer was no redirect.
            if (a.easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
                r.redirect_url = location;
        }
        // Checked before libcurl's code, which would only say that a callback aborted and not why.
        if (t.stopped != FetchFault::None) {
            r.fault = t.stopped;
        } else if (code != CURLE_OK) {
            r.fault = fault_for(code);
            r.summary = a.easy_strerror(code);
            // Prefers the detailed message and falls back to the general text for the code.
            r.error = error_buffer[0] ? std::string(error_buffer) : r.summary;
        } else if (!t.body_started && !begin_body(t)) {
            r.fault = t.stopped;  // an empty body never reached the write callback
        }
        return r;
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
// Defined here, where Impl is a complete type, because destroying the unique_ptr needs that.
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
    const CurlApi* api = curl_api();
    if (!api) return Error{"libcurl could not be loaded"};
    auto impl = std::make_unique<Impl>();
    // Set before anything is acquired, since the destructor frees through this table on the early
    // returns below.
    impl->api = api;
    impl->curl = api->easy_init();
    if (!impl->curl) return Error{"curl_easy_init failed"};
    for (const auto& [name, value] : options.headers) {
        // On failure the old list is left as it was, so it is replaced only on success and the
        // destructor still frees it.
        curl_slist* grown = api->slist_append(impl->headers, (name + ": " + value).c_str());
        if (!grown) return Error{"curl_slist_append failed"};
        impl->headers = grown;
    }
    // Moved only after the loop, which still reads the headers from it.
    impl->options = std::move(options);
    return Client(std::move(impl));
}

FetchResult Client::get_text(const std::string& url, std::size_t max_bytes) {
    char error_buffer[CURL_ERROR_SIZE];
    impl_->set_common(url, error_buffer);
    std::string body;
    Impl::Transfer t;
    t.text = &body;
    t.max_text = max_bytes;
    // Lets libcurl refuse an announced length at the head. A limit beyond the signed 64-bit range
    // is not passed on; the check in on_body() holds in either case.
    if (max_bytes < static_cast<std::size_t>(INT64_MAX))
        impl_->api->easy_setopt(impl_->curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    FetchResult r = impl_->perform(t, error_buffer);
    // Text from a failed request is dropped, so a caller never sees a partial body as a result.
    if (r.ok()) r.body = std::move(body);
    return r;
}

FetchResult Client::get_file(const std::string& url, const FileTransfer& transfer, FileFault* file_fault) {
    char error_buffer[CURL_ERROR_SIZE];
    impl_->set_common(url, error_buffer);
    // Bounds how much reaches the write callback at once, and so how finely progress and
    // throttling work.
    impl_->api->easy_setopt(impl_->curl, CURLOPT_BUFFERSIZE, transfer.chunk_bytes);
    // An announced length past the cap fails at the head; the write callback
    // catches a body that runs past it without one.
    if (transfer.max_bytes < static_cast<std::uint64_t>(INT64_MAX))
        impl_->api->easy_setopt(impl_->curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
    Impl::Transfer t;
    t.file = &transfer;
    FetchResult r = impl_->perform(t, error_buffer);
    if (t.out) {
        // Closed here and not in the destructor, because closing can still report a write error.
        const bool closed = std::fclose(t.out) == 0;
        // Keeps the destructor from closing the file a second time.
        t.out = nullptr;
        // A failed close turns only a success into a fault; an earlier fault stays as the cause.
        if (!closed && r.ok()) {
            t.file_fault = {FileFault::Step::Write, std::generic_category().message(errno)};
            r.fault = FetchFault::Stopped;
        }
    }
    if (file_fault) *file_fault = t.file_fault;
    return r;
}

// Lets a program load the library early and learn whether requests are possible; later calls reuse
// the result.
bool init_http_client() { return curl_api() != nullptr; }

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
    const CurlApi* a = curl_api();
    if (!a) return std::nullopt;
    CURLU* u = a->url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if ((base.empty() || a->url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
        a->url_set(u, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (a->url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            out = text;
            // libcurl allocated this text, so it goes back through libcurl's own free once copied.
            a->free(text);
        }
    }
    a->url_cleanup(u);
    return out;
}

}  // namespace yat::http
