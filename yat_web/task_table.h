#pragma once
// The media tasks of the process: one record per task, keyed by task id,
// behind one mutex. The table is shared by reference count between the
// event-loop thread and the runner and reader threads of started tasks.
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yat::web {

inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";

struct TaskRecord {
    // Written to pages.
    std::string task_id;
    std::string window_id;
    std::string task_type;
    std::string status;
    std::optional<double> progress;
    std::vector<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> error;
    std::vector<std::string> logs;
    std::uint64_t created_at = 0;
    // Internal.
    std::string program;
    std::vector<std::string> args;
    bool hide_window = true;
};

struct TaskTable {
    std::mutex mutex;
    std::map<std::string, TaskRecord> tasks;
    // Set when an exception escaped while the lock was held: the records may
    // be half-changed, so every later user skips its work.
    bool broken = false;
};

// Holds the table's lock; marks the table broken when it is released while an
// exception unwinds.
class TaskTableLock {
public:
    explicit TaskTableLock(TaskTable& table)
        : table_(table), lock_(table.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~TaskTableLock() {
        if (std::uncaught_exceptions() > exceptions_) table_.broken = true;
    }
    TaskTableLock(const TaskTableLock&) = delete;
    TaskTableLock& operator=(const TaskTableLock&) = delete;

    bool broken() const { return table_.broken; }
    std::map<std::string, TaskRecord>& tasks() { return table_.tasks; }
    // The record of `task_id`, or nullptr.
    TaskRecord* find(const std::string& task_id) {
        auto it = table_.tasks.find(task_id);
        return it == table_.tasks.end() ? nullptr : &it->second;
    }

private:
    TaskTable& table_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

// Adds `record` under its id, or under the id with "-2", "-3", ... appended
// when that is taken: a record is never replaced. Returns the id used, or
// nothing when the table is broken.
std::optional<std::string> insert_new_task(TaskTable& table, TaskRecord record);

}  // namespace yat::web
