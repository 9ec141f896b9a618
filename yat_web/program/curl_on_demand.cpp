// Most yat_web starts only hand their request to the primary and end, so
// libcurl (with its dozens of shared objects, used only by the web views of
// the primary) is loaded on first use instead of at every start. These
// definitions stand in for the few libcurl functions the program calls; the
// linker then needs no libcurl at start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct CurlApi {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

template <class F>
bool resolve(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(lib, name));
    return out != nullptr;
}

// The loaded library, or nullptr when it cannot be loaded (calls then fail
// as libcurl reports a failed initialisation).
const CurlApi* curl_api() {
    static CurlApi api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        loaded = resolve(lib, "curl_easy_init", api.easy_init) &&
                 resolve(lib, "curl_easy_setopt", api.easy_setopt) &&
                 resolve(lib, "curl_easy_perform", api.easy_perform) &&
                 resolve(lib, "curl_easy_getinfo", api.easy_getinfo) &&
                 resolve(lib, "curl_easy_strerror", api.easy_strerror) &&
                 resolve(lib, "curl_easy_cleanup", api.easy_cleanup) &&
                 resolve(lib, "curl_slist_append", api.slist_append) &&
                 resolve(lib, "curl_slist_free_all", api.slist_free_all) &&
                 resolve(lib, "curl_free", api.free) && resolve(lib, "curl_url", api.url) &&
                 resolve(lib, "curl_url_set", api.url_set) && resolve(lib, "curl_url_get", api.url_get) &&
                 resolve(lib, "curl_url_cleanup", api.url_cleanup);
    });
    return loaded ? &api : nullptr;
}

}  // namespace

extern "C" {

CURL* curl_easy_init(void) {
    const CurlApi* a = curl_api();
    return a ? a->easy_init() : nullptr;
}

// One argument follows the option; its type is given by the option's range.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    const CurlApi* a = curl_api();
    if (!a || !curl) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = a->easy_setopt(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = a->easy_setopt(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = a->easy_setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        code = a->easy_setopt(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

CURLcode curl_easy_perform(CURL* curl) {
    const CurlApi* a = curl_api();
    return a && curl ? a->easy_perform(curl) : CURLE_FAILED_INIT;
}

// Every piece of information is written through one pointer argument.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const CurlApi* a = curl_api();
    if (!a || !curl) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return a->easy_getinfo(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    const CurlApi* a = curl_api();
    return a ? a->easy_strerror(code) : "libcurl could not be loaded";
}

void curl_easy_cleanup(CURL* curl) {
    if (const CurlApi* a = curl_api(); a && curl) a->easy_cleanup(curl);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const CurlApi* a = curl_api();
    return a ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const CurlApi* a = curl_api(); a && list) a->slist_free_all(list);
}

void curl_free(void* p) {
    if (const CurlApi* a = curl_api(); a && p) a->free(p);
}

CURLU* curl_url(void) {
    const CurlApi* a = curl_api();
    return a ? a->url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    const CurlApi* a = curl_api();
    return a && url ? a->url_set(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    const CurlApi* a = curl_api();
    return a && url ? a->url_get(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url) {
    if (const CurlApi* a = curl_api(); a && url) a->url_cleanup(url);
}

}  // extern "C"
