#include "yat_p2p/files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace yat::p2p {
namespace {

std::string os_error(int err) {
    return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return Error{os_error(EISDIR)};
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        try {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.bad()) return text;
        } catch (const std::exception&) {
        }
    }
    const int err = errno ? errno : EIO;
    return Error{os_error(err)};
}

Status remove_path(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (ec || !fs::exists(link)) return ok_status();
    if (fs::is_directory(link)) {
        // remove_all removes links inside as links, without entering them.
        fs::remove_all(path, ec);
        if (ec) return caused_by("无法删除目录: " + path.string(), ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        return ok_status();
    }
    fs::remove(path, ec);
    if (ec) return caused_by("无法删除文件: " + path.string(), ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return ok_status();
}

}  // namespace yat::p2p
