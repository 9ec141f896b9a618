#pragma once
// What a hostile machine leaves where a program expects one of its files: a
// FIFO (a plain open for reading waits for a writer for ever), a folder, a
// file far beyond any configuration's size, and a link to /dev/zero (no end).
// A reader must take its failure path at once for each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace yat::testkit {

enum class Planted { Fifo, Folder, Huge, EndlessLink };
inline constexpr Planted kEveryPlanted[] = {Planted::Fifo, Planted::Folder, Planted::Huge, Planted::EndlessLink};

inline const char* planted_name(Planted kind) {
    switch (kind) {
        case Planted::Fifo: return "a FIFO";
        case Planted::Folder: return "a folder";
        case Planted::Huge: return "a file over 16 MiB";
        case Planted::EndlessLink: return "a link to /dev/zero";
    }
    return "?";
}

// The reason the platform's whole-file read gives for `kind`: a FIFO or an
// endless device is not a regular file, a folder is one, and a huge file is
// over the limit.
inline const char* planted_reason(Planted kind) {
    switch (kind) {
        case Planted::Fifo:
        case Planted::EndlessLink: return "Invalid argument (os error 22)";
        case Planted::Folder: return "Is a directory (os error 21)";
        case Planted::Huge: return "File too large (os error 27)";
    }
    return "?";
}

// Plants `kind` at `at` (folders above made as needed). A huge file starts
// with `head` and runs on in spaces to 17 MiB, so a reader that took it whole
// would find `head` valid.
inline void plant(Planted kind, const std::filesystem::path& at, std::string_view head = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(at.parent_path());
    fs::remove_all(at);
    switch (kind) {
        case Planted::Fifo:
            ::mkfifo(at.c_str(), 0644);
            break;
        case Planted::Folder:
            fs::create_directory(at);
            break;
        case Planted::Huge: {
            std::ofstream out(at, std::ios::binary);
            out << head;
            const std::string spaces(1 << 20, ' ');
            for (std::size_t size = head.size(); size < (17u << 20); size += spaces.size()) out << spaces;
            break;
        }
        case Planted::EndlessLink:
            fs::create_symlink("/dev/zero", at);
            break;
    }
}

// The result of `read`, or nothing when it still waits after a minute. Then
// a FIFO at `at` is given a writer that closes at once: the waiting reader
// sees the end of the file and its thread ends with the test.
template <class Read>
auto without_blocking(const std::filesystem::path& at, Read read) -> std::optional<decltype(read())> {
    auto pending = std::async(std::launch::async, read);
    if (pending.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return pending.get();
    int fd = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    pending.wait();
    return std::nullopt;
}

}  // namespace yat::testkit
