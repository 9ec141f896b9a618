#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done. Names carry the process id
// and a count, so tests running side by side never share one.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace yat::testkit {

class TempFolder {
public:
    explicit TempFolder(std::string_view tag = "test") {
        static std::atomic<unsigned> count{0};
        path_ = std::filesystem::temp_directory_path() /
                ("yat-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
    operator const std::filesystem::path&() const { return path_; }

    // Writes `content` to `relative` (folders made as needed); returns the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
        auto full = path_ / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return full;
    }
    std::optional<std::string> read(const std::filesystem::path& relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::filesystem::path path_;
};

}  // namespace yat::testkit
