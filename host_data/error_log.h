#pragma once
// The error log err.dat in <user_asset>/log: the wallpapers append one line
// per failure, "{local time} {message}" and LF, for the host to read. The log
// never disturbs its writer: every failure of its own is swallowed.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace yat::host_data {

// Local wall-clock time to the second: "2025-03-07 09:05:01".
std::string format_local_time(std::chrono::system_clock::time_point time);

// <user_asset>/log/err.dat
std::filesystem::path error_log_path(const std::filesystem::path& user_asset);

// Appends "{time} {message}" and LF, creating the log folder when missing.
void append_error_log(const std::filesystem::path& user_asset, std::string_view message);
void append_error_log(const std::filesystem::path& user_asset, std::string_view message,
                      std::chrono::system_clock::time_point now);

// Appends "[{context}] {error}" and echoes it with LF to `echo` (standard
// error). The caller holds its shared state's lock around the call, so lines
// of its threads never interleave.
void log_error(const std::filesystem::path& user_asset, std::string_view context, std::string_view error,
               std::ostream& echo);
void log_error(const std::filesystem::path& user_asset, std::string_view context, std::string_view error);

}  // namespace yat::host_data
