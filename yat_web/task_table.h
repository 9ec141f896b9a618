#pragma once
// Placeholder until the task runner lands: the task table shared by reference
// count so runner threads can keep it.
#include <map>
#include <mutex>
#include <string>

namespace yat::web {

struct TaskRecord {};

struct TaskTable {
    std::mutex mutex;
    std::map<std::string, TaskRecord> records;
};

}  // namespace yat::web
