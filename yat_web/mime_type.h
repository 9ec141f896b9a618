#pragma once
// Content types of the files the local HTML server hands out.
#include <filesystem>
#include <string_view>

namespace yat::web {

// By the file name's extension (ASCII case-insensitive); anything unknown,
// no extension or a name that is not UTF-8 is "application/octet-stream".
std::string_view mime_type_for_path(const std::filesystem::path& path);

}  // namespace yat::web
