#pragma once
// The diagnostic log yat_web.log beside the executable. Off unless a request
// asks for it; every line opens, appends and closes the file, and failures are
// silent. Tokens, callback ids and secrets are never written.
#include <chrono>
#include <string>
#include <string_view>

namespace yat::web {

struct ValidatedRequest;
struct AppState;

// True only for a JSON object whose (last) "write_log" is the literal true.
bool write_log_enabled(std::string_view raw_argument);

void append_log_line(bool enabled, std::string_view text);
// A line when the running app's logging is on.
void log_line(const AppState& state, std::string_view text);
void log_request_summary(bool enabled, std::string_view prefix, const ValidatedRequest& request);

// "[seconds.mmm] pid=N text\n"; a time before 1970 reads 0.000.
std::string format_log_line(std::chrono::system_clock::time_point now, long pid, std::string_view text);
std::string request_summary(std::string_view prefix, const ValidatedRequest& request);

// A text from outside (such as a win_flag) as a quoted string whose control
// characters are escaped, so it can never split a log line.
std::string quoted_for_log(std::string_view text);

}  // namespace yat::web
