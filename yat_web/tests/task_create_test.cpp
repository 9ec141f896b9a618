/*
 * Checks how a create_task message turns into a queued task record or a refusal, by calling the
 * message handler directly with simulated dialogs. The clock and the process id are fixed, so ids
 * and whole replies can be compared as exact text. Tests pass raw JSON content through create(),
 * then compare the reply and read the record from the shared task table. The last test also starts
 * tasks that run a small script and takes the table's mutex to read their records; the others
 * start nothing and read without it.
 */
#include "yat_web/task_create.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_dialogs.h"
#include "task_fixture.h"
#include "yat_web/path_vars.h"
#include "yat_web/task_messages.h"

namespace yat::web {
namespace {

using testing::eventually;
using testing::ScratchDir;

// dialogs_ is declared before context_ because the context keeps a pointer to it, and so it is
// also destroyed later. dir_ is ready by the time the constructor body creates files in it.
class TaskCreateTest : public ::testing::Test {
protected:
    TaskCreateTest() {
        context_ = make_task_context(std::make_shared<TaskTable>(), &dialogs_);
        // With these two values the first id is task-1700000000-42, whatever the real time and
        // process.
        context_.now_seconds = [] { return std::uint64_t{1700000000}; };
        context_.process_id = [] { return std::uint32_t{42}; };
        conv_ = dir_.converter("conv.exe", "echo out_time_ms=1000000\necho done >&2");
        clip_ = dir_.file("v/clip.final.mov");
        other_ = dir_.file("v/other.mp4");
        // A folder with a media file's name: it has to be refused for being a folder, since its
        // extension is acceptable.
        std::filesystem::create_directories(dir_ / "folder.mp4");
    }
    // The content is spliced in as text and not built as a JSON object, so tests can send repeated
    // keys and wrong types. It suits only messages that get a reply, because the result is
    // dereferenced.
    std::string create(const std::string& content, const std::string& window = "yat-web-1") {
        return *handle_task_message(context_, window, R"({"type":"create_task","content":)" + content + "}");
    }
    // A JSON string literal.
    static std::string q(const std::string& text) { return "\"" + text + "\""; }
    // The reference points into the table and ends with tasks.clear(), so tests that clear the
    // table call this again.
    const TaskRecord& only_record() {
        EXPECT_EQ(context_.table->tasks.size(), 1u);
        return context_.table->tasks.begin()->second;
    }

    platform::SimDialogs dialogs_;
    TaskContext context_;
    ScratchDir dir_{"create"};
    std::string conv_, clip_, other_;
};

TEST(TaskArgs, EachTaskTypesArgumentList) {
    using Args = std::vector<std::string>;
    // These arguments come first for each type; only the tail varies.
    const Args head{"-hide_banner", "-n", "-i", "/v/clip.final.mov", "-progress", "pipe:1"};
    const std::pair<const char*, Args> cases[] = {
        {"extract_frames", {"-vf", "fps=1", "/v/clip.final.jpg"}},
        {"video_to_m3u8",
         {"-c:v", "libx264", "-c:a", "aac", "-f", "hls", "-hls_time", "6", "-hls_playlist_type", "vod",
          "/v/clip.final.m3u8"}},
        {"video_to_mp3", {"-vn", "-codec:a", "libmp3lame", "/v/clip.final.mp3"}},
        {"video_to_mp4", {"-c:v", "libx264", "-c:a", "aac", "/v/clip.final.mp4"}},
    };
    for (const auto& [type, tail] : cases) {
        Args expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(build_task_args(type, "/v/clip.final.mov"), expected) << type;
    }
    // An input that already has the target extension gives an output path equal to the input path.
    EXPECT_EQ(build_task_args("video_to_mp4", "/v/a.mp4")->back(), "/v/a.mp4");
    // A leading dot does not start an extension, so .hidden is kept whole and .mp3 is added.
    EXPECT_EQ(build_task_args("video_to_mp3", "/v/.hidden")->back(), "/v/.hidden.mp3");
    EXPECT_EQ(build_task_args("video_to_mp3", "clip")->back(), "clip.mp3");
    // Type names are case-sensitive, and an unknown one gives no list at all.
    EXPECT_EQ(build_task_args("Video_to_mp3", "/v/a.mp4"), std::nullopt);
}

TEST_F(TaskCreateTest, CreatesAQueuedTaskAndRepliesTheList) {
    // Of the five inputs, the missing file and the number 5 are skipped, while the repeated clip
    // is kept. That leaves clip, other, clip, and the first one left decides the arguments and the
    // output name.
    std::string reply = create(R"({"task_type":"video_to_m3u8","inputs":[)" + q(dir_ / "v/missing.mov") + "," +
                               q(clip_) + ",5," + q(other_) + "," + q(clip_) + "],\"exe_path\":" + q(conv_) + "}");
    const TaskRecord& r = only_record();
    // The reply must embed exactly what serialize_task_record produces, with the keys in
    // alphabetical order.
    EXPECT_EQ(reply, R"({"tasks":[)" + serialize_task_record(r) + R"(],"type":"tasks"})");
    EXPECT_EQ(r.task_id, "task-1700000000-42");
    EXPECT_EQ(r.created_at, 1700000000u);
    EXPECT_EQ(r.status, kStatusQueued);
    EXPECT_EQ(r.progress, 0.0);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.logs, std::vector<std::string>{"任务已创建，等待执行"});
    EXPECT_EQ(r.input, (std::vector<std::string>{clip_, other_, clip_}));
    EXPECT_EQ(r.args, *build_task_args("video_to_m3u8", clip_));
    EXPECT_EQ(r.output, std::optional<std::string>(dir_ / "v/clip.final.m3u8"));
    EXPECT_EQ(r.program, conv_);
    EXPECT_TRUE(r.hide_window);
    // Progress has to be written as 0.0 and not 0, which only a check on the reply text can show.
    EXPECT_NE(reply.find(R"("progress":0.0,"status":"queued")"), std::string::npos);
}

TEST_F(TaskCreateTest, CommandForm) {
    // Object form: program variables expand, arguments stay as given.
    ::setenv("TEMP", dir_.path().c_str(), 1);
    // With a command present, the invalid exe_path and the outer hide_window do not count. The
    // program is trimmed before $TEMP is expanded, and the unknown key "other" is tolerated.
    create(R"({"task_type":"video_to_mp4","inputs":[)" + q(clip_) +
           R"(],"exe_path":5,"hide_window":true,"command":{"program":" $TEMP/conv.exe ","args":["$TEMP","x"],"hide_window":false,"other":1}})");
    const TaskRecord& r = only_record();
    EXPECT_EQ(r.program, conv_);
    EXPECT_EQ(r.args, (std::vector<std::string>{"$TEMP", "x"}));
    // A command names no output of its own, so its last argument is taken.
    EXPECT_EQ(r.output, std::optional<std::string>("x"));
    EXPECT_FALSE(r.hide_window);

    // Array form, and the last of a repeated key.
    context_.table->tasks.clear();
    create(R"({"task_type":"video_to_mp4","inputs":[)" + q(clip_) + R"(],"command":[)" + q(conv_) +
           R"(,["a"],false]})");
    EXPECT_FALSE(only_record().hide_window);
    context_.table->tasks.clear();
    // The first program, "x", is not an absolute path and would be refused, so a created task
    // proves that the last of the repeated keys is used.
    create(R"({"task_type":"video_to_mp4","inputs":[)" + q(clip_) + R"(],"command":{"program":"x","program":)" +
           q(conv_) + R"(,"args":["b"]}})");
    EXPECT_EQ(only_record().args, std::vector<std::string>{"b"});
    EXPECT_TRUE(only_record().hide_window);
}

TEST_F(TaskCreateTest, ExePathHideWindow) {
    // Only a JSON false shows the window. The string "false" and the number 0 are not booleans and
    // fall back to hidden, whereas a command with such a value is refused.
    const std::pair<const char*, bool> cases[] = {{"false", false}, {"true", true}, {"\"false\"", true}, {"0", true}};
    for (auto [value, hidden] : cases) {
        context_.table->tasks.clear();
        create(R"({"task_type":"video_to_mp3","inputs":[)" + q(clip_) + "],\"exe_path\":" + q(conv_) +
               ",\"hide_window\":" + value + "}");
        EXPECT_EQ(only_record().hide_window, hidden) << value;
    }
}

TEST_F(TaskCreateTest, RefusalsInStepOrder) {
    const std::string invalid_task = R"({"code":"invalid_task","message":"任务类型或输入文件无效","type":"error"})";
    const std::string invalid_command =
        R"({"code":"invalid_command","message":"command 必须包含 program 和 args 数组","type":"error"})";
    const std::string missing_exe =
        R"({"code":"missing_exe_path","message":"必须提供 exe_path 或 command.program","type":"error"})";
    auto bad_exe = [](std::string_view message) {
        return R"({"code":"invalid_exe_path","message":")" + std::string(message) + R"(","type":"error"})";
    };
    // Both fragments are valid by themselves, so a case that uses them fails for the part it adds
    // or leaves out.
    const std::string inputs = R"("inputs":[)" + q(clip_) + "]";
    const std::string exe = R"("exe_path":)" + q(conv_);
    // Grouped in the order of the checks: task type and inputs, then command, then exe_path. A
    // command that is present but wrong, even null, is refused without falling back to a valid
    // exe_path. The array form takes two or three elements, so one and four both fail.
    const std::pair<std::string, std::string> cases[] = {
        {"null", invalid_task},
        {"[1]", invalid_task},
        {R"({"task_type":"video_to_mp5",)" + inputs + "," + exe + "}", invalid_task},
        {R"({"task_type":"video_to_mp4","inputs":[)" + q(dir_ / "folder.mp4") + "]," + exe + "}", invalid_task},
        {R"({"task_type":"video_to_mp4","inputs":)" + q(clip_) + "," + exe + "}", invalid_task},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":null,)" + exe + "}", invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":{"program":)" + q(conv_) + R"(,"args":[]},)" +
             exe + "}",
         invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":{"program":" \t","args":["a"]}})", invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":{"program":)" + q(conv_) +
             R"(,"args":["a"],"hide_window":"false"}})",
         invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":{"program":)" + q(conv_) + R"(,"args":["a",1]}})",
         invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":[)" + q(conv_) + "]}", invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":[)" + q(conv_) + R"(,["a"],false,1]})",
         invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"command":"conv.exe"})", invalid_command},
        {R"({"task_type":"video_to_mp4",)" + inputs + "}", missing_exe},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"exe_path":5})", missing_exe},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"exe_path":"conv.exe"})", bad_exe(kNotAbsolute)},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"exe_path":"$NOPE/conv.exe"})",
         bad_exe(std::string(kUnsupportedVariable) + "$NOPE")},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"exe_path":)" + q(dir_ / "v/clip.final.mov") + "}",
         bad_exe(kNotExe)},
        {R"({"task_type":"video_to_mp4",)" + inputs + R"(,"exe_path":)" + q(dir_ / "gone.exe") + "}",
         bad_exe(kNoSuchFile)},
    };
    for (const auto& [content, reply] : cases) EXPECT_EQ(create(content), reply) << content;
    // The table is shared by all cases, so one check at the end covers them all.
    EXPECT_TRUE(context_.table->tasks.empty());
}

// The clock stands still, so three creations compete for one id: the first gets it plain and the
// next two get -2 and -3. The last reply has to list all three.
TEST_F(TaskCreateTest, TasksCreatedInTheSameSecondKeepDistinctIds) {
    const std::string content = R"({"task_type":"video_to_mp3","inputs":[)" + q(clip_) + "],\"exe_path\":" + q(conv_) + "}";
    create(content);
    create(content);
    std::string reply = create(content);
    ASSERT_EQ(context_.table->tasks.size(), 3u);
    for (const char* id : {"task-1700000000-42", "task-1700000000-42-2", "task-1700000000-42-3"}) {
        EXPECT_TRUE(context_.table->tasks.contains(id)) << id;
        EXPECT_NE(reply.find(std::string("\"task_id\":\"") + id + "\""), std::string::npos) << id;
    }
}

TEST_F(TaskCreateTest, EachTaskTypeRunsWithItsArguments) {
    for (const char* type : {"extract_frames", "video_to_m3u8", "video_to_mp3", "video_to_mp4"}) {
        // Clearing the table frees the id, so each round gets the same one without a suffix.
        context_.table->tasks.clear();
        // Removes the previous round's record, so that old arguments cannot pass for this run's.
        std::filesystem::remove(conv_ + ".args");
        create(std::string(R"({"task_type":")") + type + R"(","inputs":[)" + q(clip_) + "],\"exe_path\":" + q(conv_) + "}");
        const std::string id = "task-1700000000-42";
        auto started = handle_task_message(context_, "yat-web-1",
                                           R"({"type":"start_task","content":{"task_id":")" + id + "\"}}");
        ASSERT_EQ(started, R"({"task_id":")" + id + R"(","type":"task_started"})");
        // The running task updates its record concurrently, so each poll takes the mutex, and
        // releases it between polls to let the update through.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(context_.table->mutex);
            return context_.table->tasks.at(id).status != kStatusRunning;
        })) << type;
        // Held to the end of the round because r refers into the table.
        std::lock_guard lock(context_.table->mutex);
        const TaskRecord& r = context_.table->tasks.at(id);
        EXPECT_EQ(r.status, kStatusSuccess) << type;
        // Compares what the script really received with the list that the TaskArgs test pins down
        // literally.
        EXPECT_EQ(testing::read_lines(conv_ + ".args"), *build_task_args(type, clip_)) << type;
        EXPECT_EQ(r.logs, (std::vector<std::string>{"任务已创建，等待执行", "[stderr] done", "任务执行成功"}));
    }
}

}  // namespace
}  // namespace yat::web
