#pragma once
// Unpacks the input as an archive of the given file name into a fresh folder,
// then removes both: the ZIP and tar targets share it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/fuzz_input.h"
#include "yat_down/extract_archive.h"

namespace yat::fuzz {

inline int unpack_input(const std::uint8_t* data, std::size_t size, const char* archive_name) {
    namespace fs = std::filesystem;
    static const fs::path work = [] {
        auto dir = fs::temp_directory_path() / ("yat-fuzz-archive-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return dir;
    }();
    const fs::path archive = work / archive_name;
    const fs::path out = work / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)yat::down::extract_archive(archive, out);
    // Nothing lands beside the output folder.
    for (const auto& entry : fs::directory_iterator(work))
        require(entry.path() == archive || entry.path() == out);
    fs::remove_all(out, ec);
    fs::remove(archive, ec);
    return 0;
}

}  // namespace yat::fuzz
