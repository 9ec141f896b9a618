/*
 * Builds the lines of the diagnostic log and appends them to a file beside the executable. Callers
 * pass an enabled flag, or an AppState whose log_enabled is read at each call; both ways end in
 * append_log_line, which stamps the text through format_log_line and drops it on failure.
 * request_summary puts a validated request on one line, giving the URL's length and whether a
 * token is present instead of their values.
 */
#include "yat_web/log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/json_writer.h"
#include "platform/file.h"
#include "platform/process_path.h"
#include "platform/processes.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"

namespace yat::web {

namespace fs = std::filesystem;

bool write_log_enabled(std::string_view raw) {
    auto v = json::parse(raw);
    if (!v || v->kind != json::Kind::Object) return false;
    const json::Value* last = nullptr;
    // The loop does not stop at the first hit, so a later duplicate key replaces an earlier one:
    // true followed by false reads as off. The pointer looks into v, which outlives its use.
    for (const auto& m : v->members) {
        if (m.key == "write_log") last = &m.value;
    }
    return last && last->kind == json::Kind::Bool && last->boolean;
}

std::string format_log_line(std::chrono::system_clock::time_point now, long pid, std::string_view text) {
    using namespace std::chrono;
    auto since = now.time_since_epoch();
    long long secs = 0, millis = 0;
    if (since.count() > 0) {
        secs = duration_cast<seconds>(since).count();
        // The remainder keeps only the part below a second: 61005 ms gives 61 and 5, printed as
        // "[61.005]" because the format pads to three digits.
        millis = duration_cast<milliseconds>(since).count() % 1000;
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%lld.%03lld] pid=%ld ", secs, millis, pid);
    std::string line = stamp;
    line.append(text);
    line += '\n';
    return line;
}

void append_log_line(bool enabled, std::string_view text) {
    if (!enabled) return;
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return;
    auto file = platform::File::open_append(exe->parent_path() / "yat_web.log");
    if (!file) return;
    std::string line = format_log_line(std::chrono::system_clock::now(),
                                       static_cast<long>(platform::current_process_id()), text);
    // One write, so a line of one process rarely interleaves with another's.
    (void)file->write_all(line.data(), line.size());
}

void log_line(const AppState& state, std::string_view text) { append_log_line(state.log_enabled.load(), text); }

namespace {

template <class T>
std::string option_text(const std::optional<T>& v) {
    // Spelling out both cases keeps an unset coordinate ("None") apart from a given zero
    // ("Some(0)").
    return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// Every control character escaped, DEL and U+0080 to U+009F (where U+0085
// is a line break to some readers) included, so one log line stays one line.
std::string quoted_for_log(std::string_view text) { return json::quoted_text(text, json::Escapes::AllControls); }

std::string request_summary(std::string_view prefix, const ValidatedRequest& r) {
    std::string s(prefix);
    s += ": action=";
    s += action_log_name(r.action);
    s += ", win_flag=";
    s += quoted_for_log(r.win_flag);
    s += ", url_len=" + std::to_string(r.url.size());
    s += ", size=" + std::to_string(r.width) + "x" + std::to_string(r.height);
    s += ", position=(" + option_text(r.x) + "," + option_text(r.y) + ")";
    s += std::string(", new_window=") + flag(r.new_window);
    s += std::string(", border=") + flag(r.has_border);
    s += std::string(", title_bar=") + flag(r.has_title_bar);
    s += std::string(", transparent=") + flag(r.transparent);
    s += ", keep_time=" + std::to_string(r.keep_time);
    // An absent token and an empty one both read false.
    s += std::string(", token_present=") + flag(r.token && !r.token->empty());
    return s;
}

void log_request_summary(bool enabled, std::string_view prefix, const ValidatedRequest& request) {
    // Tested here as well, so that no summary is built while logging is off.
    if (!enabled) return;
    append_log_line(true, request_summary(prefix, request));
}

}  // namespace yat::web
