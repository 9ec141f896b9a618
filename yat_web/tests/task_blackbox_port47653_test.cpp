// yat_web run under the simulated desktop, acting as the page that posts task
// messages and reading the yat-task events it receives; the tasks run a
// converter-like script named with ".exe".
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "testing/blackbox.h"
#include "testing/eventually.h"
#include "testing/sim_desktop_client.h"

namespace yat::web {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace bb = blackbox;

constexpr std::uint16_t kPort = 47653;
constexpr std::size_t kKeptScripts = 200;

// Plays the page: start() launches yat_web and fills label_, pid_ and the desktop connection, so
// it must come before post and everything built on it. Scripts and files can be written before or
// after it, as long as they exist when a message names them.
class TaskBlackBox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bb::port_becomes_free(kPort));
        root_ = box_.dir().string();
        box_.write_file("page.html", "<html><body>tasks</body></html>");
        // The name has two dots on purpose: outputs must replace only the last extension, giving
        // clip.final.mp4 and not clip.mp4.
        box_.write_file("v/clip.final.mov", "video");
        // The five bytes of "other" are the size 5 expected from the file dialog.
        box_.write_file("v/other.mp4", "other");
        // Covers each kind of output line: out_time_ms and progress= lines feed the progress and
        // stay out of the logs, the blank line is dropped, and frame=1 and the stderr line are
        // logged.
        converter("tools/conv.exe",
                  "echo out_time_ms=12500000\necho progress=continue\necho 'frame=1'\necho '  '\necho 'encoder ready' >&2");
    }

    // A script that records its arguments in "<itself>.args" and exits with `code`.
    std::string converter(const std::string& relative, const std::string& body, int code = 0) {
        // The args file is truncated first, so a rerun replaces the old record and a run without
        // arguments leaves an empty file. Each argument takes one line, and an empty argument
        // becomes an empty line, so it is still counted.
        box_.write_file(relative, "#!/bin/sh\n: > \"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\n" +
                                      body + "\nexit " + std::to_string(code) + "\n");
        // Without the execute bit the script could not be launched as a program.
        std::filesystem::permissions(box_.dir() / relative, std::filesystem::perms::owner_all);
        return root_ + "/" + relative;
    }

    void start(std::vector<std::pair<std::string, std::string>> env = {}) {
        std::string socket = root_ + "/desk.sock";
        env.emplace_back("YAT_SIM_DESKTOP", socket);
        // The dumped object is the single command-line argument that yat_web accepts.
        json request{{"win_flag", "tasks"}, {"url", root_ + "/page.html"}, {"keep_time", -1}};
        process_.emplace(box_.start({.args = {request.dump()}, .env = std::move(env), .time_limit = 120s}));
        ASSERT_TRUE(desk_.connect(socket)) << process_->err_so_far();
        json windows;
        // Exactly one window must exist before its label is read, since the label is taken from
        // the first entry.
        ASSERT_TRUE(desk_.wait_windows([](const json& list) { return list.size() == 1; }, &windows))
            << process_->err_so_far();
        label_ = windows[0]["label"].get<std::string>();
        // Pages post from their own document; wait until it is there.
        ASSERT_TRUE(desk_.wait_window(label_, [&](const json& w) { return w["document"]["url"] != "about:blank"; }))
            << process_->err_so_far();
        // The process id becomes part of each task id, and EachTaskTypeRunsTheConverter matches
        // the ids against it.
        pid_ = desk_.must({{"cmd", "ping"}})["pid"].get<int>();
    }

    // Posts `text` from the page; the yat-task event it brought, if any.
    std::optional<json> post(const std::string& text) {
        // The events are read right after post_message with no wait, so a reply has to be there
        // when that command returns. A missing reply shows as an unchanged count, which can be
        // recognised only while fewer than 200 events are stored.
        std::size_t before = events().size();
        desk_.must({{"cmd", "post_message"}, {"label", label_}, {"text", text}});
        json after = events();
        // The desktop keeps the newest kKeptScripts; once full, the count stays.
        if (after.size() == before && before < kKeptScripts) return std::nullopt;
        return after.back();
    }
    // A missing reply becomes a JSON string, so comparing it with an expected object fails with
    // readable text.
    json post_task(const std::string& type, const json& content) {
        auto reply = post(json{{"type", type}, {"content", content}}.dump());
        return reply ? *reply : json("<no reply>");
    }
    json events() { return (*desk_.window(label_))["yat_task_events"]; }

    json tasks() { return post_task("get_tasks", nullptr)["tasks"]; }
    // An unknown id gives JSON null, which is why wait_finished tests is_object before it reads
    // the status.
    json task(const std::string& id) {
        for (const auto& t : tasks())
            if (t["task_id"] == id) return t;
        return nullptr;
    }
    // Each poll posts get_tasks and so adds an event. At 200 ms over 60 s that can be about 300
    // events, more than the 200 kept, and post has to cope with a full list. On time-out the last
    // record seen is returned, and the caller's status check then fails.
    json wait_finished(const std::string& id) {
        json t;
        yat::testkit::eventually(
            [&] {
                t = task(id);
                return t.is_object() && t["status"] != "running" && t["status"] != "queued";
            },
            60s, 200ms);
        return t;
    }
    // Returns the id of the task just created, or an empty string after recording a failure. A
    // task made through post_task alone does not enter seen_, so a later create would take it for
    // its own.
    std::string create(const json& content) {
        json reply = post_task("create_task", content);
        if (reply["type"] != "tasks") {
            ADD_FAILURE() << reply.dump();
            return {};
        }
        // The new task is the one not seen before.
        for (const auto& t : reply["tasks"]) {
            std::string id = t["task_id"].get<std::string>();
            if (seen_.insert(id).second) return id;
        }
        ADD_FAILURE() << "no new task in " << reply.dump();
        return {};
    }
    // A missing record and a run without arguments both give an empty list, so this alone does not
    // prove that the script ran.
    std::vector<std::string> recorded_args(const std::string& relative) {
        std::vector<std::string> lines;
        std::istringstream in(box_.read_file(relative + ".args").value_or(""));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static json error(const std::string& code, const std::string& message) {
        return {{"type", "error"}, {"code", code}, {"message", message}};
    }

    // Members are destroyed in reverse order: the desktop client goes first, then the process,
    // then the sandbox with its files, and the port guard last.
    bb::PortGuard guard_{kPort};
    bb::Sandbox box_{bb::built_program("yat_web")};
    std::string root_;
    std::optional<bb::Process> process_;
    testing::SimDesktopClient desk_;
    std::string label_;
    int pid_ = 0;
    std::set<std::string> seen_;
};

TEST_F(TaskBlackBox, RepliesToEachMessageAndIgnoresOthers) {
    start();
    EXPECT_EQ(post_task("get_tasks", nullptr), (json{{"type", "tasks"}, {"tasks", json::array()}}));
    // In turn: no JSON at all, a type in the wrong case, text after a complete object, and a type
    // that is not a string. Each has to be dropped without an event, not answered with an error.
    for (const char* text : {"not json", R"({"type":"GET_TASKS"})", R"({"type":"get_tasks"} x)", R"({"type":5})"})
        EXPECT_EQ(post(text), std::nullopt) << text;

    // The dialog's answer is set before the message that opens it. The second path does not exist
    // and is still listed, with size 0.
    desk_.must({{"cmd", "dialog_answer"}, {"kind", "files"}, {"paths", {root_ + "/v/other.mp4", root_ + "/v/none.mp4"}}});
    EXPECT_EQ(post_task("choose_files", nullptr),
              (json{{"type", "file_selection_completed"},
                    {"files", {{{"name", "other.mp4"}, {"path", root_ + "/v/other.mp4"}, {"size", 5}},
                               {{"name", "none.mp4"}, {"path", root_ + "/v/none.mp4"}, {"size", 0}}}}}));
    EXPECT_EQ(desk_.must({{"cmd", "dialogs_shown"}})["last_title"], "选择媒体文件");
    // A cancelled file dialog still sends its completion event, with an empty list.
    desk_.must({{"cmd", "dialog_answer"}, {"kind", "cancel"}});
    EXPECT_EQ(post_task("choose_files", nullptr)["files"], json::array());

    desk_.must({{"cmd", "dialog_answer"}, {"kind", "folder"}, {"paths", {root_ + "/out"}}});
    EXPECT_EQ(post_task("choose_output_dir", nullptr),
              (json{{"type", "output_dir_selection_completed"}, {"path", root_ + "/out"}}));
    EXPECT_EQ(desk_.must({{"cmd", "dialogs_shown"}})["last_title"], "选择输出目录");
    desk_.must({{"cmd", "dialog_answer"}, {"kind", "fail"}});
    EXPECT_EQ(post_task("choose_output_dir", nullptr)["path"], nullptr);

    // Braces around a single string build a one-element JSON array, as inputs requires, while conv
    // below is a plain string.
    const json inputs = {root_ + "/v/clip.final.mov"};
    const json conv = root_ + "/tools/conv.exe";
    const std::pair<std::string, json> refusals[] = {
        {"start_task", error("missing_task_id", "缺少 task_id")},
        {"start_task", error("task_unavailable", "任务不存在或当前状态不可执行")},
        {"create_task", error("invalid_task", "任务类型或输入文件无效")},
        {"create_task", error("invalid_command", "command 必须包含 program 和 args 数组")},
        {"create_task", error("missing_exe_path", "必须提供 exe_path 或 command.program")},
        {"create_task", error("invalid_exe_path", "exe_path 必须指向 .exe 文件")},
        {"create_task", error("invalid_exe_path", "exe_path 指向的文件不存在或不可访问")},
    };
    // Matched to refusals by index, so both lists must keep the same order and length. In turn: an
    // id that is not a string, an unknown id, a folder as input, empty args, an exe_path that is a
    // number, a file that is not .exe, and an .exe that does not exist.
    const json contents[] = {
        {{"task_id", 5}},
        {{"task_id", "task-1-1"}},
        {{"task_type", "video_to_mp4"}, {"inputs", {root_ + "/v"}}, {"exe_path", conv}},
        {{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"command", {{"program", conv}, {"args", json::array()}}}},
        {{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", 5}},
        {{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/v/other.mp4"}},
        {{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/tools/none.exe"}},
    };
    for (std::size_t i = 0; i < std::size(refusals); ++i)
        EXPECT_EQ(post_task(refusals[i].first, contents[i]), refusals[i].second) << contents[i].dump();
    // Not one of the refused requests may leave a task behind.
    EXPECT_EQ(tasks(), json::array());
}

TEST_F(TaskBlackBox, EachTaskTypeRunsTheConverter) {
    start();
    const std::string clip = root_ + "/v/clip.final.mov";
    // Holds only the arguments that differ by type. The output path comes last and lies beside the
    // first input.
    const std::pair<std::string, std::vector<std::string>> types[] = {
        {"extract_frames", {"-vf", "fps=1", root_ + "/v/clip.final.jpg"}},
        {"video_to_m3u8",
         {"-c:v", "libx264", "-c:a", "aac", "-f", "hls", "-hls_time", "6", "-hls_playlist_type", "vod",
          root_ + "/v/clip.final.m3u8"}},
        {"video_to_mp3", {"-vn", "-codec:a", "libmp3lame", root_ + "/v/clip.final.mp3"}},
        {"video_to_mp4", {"-c:v", "libx264", "-c:a", "aac", root_ + "/v/clip.final.mp4"}},
    };
    // Created back to back, most of them within one second: every id is distinct.
    std::vector<std::string> ids;
    for (const auto& [type, tail] : types) {
        // Each type gets a script of its own, so the tasks can run at the same time without
        // overwriting each other's args file. The script echoes its first argument, hence the log
        // line "-hide_banner done" further down.
        converter("tools/" + type + ".exe", "echo out_time_ms=1000000\necho \"$1 done\" >&2");
        ids.push_back(create({{"task_type", type},
                              {"inputs", {clip, root_ + "/v/other.mp4"}},
                              {"exe_path", "$AppPath" + root_ + "/tools/" + type + ".exe"}}));
    }
    // The optional last number appears when an id for the same second and process is already
    // taken.
    const std::regex id_form("task-[0-9]+-" + std::to_string(pid_) + "(-[0-9]+)?");
    ASSERT_EQ(tasks().size(), std::size(types));
    for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, id_form)) << id;

    // Read before any start_task, so the record must still be in its initial state.
    json fresh = task(ids[0]);
    EXPECT_EQ(fresh["status"], "queued");
    EXPECT_EQ(fresh["progress"], 0.0);
    EXPECT_EQ(fresh["error"], nullptr);
    EXPECT_EQ(fresh["logs"], json::array({"任务已创建，等待执行"}));
    EXPECT_EQ(fresh["input"], json::array({clip, root_ + "/v/other.mp4"}));
    EXPECT_EQ(fresh["output"], root_ + "/v/clip.final.jpg");

    // All tasks are started before any is waited for; the reply confirms the start and not the
    // result.
    for (const auto& id : ids)
        EXPECT_EQ(post_task("start_task", {{"task_id", id}}), (json{{"type", "task_started"}, {"task_id", id}}));
    // A second start is refused whether the first run is still going or has already ended, so the
    // check does not depend on timing.
    EXPECT_EQ(post_task("start_task", {{"task_id", ids[0]}})["code"], "task_unavailable");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& [type, tail] = types[i];
        json done = wait_finished(ids[i]);
        EXPECT_EQ(done["status"], "success") << done.dump();
        EXPECT_EQ(done["progress"], 100.0);
        EXPECT_EQ(done["logs"], json::array({"任务已创建，等待执行", "[stderr] -hide_banner done", "任务执行成功"}));
        // Only the first input follows -i, although the record lists both.
        std::vector<std::string> expected{"-hide_banner", "-n", "-i", clip, "-progress", "pipe:1"};
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(recorded_args("tools/" + type + ".exe"), expected) << type;
    }
}

TEST_F(TaskBlackBox, OutcomesOfTheConverter) {
    // 12500000 / 1000000 gives progress 12.5. The N/A line that follows must leave that value
    // alone, and the failed exit must not raise it to 100.
    converter("tools/fail.exe", "echo out_time_ms=12500000\necho out_time_ms=N/A\necho 'bad input' >&2", 3);
    converter("tools/chatty.exe", "i=1; while [ $i -le 250 ]; do echo \"line $i\" >&2; i=$((i+1)); done");
    converter("tools/gone.exe", "");
    converter("tools/cmd.exe", "");
    start();
    const json inputs = {root_ + "/v/other.mp4"};
    std::string ok = create({{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/tools/conv.exe"}});
    std::string fail = create({{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/tools/fail.exe"}});
    std::string chatty = create({{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/tools/chatty.exe"}});
    std::string gone = create({{"task_type", "video_to_mp4"}, {"inputs", inputs}, {"exe_path", root_ + "/tools/gone.exe"}});
    // An exe_path of 5 would be refused by itself, but a command takes precedence over it. This is
    // the array form: program, args, hide flag. $AppPath is expanded in the program, while $TEMP
    // in the arguments must reach the script literally.
    std::string command = create({{"task_type", "video_to_mp3"},
                                  {"inputs", inputs},
                                  {"exe_path", 5},
                                  {"command", {"$AppPath" + root_ + "/tools/cmd.exe", {"$TEMP", "a b", ""}, false}}});
    // Creation requires the file to exist, so it is removed only now. The failure then comes from
    // launching the process and not from validation.
    std::filesystem::remove(box_.dir() / "tools/gone.exe");
    for (const auto& id : {ok, fail, chatty, gone, command}) post_task("start_task", {{"task_id", id}});

    json done = wait_finished(ok);
    EXPECT_EQ(done["status"], "success");
    EXPECT_EQ(done["progress"], 100.0);
    // The two streams are read side by side: their lines may interleave either way.
    ASSERT_EQ(done["logs"].size(), 4u) << done["logs"].dump();
    EXPECT_EQ(done["logs"][0], "任务已创建，等待执行");
    // Comparing as sets accepts either order of the two middle lines.
    EXPECT_EQ((std::set<std::string>{done["logs"][1], done["logs"][2]}),
              (std::set<std::string>{"[stdout] frame=1", "[stderr] encoder ready"}));
    EXPECT_EQ(done["logs"][3], "任务执行成功");

    done = wait_finished(fail);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"], "工具退出码: 3");
    EXPECT_EQ(done["progress"], 12.5);
    EXPECT_EQ(done["logs"].back(), "工具退出码: 3");

    done = wait_finished(chatty);
    ASSERT_EQ(done["logs"].size(), 201u);
    EXPECT_EQ(done["logs"][0], "[stderr] line 51");
    EXPECT_EQ(done["logs"][199], "[stderr] line 250");
    EXPECT_EQ(done["logs"][200], "任务执行成功");

    done = wait_finished(gone);
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"], "No such file or directory (os error 2)");
    // A launch failure gets a prefix in the log, while the error field holds the bare system
    // message.
    EXPECT_EQ(done["logs"].back(), "启动失败: No such file or directory (os error 2)");

    done = wait_finished(command);
    EXPECT_EQ(done["status"], "success");
    // With a command the output is its last argument, here the empty string.
    EXPECT_EQ(done["output"], "");
    EXPECT_EQ(recorded_args("tools/cmd.exe"), (std::vector<std::string>{"$TEMP", "a b", ""}));
}

TEST_F(TaskBlackBox, PathVariables) {
    // Pairs each token with the environment variable it reads; the spelling can differ, as in
    // PROGRAMFILES(X86). $PROGRAMFILES is also a prefix of $PROGRAMFILES_X86: replacing the
    // shorter one first would leave a path ending in PROGRAMFILES_X86/conv.exe, which does not
    // exist, and the row would be refused.
    const std::pair<const char*, const char*> table[] = {
        {"$APPDATA", "APPDATA"},         {"$USERPROFILE", "USERPROFILE"}, {"$LOCALAPPDATA", "LOCALAPPDATA"},
        {"$TEMP", "TEMP"},               {"$TMP", "TMP"},                 {"$PROGRAMDATA", "PROGRAMDATA"},
        {"$PROGRAMFILES_X86", "PROGRAMFILES(X86)"}, {"$PROGRAMFILES", "PROGRAMFILES"},
        {"$SYSTEMROOT", "SystemRoot"},   {"$WINDIR", "windir"},
    };
    std::vector<std::pair<std::string, std::string>> env;
    for (auto [token, name] : table) {
        std::string folder = std::string("env/") + name;
        // Creation checks that the file exists, so each variable needs a real conv.exe in its
        // folder.
        converter(folder + "/conv.exe", "");
        env.emplace_back(name, root_ + "/" + folder);
    }
    env.emplace_back("PUBLIC", "");
    // The variables go into the environment of the new process, so the list must be complete
    // before this call.
    start(env);
    // PUBLIC is set but empty: replaced by nothing, so the path is relative.
    const json inputs = {root_ + "/v/other.mp4"};
    for (auto [token, name] : table) {
        json reply = post_task("create_task", {{"task_type", "video_to_mp3"},
                                               {"inputs", inputs},
                                               {"exe_path", std::string(token) + "/conv.exe"}});
        EXPECT_EQ(reply["type"], "tasks") << token << ": " << reply.dump();
    }
    // The executable sits right below /tmp/<box>, so $AppPath is "/".
    EXPECT_EQ(post_task("create_task", {{"task_type", "video_to_mp3"},
                                        {"inputs", inputs},
                                        {"exe_path", "$AppPath" + root_ + "/tools/conv.exe"}})["type"],
              "tasks");
    // The first path becomes tools/conv.exe, which also shows that a token needs no separator
    // after it. Names are case-sensitive, and a variable outside the table is refused even if the
    // system sets it. A "$" with no name after it stays literal, so the last path is merely not
    // found.
    const std::pair<std::string, std::string> refused[] = {
        {"$PUBLICtools/conv.exe", "exe_path 展开后必须是绝对路径"},
        {"$apppath/conv.exe", "不支持的路径变量: $apppath"},
        {"$HOME/conv.exe", "不支持的路径变量: $HOME"},
        {root_ + "/tools$/conv.exe", "exe_path 指向的文件不存在或不可访问"},
    };
    for (const auto& [path, message] : refused)
        EXPECT_EQ(post_task("create_task", {{"task_type", "video_to_mp3"}, {"inputs", inputs}, {"exe_path", path}}),
                  error("invalid_exe_path", message))
            << path;
}

}  // namespace
}  // namespace yat::web
