#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done. Names are random and made
// only when new: tests in PID namespaces of their own share process ids.
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace yat::testkit {

class TempFolder {
public:
    explicit TempFolder(std::string_view tag = "test") {
        std::random_device random;
        do {
            std::ostringstream name;
            name << "yat-" << tag << "-" << std::hex << random() << random();
            path_ = std::filesystem::temp_directory_path() / name.str();
        } while (!std::filesystem::create_directory(path_));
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
