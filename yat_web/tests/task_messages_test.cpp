/*
 * Sends message texts to handle_task_message and compares the reply character for character, with
 * nullopt standing for a text that is not a task message at all. The fixture's context ties
 * together an empty task table, simulated dialogs, a fixed clock and a fixed process id. A test
 * puts records straight into the table or queues dialog answers, sends a message, then looks at
 * the reply and at what happened to the records. No converter is run: where start_task gets as far
 * as the runner, the test has already replaced start_thread.
 */
#include "yat_web/task_messages.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sim/sim_dialogs.h"
#include "task_fixture.h"

namespace yat::web {
namespace {

using platform::DialogAnswer;
using testing::ScratchDir;

class TaskMessagesTest : public ::testing::Test {
protected:
    // The context keeps the address of dialogs_, so dialogs_ must stay declared before context_:
    // it is then built first and destroyed last.
    TaskMessagesTest() {
        context_ = make_task_context(std::make_shared<TaskTable>(), &dialogs_);
        context_.now_seconds = [] { return std::uint64_t{1700000000}; };
        context_.process_id = [] { return std::uint32_t{42}; };
    }
    // The window argument is the caller's identity, and the default is the window that owns most
    // of the tasks added below. Pass another id to speak as a different window.
    std::optional<std::string> handle(const std::string& text, const std::string& window = "yat-web-1") {
        return handle_task_message(context_, window, text);
    }
    // Writes to the table without its mutex, which works because no other thread touches the table
    // in these tests. Adding an id a second time replaces the record.
    void add(const std::string& id, const std::string& window, std::string_view status) {
        TaskRecord r;
        r.task_id = id;
        r.window_id = window;
        r.task_type = "video_to_mp3";
        r.status = std::string(status);
        r.progress = 0.0;
        // This path does not exist, so a run that slipped through could not start a real program.
        r.program = "/nonexistent/conv.exe";
        context_.table->tasks[id] = r;
    }
    // Uses at(), so a mistyped id throws and fails the test instead of quietly creating an empty
    // record.
    std::string status_of(const std::string& id) { return context_.table->tasks.at(id).status; }

    platform::SimDialogs dialogs_;
    TaskContext context_;
};

TEST_F(TaskMessagesTest, TextsThatAreNotTaskMessages) {
    // A text falls out for one of several reasons: broken JSON, a type that is absent or not a
    // string, a known key given twice, a type unknown here or in other letter case, or the wrong
    // shape. The array form takes one or two elements, so three are too many, as are none.
    const char* texts[] = {
        "not json",
        "{}",
        R"({"type":5})",
        R"({"type":null})",
        R"({"type":"get_tasks"} x)",
        R"({"type":"get_tasks","type":"get_tasks"})",
        R"({"type":"get_tasks","content":1,"content":2})",
        R"({"type":"GET_TASKS"})",
        R"({"type":"close_win"})",
        R"(["get_tasks",null,1])",
        "[]",
        R"("get_tasks")",
        R"({"msg_type":"close_win","message":"","content":""})",
    };
    for (const char* text : texts) EXPECT_EQ(handle(text), std::nullopt) << text;
    // Nesting of 128 levels is refused; 127 is read.
    std::string content127 = std::string(126, '[') + std::string(126, ']');
    // The enclosing object counts as a level too: 126 brackets inside it make 127 levels, and 127
    // brackets make 128.
    std::string content128 = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(handle(R"({"type":"get_tasks","content":)" + content127 + "}"));
    EXPECT_EQ(handle(R"({"type":"get_tasks","content":)" + content128 + "}"), std::nullopt);
}

TEST_F(TaskMessagesTest, ReadsBothFormsAndListsOnlyTheCallersTasks) {
    const std::string empty = R"({"tasks":[],"type":"tasks"})";
    // Blanks around the message and unknown keys such as "extra" are tolerated. In the array form
    // the second element is the content, which get_tasks ignores.
    EXPECT_EQ(handle(R"( {"extra":[1],"type":"get_tasks"} )" "\n"), empty);
    EXPECT_EQ(handle(R"(["get_tasks"])"), empty);
    EXPECT_EQ(handle("[\"get_tasks\",{\"x\":1}]\t\r\n"), empty);

    // The task belongs to the second window, so the default caller must still get an empty list
    // while the owner sees it.
    add("task-1-1", "yat-web-2", kStatusQueued);
    EXPECT_EQ(handle(R"({"type":"get_tasks"})"), empty);
    auto listed = handle(R"({"type":"get_tasks"})", "yat-web-2");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("\"task_id\":\"task-1-1\""), std::string::npos);
}

TEST_F(TaskMessagesTest, RecordAndRepliesAreWrittenExactly) {
    TaskRecord r;
    r.task_id = "task-1-42";
    r.window_id = "yat-web-1";
    r.task_type = "video_to_mp4";
    r.status = "queued";
    r.progress = 0.0;
    r.input = {"/v/a \"b\"\\c.mp4", "/v/\xe4\xb8\xad.mp4"};
    r.output = "/v/a.mp4";
    r.logs = {"任务已创建，等待执行", "tab\there\x01"};
    r.created_at = 1700000001;
    r.program = "/secret/conv.exe";
    r.args = {"-i"};
    EXPECT_EQ(serialize_task_record(r),
              R"({"created_at":1700000001,"error":null,"input":["/v/a \"b\"\\c.mp4","/v/中.mp4"],)"
              R"("logs":["任务已创建，等待执行","tab\there\u0001"],"output":"/v/a.mp4","progress":0.0,)"
              R"("status":"queued","task_id":"task-1-42","task_type":"video_to_mp4","window_id":"yat-web-1"})");
    r.error = "工具退出码: 1";
    // Absent optional values must appear as null; the keys are not left out.
    r.output.reset();
    r.progress.reset();
    // A lone byte ff is not valid UTF-8. It is written as the replacement character (bytes EF BF
    // BD), so the reply itself remains valid UTF-8.
    r.input = {"/v/\xff.mp4"};
    std::string text = serialize_task_record(r);
    EXPECT_NE(text.find(R"("error":"工具退出码: 1")"), std::string::npos);
    EXPECT_NE(text.find(R"("output":null,"progress":null)"), std::string::npos);
    EXPECT_NE(text.find("\"input\":[\"/v/\xEF\xBF\xBD.mp4\"]"), std::string::npos);

    EXPECT_EQ(error_reply("missing_task_id", "缺少 task_id"),
              R"({"code":"missing_task_id","message":"缺少 task_id","type":"error"})");
}

TEST_F(TaskMessagesTest, StartTaskRefusals) {
    add("task-1-1", "yat-web-1", kStatusQueued);
    add("task-2-1", "yat-web-2", kStatusQueued);
    add("task-3-1", "yat-web-1", kStatusSuccess);
    const std::string missing = R"({"code":"missing_task_id","message":"缺少 task_id","type":"error"})";
    const std::string unavailable =
        R"({"code":"task_unavailable","message":"任务不存在或当前状态不可执行","type":"error"})";
    // There are two kinds of refusal. Content without a string task_id inside an object is
    // "missing". An id that is unknown, owned by another window, already finished or in other
    // letter case is "unavailable", with the same text for all four.
    const std::pair<const char*, const std::string*> cases[] = {
        {R"({"type":"start_task"})", &missing},
        {R"({"type":"start_task","content":null})", &missing},
        {R"({"type":"start_task","content":{"task_id":5}})", &missing},
        {R"({"type":"start_task","content":["task-1-1"]})", &missing},
        {R"({"type":"start_task","content":{"task_id":"task-9-9"}})", &unavailable},
        {R"({"type":"start_task","content":{"task_id":"task-2-1"}})", &unavailable},
        {R"({"type":"start_task","content":{"task_id":"task-3-1"}})", &unavailable},
        {R"({"type":"start_task","content":{"task_id":"TASK-1-1"}})", &unavailable},
    };
    for (auto [text, reply] : cases) EXPECT_EQ(handle(text), *reply) << text;
    // A refusal must leave the records alone, including the caller's own queued task, which two of
    // the cases come close to naming.
    EXPECT_EQ(status_of("task-1-1"), kStatusQueued);
    EXPECT_EQ(status_of("task-2-1"), kStatusQueued);
    EXPECT_EQ(status_of("task-3-1"), kStatusSuccess);
}

TEST_F(TaskMessagesTest, StartTaskOnlyOnce) {
    add("task-1-1", "yat-web-1", kStatusQueued);
    std::vector<ThreadBody> started;
    // Keeps the thread body without running it, so the task stays in the running state and the
    // number of starts can be counted.
    context_.runner.start_thread = [&](ThreadBody body) {
        started.push_back(std::move(body));
        return ok_status();
    };
    EXPECT_EQ(handle(R"({"type":"start_task","content":{"task_id":"task-1-1"}})"),
              R"({"task_id":"task-1-1","type":"task_started"})");
    EXPECT_EQ(status_of("task-1-1"), kStatusRunning);
    EXPECT_EQ(started.size(), 1u);
    // The first request moved the task out of the queued state. The second is therefore refused
    // before the runner is asked for another thread.
    auto again = handle(R"({"type":"start_task","content":{"task_id":"task-1-1"}})");
    EXPECT_NE(again->find("task_unavailable"), std::string::npos);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(TaskMessagesTest, RunnerThatCannotStartFailsTheTask) {
    add("task-1-1", "yat-web-1", kStatusQueued);
    // The reply is task_started even when the thread cannot be made. The failure shows only in the
    // record: error holds the bare text, while the last log line puts a prefix before it.
    context_.runner.start_thread = [](ThreadBody) -> Status { return make_error("no threads (os error 11)"); };
    EXPECT_EQ(handle(R"({"type":"start_task","content":{"task_id":"task-1-1"}})"),
              R"({"task_id":"task-1-1","type":"task_started"})");
    const TaskRecord& r = context_.table->tasks.at("task-1-1");
    EXPECT_EQ(r.status, kStatusFailed);
    EXPECT_EQ(r.error, std::optional<std::string>("no threads (os error 11)"));
    EXPECT_EQ(r.logs.back(), "启动失败: no threads (os error 11)");
}

TEST_F(TaskMessagesTest, ChooseFiles) {
    ScratchDir dir("choose");
    std::string clip = dir.file("clip.mp4", "12345");
    std::string odd = dir.file("\xff.mov", "1");
    // A chosen file that does not exist is still listed, with size 0. The one whose name is not
    // valid UTF-8 gets an empty name and a replacement character in its path, yet its size of 1
    // shows that the real bytes were used to look it up.
    dialogs_.push_answer(DialogAnswer::files({clip, dir / "missing.mp4", odd}));
    std::string base = dir.path().string();
    EXPECT_EQ(handle(R"({"type":"choose_files","content":{"ignored":true}})"),
              R"({"files":[{"name":"clip.mp4","path":")" + base + R"(/clip.mp4","size":5},)" +
                  R"({"name":"missing.mp4","path":")" + base + R"(/missing.mp4","size":0},)" +
                  R"({"name":"","path":")" + base + "/\xEF\xBF\xBD.mov\",\"size\":1}],"
                  R"("type":"file_selection_completed"})");
    EXPECT_EQ(dialogs_.last_title(), std::optional<std::string>("选择媒体文件"));

    // A cancelled dialog and a failed one give the same reply, an empty list rather than an error.
    dialogs_.push_answer(DialogAnswer::cancel());
    EXPECT_EQ(handle(R"(["choose_files"])"), R"({"files":[],"type":"file_selection_completed"})");
    dialogs_.push_answer(DialogAnswer::fail());
    EXPECT_EQ(handle(R"(["choose_files"])"), R"({"files":[],"type":"file_selection_completed"})");
}

TEST_F(TaskMessagesTest, ChooseOutputDir) {
    dialogs_.push_answer(DialogAnswer::folder("/out/\"x\""));
    EXPECT_EQ(handle(R"({"type":"choose_output_dir"})"),
              R"({"path":"/out/\"x\"","type":"output_dir_selection_completed"})");
    EXPECT_EQ(dialogs_.last_title(), std::optional<std::string>("选择输出目录"));
    // Without a choice the path is null, unlike the empty list that choose_files sends.
    dialogs_.push_answer(DialogAnswer::cancel());
    EXPECT_EQ(handle(R"({"type":"choose_output_dir"})"), R"({"path":null,"type":"output_dir_selection_completed"})");
    EXPECT_EQ(dialogs_.shown().size(), 2u);
}

TEST_F(TaskMessagesTest, BrokenTableIsReportedNotUsed) {
    add("task-1-1", "yat-web-1", kStatusQueued);
    context_.table->broken = true;
    const std::string broken = table_broken_reply();
    EXPECT_EQ(handle(R"({"type":"get_tasks"})"), broken);
    EXPECT_EQ(handle(R"({"type":"start_task","content":{"task_id":"task-1-1"}})"), broken);
    // Reads the map directly, past the broken flag, to show that start_task did not change the
    // queued record.
    EXPECT_EQ(status_of("task-1-1"), kStatusQueued);
}

}  // namespace
}  // namespace yat::web
