#include "yat_web/task_runner.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.h"
#include "platform/system_error.h"

namespace yat::web {
namespace {

constexpr std::string_view kOutTimePrefix = "out_time_ms=";
constexpr std::string_view kProgressPrefix = "progress=";

// Counts the readers still running; the runner waits on it, boundedly.
class ReaderLatch {
public:
    explicit ReaderLatch(int count) : remaining_(count) {}
    void count_down() {
        std::lock_guard lock(mutex_);
        if (--remaining_ == 0) done_.notify_all();
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [&] { return remaining_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int remaining_;
};

struct CountDownOnExit {
    std::shared_ptr<ReaderLatch> latch;
    ~CountDownOnExit() {
        if (latch) latch->count_down();
    }
};

bool is_running(const TaskRecord& record) { return record.status == kStatusRunning; }

// Splits the pipe's bytes into lines at '\n' (a '\r' before it is dropped; a
// last line without '\n' counts) and hands each UTF-8 line to `on_line`.
template <class OnLine>
void read_lines(platform::PipeReader& pipe, OnLine on_line) {
    std::string pending;
    char buffer[8192];
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_valid_utf8(line)) on_line(line);
    };
    while (true) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        pending.append(buffer, *n);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            emit(std::string_view(pending).substr(start, nl - start));
        pending.erase(0, start);
    }
    if (!pending.empty()) emit(pending);
    pipe.close();
}

// A double in the standard decimal text form, as a whole: an optional sign,
// digits with an optional point and exponent, or inf, infinity or NaN in any
// letter case. Values beyond the range of a double read as ±inf or ±0.
std::optional<double> parse_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double sign = negative ? -1.0 : 1.0;
    if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity")) return sign * INFINITY;
    if (ascii_iequals(text, "nan")) return NAN;
    if (text.empty() || !(is_ascii_digit(text.front()) || text.front() == '.')) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        std::string copy(text);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return sign * value;
}

void set_task_progress(TaskTable& table, const std::string& task_id, double out_time_us) {
    double seconds = out_time_us / 1'000'000.0;
    // Held below 100 while the tool works; only success sets 100.
    double progress = (std::isnan(seconds) || seconds >= 99.0) ? 99.0 : seconds;
    TaskTableLock lock(table);
    if (lock.broken()) return;
    TaskRecord* record = lock.find(task_id);
    if (record && is_running(*record)) record->progress = progress;
}

void handle_stdout_line(const std::string& task_id, TaskTable& table, std::string_view line) {
    if (line.starts_with(kOutTimePrefix)) {
        if (auto value = parse_float(line.substr(kOutTimePrefix.size()))) set_task_progress(table, task_id, *value);
        return;
    }
    if (line.starts_with(kProgressPrefix)) return;
    append_task_log(table, task_id, "stdout", line);
}

void record_outcome(TaskTable& table, const std::string& task_id, const Result<int>& exit) {
    TaskTableLock lock(table);
    if (lock.broken()) return;
    TaskRecord* record = lock.find(task_id);
    if (!record) return;
    if (!exit) {
        record->status = kStatusFailed;
        record->error = exit.error();
        record->logs.push_back("启动失败: " + exit.error());
        return;
    }
    if (*exit == 0) {
        record->status = kStatusSuccess;
        record->progress = 100.0;
        record->logs.push_back("任务执行成功");
        return;
    }
    std::string text = "工具退出码: " + std::to_string(static_cast<std::int32_t>(*exit));
    record->status = kStatusFailed;
    record->error = text;
    record->logs.push_back(text);
}

}  // namespace

Status start_detached_thread(ThreadBody body) {
    try {
        std::thread(std::move(body)).detach();
        return ok_status();
    } catch (const std::system_error& e) {
        return platform::os_error(e.code());
    }
}

void task_thread(std::shared_ptr<TaskTable> table, TaskRecord record, RunnerOptions options) {
    run_task_process(std::move(table), std::move(record), options);
}

void run_task_process(std::shared_ptr<TaskTable> table, TaskRecord record, const RunnerOptions& options) {
    auto child = platform::spawn_process({record.program, record.args, record.hide_window});
    if (!child) {
        record_outcome(*table, record.task_id, Result<int>(Error{child.error()}));
        return;
    }

    auto latch = std::make_shared<ReaderLatch>(2);
    // Pipes are moved into the thread bodies only when the thread starts.
    auto out = std::make_shared<platform::PipeReader>(std::move(child->out));
    auto err = std::make_shared<platform::PipeReader>(std::move(child->err));
    Status started = options.start_thread([id = record.task_id, table, out, latch] {
        CountDownOnExit done{latch};
        read_task_stdout(id, table, std::move(*out));
    });
    if (started) {
        started = options.start_thread([id = record.task_id, table, err, latch] {
            CountDownOnExit done{latch};
            read_task_stderr(id, table, std::move(*err));
        });
    }
    if (!started) {
        // Nobody would read the program's output: end it rather than leave it
        // running behind a task that reports failure.
        platform::kill_process(child->pid);
        platform::wait_process(child->pid);
        record_outcome(*table, record.task_id, Result<int>(Error{started.error()}));
        return;
    }

    Result<int> exit = platform::wait_process(child->pid);
    // Let the readers take the program's last lines first, so that the
    // outcome is the final log entry.
    latch->wait_for(options.reader_grace);
    record_outcome(*table, record.task_id, exit);
}

void read_task_stdout(std::string task_id, std::shared_ptr<TaskTable> table, platform::PipeReader pipe) {
    read_lines(pipe, [&](std::string_view line) { handle_stdout_line(task_id, *table, line); });
}

void read_task_stderr(std::string task_id, std::shared_ptr<TaskTable> table, platform::PipeReader pipe) {
    read_lines(pipe, [&](std::string_view line) { append_task_log(*table, task_id, "stderr", line); });
}

void append_task_log(TaskTable& table, const std::string& task_id, std::string_view source, std::string_view line) {
    std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return;
    std::string entry = "[" + std::string(source) + "] " + std::string(trimmed);
    TaskTableLock lock(table);
    if (lock.broken()) return;
    TaskRecord* record = lock.find(task_id);
    // A finished task's logs are final.
    if (!record || !is_running(*record)) return;
    record->logs.push_back(std::move(entry));
    if (record->logs.size() > kTaskLogLimit)
        record->logs.erase(record->logs.begin(), record->logs.end() - kTaskLogLimit);
}

void record_start_failure(TaskTable& table, const std::string& task_id, const std::string& error) {
    record_outcome(table, task_id, Result<int>(Error{error}));
}

}  // namespace yat::web
