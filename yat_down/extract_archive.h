#pragma once
// Unpacking of ZIP and tar archives (plain or gzip) into a folder: ZIP read
// by ZipReader, tar by libarchive, everything written by platform::ConfinedFolder, so no
// entry lands outside the folder.
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace yat::down {

enum class ArchiveKind { Zip, Tar, TarGz };

// The kind an archive's file name announces (".zip", ".tar", ".tar.gz",
// ".tgz", ASCII case ignored), or nothing.
std::optional<ArchiveKind> archive_kind(const std::filesystem::path& archive);

inline constexpr const char* kUnsupportedArchive = "unzip_dir only supports .zip, .tar, .tar.gz, .tgz";

// Creates unzip_dir (with its parents) and unpacks the archive into it.
// ZIP entries become plain files and folders, in central-directory order;
// tar entries keep their links and modification times, and an entry with a
// ".." component is skipped. Whatever was written before a failure stays.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& unzip_dir);

}  // namespace yat::down
