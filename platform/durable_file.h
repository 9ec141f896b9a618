#pragma once
// Replacing a file so that a crash at any moment leaves the old or the new
// content, never neither and never a torn file: the bytes go to a temporary
// file beside it, are flushed to disk, and the temporary file is renamed over
// the old one (MoveFileExW with MOVEFILE_REPLACE_EXISTING | WRITE_THROUGH on
// Windows after FlushFileBuffers).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yat::platform {

enum class ReplaceStep { Create, Write, Sync, Commit };

struct ReplaceFailure {
    ReplaceStep step;
    std::string reason;  // "<system message> (os error N)"
};

// A failure after Create leaves the temporary file behind.
std::optional<ReplaceFailure> replace_file_durably(const std::filesystem::path& target,
                                                   const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace yat::platform
