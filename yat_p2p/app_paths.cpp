/*
 * Derives the seeder's paths from its executable's folder and proves the files folder usable by a
 * real write, returning each failure as an error with its reason.
 */
#include "yat_p2p/app_paths.h"

#include <fstream>

#include "platform/process_path.h"
#include "platform/system_error.h"

namespace yat::p2p {
namespace {

std::string reason(const std::error_code& ec) { return platform::system_error_of(ec).coded_text(); }

}  // namespace

AppPaths app_paths_in(const std::filesystem::path& base_dir) {
    return AppPaths{base_dir, base_dir / "files", base_dir / "status.json", base_dir / "config.json"};
}

Result<AppPaths> resolve_app_paths() {
    auto exe = platform::executable_path();
    if (!exe) return caused_by("无法获取程序路径", exe.error());
    if (!exe->has_parent_path() || exe->parent_path().empty()) return Error{"程序路径没有父目录"};
    return app_paths_in(exe->parent_path());
}

Status check_files_dir_writable(const AppPaths& paths) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(paths.files_dir, ec);
    if (ec) return caused_by("无法创建 files 目录", reason(ec));
    // Catches something other than a folder under that name, even if the creation reported no
    // error.
    if (!fs::is_directory(paths.files_dir, ec))
        return caused_by("无法创建 files 目录", reason(std::make_error_code(std::errc::not_a_directory)));
    const fs::path probe = paths.files_dir / ".yat_p2p_write_test";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "ok";
        // Closing flushes the buffered bytes, so a failed write shows in the test below and is not
        // lost in the destructor.
        out.close();
        if (!out) {
            // The stream carries no error code, so the reason is chosen here: a folder in the
            // probe's place, or else permission denied.
            const auto err = fs::is_directory(probe) ? std::make_error_code(std::errc::is_a_directory)
                                                     : std::make_error_code(std::errc::permission_denied);
            return caused_by("files 目录没有写入权限", reason(err));
        }
    }
    fs::remove(probe, ec);
    if (ec) return caused_by("files 目录无法删除临时测试文件", reason(ec));
    return ok_status();
}

}  // namespace yat::p2p
