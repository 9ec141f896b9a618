/*
 * Gives a test its own directory, tied to the lifetime of a TempDir object, and helpers that write
 * and read whole files in binary mode, so bytes come back unchanged.
 */
#pragma once
// A fresh folder removed at the end of the test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace yat::p2p::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yat_p2p_XXXXXX").string();
        // mkdtemp fills in the six X characters in place, so it needs the writable buffer from
        // data().
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // With ec, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace yat::p2p::test
