#pragma once
// The file-system facts the video list needs: whether a path is a folder or
// a normal file, and a folder's entries in the order the system gives them.
// Folder and name are joined by the build's live rules: '\' in a Windows
// build, '/' here.
#include <string>
#include <string_view>
#include <vector>

namespace yat::mp4 {

std::string pre_dir(std::string_view path);       // text before the last separator
std::string get_file_ext(std::string_view path);  // text after the last '.', or empty
std::string PathJoin(std::string_view folder, std::string_view name);
bool IsDir(const std::string& path);
bool FileExists(const std::string& path);  // exists and is not a folder
// A normal file: a file, not a folder (no hidden or system flags on POSIX).
bool is_normal_file(const std::string& path);

// Lists `folder` recursively into `out`: each folder's own entries (files and
// folders alike) first, then its sub-folders, depth first. Errors skip.
void ListAllDir(const std::string& folder, std::vector<std::string>& out);

// Whether a listed file's extension (any case) names a video.
bool is_video_extension(std::string_view path);

}  // namespace yat::mp4
