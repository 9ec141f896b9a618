#pragma once
// One refresh of the task list: fetch, order, check and make room for each
// file, fetch missing .torrent files, hand the files to the engine, apply the
// rate limits, publish the rows and force a status write.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "yat_p2p/task_list_client.h"
#include "yat_p2p/worker.h"

namespace yat::p2p {

struct TaskPaths {
    std::filesystem::path save_dir;
    std::filesystem::path torrent_path;
    std::filesystem::path file_path;
};

Status sync_tasks(WorkerContext& ctx);

Result<TaskPaths> resolve_task_paths(const std::filesystem::path& files_dir, const FileConfig& file);
Status check_safe_file_name(std::string_view value, std::string_view label);
Result<std::uint64_t> free_space_of(FreeSpace& space, const std::filesystem::path& folder);

}  // namespace yat::p2p
