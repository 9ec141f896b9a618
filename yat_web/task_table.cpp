/*
 * Adds records to the shared table; the search for a free id and the insertion happen under one
 * lock.
 */
#include "yat_web/task_table.h"

#include <utility>

namespace yat::web {

std::optional<std::string> insert_new_task(TaskTable& table, TaskRecord record) {
    TaskTableLock lock(table);
    if (lock.broken()) return std::nullopt;
    std::string id = record.task_id;
    // Each try starts from the original id, so suffixes never pile up.
    for (int n = 2; lock.tasks().contains(id); ++n) id = record.task_id + "-" + std::to_string(n);
    record.task_id = id;
    lock.tasks().emplace(id, std::move(record));
    return id;
}

}  // namespace yat::web
