#pragma once
// Naming helpers shared by task creation, the manager and the workers: how a
// task's file name turns into the file it downloads to.
#include <filesystem>
#include <string>
#include <string_view>

namespace yat::down {

// The name used when a text yields no usable file name.
inline constexpr std::string_view kFallbackName = "torrent-download";

// The last path component of `text` ("/" and "\" both separate). An empty
// component, "." or "..", or one that is not valid UTF-8 gives kFallbackName,
// so a target path never climbs out of its folder or names the folder itself.
std::string last_name_component(std::string_view text);

// `save_dir` as given joined with the last component of `file_name`.
std::filesystem::path task_target_path(std::string_view save_dir, std::string_view file_name);

// The file name a download URL suggests: the part after the last "/", cut
// before its first "?", then its last path component (as above).
std::string file_name_from_url(std::string_view url);

// True when a path or name holds a NUL byte: such a text would be cut short
// by the system calls, so it fails as an invalid argument instead.
inline bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The text of that failure.
inline constexpr std::string_view kInvalidArgument = "Invalid argument";

}  // namespace yat::down
