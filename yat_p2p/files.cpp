#include "yat_p2p/files.h"

#include <system_error>

#include "platform/system_error.h"

namespace yat::p2p {

Status remove_path(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    if (ec || !fs::exists(link)) return ok_status();
    if (fs::is_directory(link)) {
        // remove_all removes links inside as links, without entering them.
        fs::remove_all(path, ec);
        if (ec) return caused_by("无法删除目录: " + path.string(), platform::system_error_of(ec).coded_text());
        return ok_status();
    }
    fs::remove(path, ec);
    if (ec) return caused_by("无法删除文件: " + path.string(), platform::system_error_of(ec).coded_text());
    return ok_status();
}

}  // namespace yat::p2p
