/*
 * Builds the lines of an error log and appends them to a file under the user's folder. The
 * overloads narrow down to one path: `log_error` joins context and error and hands the text to
 * `append_error_log`, which stamps it with the local time. Neither reports a failed write, and the
 * echo is written whether or not the line reached the file.
 */
#include "host_data/error_log.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <system_error>

#include "platform/file.h"

namespace yat::host_data {

namespace fs = std::filesystem;

std::string format_local_time(std::chrono::system_clock::time_point time) {
    // Flooring first keeps 09:05:01.999 in second 01, however `to_time_t` would round.
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    localtime_r(&t, &local);
    // Six ints of at most 11 characters, five separators and the NUL need 72 bytes.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

fs::path error_log_path(const fs::path& user_asset) { return user_asset / "log" / "err.dat"; }

void append_error_log(const fs::path& user_asset, std::string_view message) {
    append_error_log(user_asset, message, std::chrono::system_clock::now());
}

void append_error_log(const fs::path& user_asset, std::string_view message, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::create_directories(user_asset / "log", ec);
    // A folder that already exists leaves `ec` clear.
    if (ec) return;
    std::string line = format_local_time(now);
    line += ' ';
    line += message;
    line += '\n';
    (void)platform::append_file(error_log_path(user_asset), line);
}

void log_error(const fs::path& user_asset, std::string_view context, std::string_view error, std::ostream& echo) {
    std::string message = "[" + std::string(context) + "] " + std::string(error);
    append_error_log(user_asset, message);
    echo << message << '\n';
    echo.flush();
}

void log_error(const fs::path& user_asset, std::string_view context, std::string_view error) {
    log_error(user_asset, context, error, std::cerr);
}

}  // namespace yat::host_data
