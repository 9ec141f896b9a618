/*
 * Runs small shell scripts through run_task_process, or feeds bytes to read_task_stdout over a
 * pipe, and checks the task record that results. That record, in a table shared with the reader
 * threads, is where progress, log lines and the outcome meet. A test first puts a running task
 * into the table, then lets the code under test work on it, and at the end takes a copy to
 * inspect. The options let a test replace how threads are started and shorten the wait for the
 * readers.
 */
#include "yat_web/task_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "task_fixture.h"

namespace yat::web {
namespace {

using testing::eventually;
using testing::ScratchDir;

class TaskRunnerTest : public ::testing::Test {
protected:
    // A running task of `program` in the table, as start_task leaves it.
    TaskRecord add_running(const std::string& program, std::vector<std::string> args = {"a"}) {
        TaskRecord r;
        r.task_id = "task-1-1";
        r.window_id = "yat-web-1";
        r.task_type = "video_to_mp4";
        r.status = std::string(kStatusRunning);
        r.progress = 0.0;
        r.logs = {"任务已创建，等待执行"};
        r.program = program;
        r.args = std::move(args);
        // The id is fixed, so each call overwrites the earlier record. Loops below rely on this to
        // begin again with progress 0.0 and one log line.
        table_->tasks[r.task_id] = r;
        return r;
    }
    // Returns a copy made under the lock, because reader threads may still be writing to the
    // record.
    TaskRecord record() {
        std::lock_guard lock(table_->mutex);
        return table_->tasks.at("task-1-1");
    }
    // Feeds `bytes` to a reader through a real pipe.
    void feed_stdout(const std::string& bytes) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The writer has its own thread because a write larger than the pipe's buffer blocks until
        // someone reads. Closing the write end is what gives the reader its end of input; without
        // it the read below would not finish.
        std::thread writer([&, w = fds[1]] {
            ASSERT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(w);
        });
        read_task_stdout("task-1-1", table_, platform::PipeReader(fds[0]));
        writer.join();
    }

    ScratchDir dir_{"runner"};
    // Shared ownership matters here: a reader thread can outlive run_task_process and still needs
    // the table.
    std::shared_ptr<TaskTable> table_ = std::make_shared<TaskTable>();
    RunnerOptions options_;
};

TEST_F(TaskRunnerTest, SuccessRecordsOutputAndOutcome) {
    std::string conv = dir_.converter("conv.exe",
                                      "echo out_time_ms=12500000\necho progress=continue\necho '  frame=1 \t'\n"
                                      "echo\necho '   '\necho 'warn line' >&2\necho progress=end");
    // The blank, the dollar sign and the empty argument must reach the program untouched, which
    // shows that no shell expands or splits them on the way.
    TaskRecord r = add_running(conv, {"-i", "in put.mov", "$TEMP", ""});
    run_task_process(table_, r, options_);

    TaskRecord done = record();
    EXPECT_EQ(done.status, kStatusSuccess);
    EXPECT_EQ(done.progress, 100.0);
    EXPECT_EQ(done.error, std::nullopt);
    // The two streams are read by separate threads, so the order of their lines is not fixed. The
    // outcome line is cut off and the creation line kept in front, and only what lies between is
    // sorted.
    std::vector<std::string> logs(done.logs.begin(), done.logs.end() - 1);
    std::sort(logs.begin() + 1, logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"任务已创建，等待执行", "[stderr] warn line", "[stdout] frame=1"}));
    EXPECT_EQ(done.logs.back(), "任务执行成功");
    EXPECT_EQ(testing::read_lines(conv + ".args"), (std::vector<std::string>{"-i", "in put.mov", "$TEMP", ""}));
}

TEST_F(TaskRunnerTest, FailureKeepsTheLastProgress) {
    // 12500000 divided by a million gives 12.5. The unreadable N/A after it leaves that value in
    // place, and a failed run does not move it to 100.
    std::string conv = dir_.converter("conv.exe", "echo out_time_ms=12500000\necho out_time_ms=N/A", 1);
    run_task_process(table_, add_running(conv), options_);
    TaskRecord done = record();
    EXPECT_EQ(done.status, kStatusFailed);
    EXPECT_EQ(done.progress, 12.5);
    EXPECT_EQ(done.error, std::optional<std::string>("工具退出码: 1"));
    EXPECT_EQ(done.logs.back(), "工具退出码: 1");
}

TEST_F(TaskRunnerTest, ProgramGoneBeforeStart) {
    std::string conv = dir_.converter("conv.exe", "");
    // The script is removed after its path was taken, so the start itself fails. The error is then
    // the system's text rather than an exit code.
    std::filesystem::remove(conv);
    run_task_process(table_, add_running(conv), options_);
    TaskRecord done = record();
    EXPECT_EQ(done.status, kStatusFailed);
    EXPECT_EQ(done.error, std::optional<std::string>("No such file or directory (os error 2)"));
    EXPECT_EQ(done.logs.back(), "启动失败: No such file or directory (os error 2)");
    EXPECT_EQ(done.progress, 0.0);
}

TEST_F(TaskRunnerTest, KeepsTheNewest200LinesThenTheOutcome) {
    std::string conv = dir_.converter("conv.exe", "i=1; while [ $i -le 250 ]; do echo \"line $i\" >&2; i=$((i+1)); done");
    run_task_process(table_, add_running(conv), options_);
    TaskRecord done = record();
    ASSERT_EQ(done.logs.size(), 201u);
    EXPECT_EQ(done.logs.front(), "[stderr] line 51");
    EXPECT_EQ(done.logs[199], "[stderr] line 250");
    EXPECT_EQ(done.logs.back(), "任务执行成功");
}

TEST_F(TaskRunnerTest, ProgressLines) {
    // The value is divided by a million and capped at 99: 150000000 would be 150 and becomes 99,
    // while 98999999 stays at 98.999999. NaN and inf also end at 99, and negative values are not
    // raised to zero.
    const std::pair<const char*, double> cases[] = {
        {"out_time_ms=12500000", 12.5},  {"out_time_ms=150000000", 99.0}, {"out_time_ms=99000000", 99.0},
        {"out_time_ms=98999999", 98.999999}, {"out_time_ms=NaN", 99.0},   {"out_time_ms=inf", 99.0},
        {"out_time_ms=-5e6", -5.0},      {"out_time_ms=+1.5e6", 1.5},      {"out_time_ms=2.", 0.000002},
    };
    for (auto [line, progress] : cases) {
        add_running("/x.exe");
        feed_stdout(std::string(line) + "\n");
        EXPECT_DOUBLE_EQ(*record().progress, progress) << line;
        // One log line is the creation line, so a progress line leaves no trace in the log.
        EXPECT_EQ(record().logs.size(), 1u) << line;
    }
    // Unreadable values change nothing and are not logged either.
    for (const char* line : {"out_time_ms=N/A", "out_time_ms= 5", "out_time_ms=", "out_time_ms=0x10", "out_time_ms=1e"}) {
        add_running("/x.exe");
        feed_stdout(std::string(line) + "\n");
        // A value must be readable as a whole. Taking "1e" as 1, for example, would give 0.000001
        // here instead of 0.0.
        EXPECT_EQ(*record().progress, 0.0) << line;
        EXPECT_EQ(record().logs.size(), 1u) << line;
    }
}

TEST_F(TaskRunnerTest, LineSplitting) {
    add_running("/x.exe");
    std::string long_line(20000, 'x');
    // Covers a CRLF ending, a line that is not valid UTF-8 and is dropped without stopping the
    // reader, a progress line that is not logged, a line of 20000 characters kept in one piece,
    // and a last line without a line break.
    feed_stdout("a\r\nb\n\xff\xfe bad\nprogress=end\n" + long_line + "\nlast");
    TaskRecord r = record();
    EXPECT_EQ(r.logs, (std::vector<std::string>{"任务已创建，等待执行", "[stdout] a", "[stdout] b",
                                                "[stdout] " + long_line, "[stdout] last"}));
}

TEST_F(TaskRunnerTest, FinishedTaskIgnoresLateOutput) {
    // A process left behind keeps the pipes open until the test lets it print.
    std::string go = dir_ / "go";
    std::string gone = dir_ / "gone";
    std::string conv = dir_.converter(
        "conv.exe", "(while [ ! -e '" + go + "' ]; do sleep 0.05; done; echo out_time_ms=5000000; echo late; "
                    "echo late >&2; touch '" + gone + "') &");
    // The process left behind holds the pipes open until "go" exists, so the runner has to give up
    // on the readers after this time and still report success.
    options_.reader_grace = std::chrono::milliseconds(200);
    // The readers end once the process left behind has closed the pipes.
    auto readers_done = std::make_shared<std::atomic<int>>(0);
    // Wraps each reader body to count the ones that have ended. The counter is shared because a
    // detached thread may outlive this function.
    options_.start_thread = [readers_done](ThreadBody body) {
        return start_detached_thread([readers_done, body = std::move(body)] {
            body();
            ++*readers_done;
        });
    };
    run_task_process(table_, add_running(conv), options_);
    EXPECT_EQ(record().status, kStatusSuccess);
    dir_.file("go");
    // Both conditions are needed: the late lines must have been printed and both readers must have
    // ended before the record proves anything. If late output counted, progress would drop from
    // 100 to 5.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(gone) && *readers_done == 2; }));
    TaskRecord done = record();
    EXPECT_EQ(done.progress, 100.0);
    EXPECT_EQ(done.logs.back(), "任务执行成功");
}

TEST_F(TaskRunnerTest, ReaderThreadThatCannotStartFailsTheTask) {
    std::string conv = dir_.converter("conv.exe", "exec sleep 30");
    std::atomic<int> calls = 0;
    options_.start_thread = [&](ThreadBody body) -> Status {
        // The first reader thread starts and the second is refused. The task then fails with the
        // thread's error, in the same form as a program that cannot be started.
        if (++calls == 2) return make_error("Resource temporarily unavailable (os error 11)");
        return start_detached_thread(std::move(body));
    };
    run_task_process(table_, add_running(conv), options_);
    TaskRecord done = record();
    EXPECT_EQ(done.status, kStatusFailed);
    EXPECT_EQ(done.error, std::optional<std::string>("Resource temporarily unavailable (os error 11)"));
    EXPECT_EQ(done.logs.back(), "启动失败: Resource temporarily unavailable (os error 11)");
}

TEST_F(TaskRunnerTest, BrokenTableIsLeftAlone) {
    std::string conv = dir_.converter("conv.exe", "echo hi");
    add_running(conv);
    table_->broken = true;
    // With the table marked broken, neither the run nor a direct append may touch the record, so
    // it stays running with its single log line.
    run_task_process(table_, record(), options_);
    append_task_log(*table_, "task-1-1", "stdout", "x");
    EXPECT_EQ(record().status, kStatusRunning);
    EXPECT_EQ(record().logs.size(), 1u);
}

}  // namespace
}  // namespace yat::web
