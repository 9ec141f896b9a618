/*
 * Checks the JSON text written for a task status, the names of the states, the completion stamp,
 * cloning, and the task id read from worker events. Tests that need a status start from one fixed
 * bt task and change only what they look at. The JSON ones compare literal text, so key order and
 * number format are part of what must hold.
 */
#include "yat_down/task_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace yat::down {
namespace {

// The start time is a constant so that times derived from it can be written out as literals.
// Fields left unset here must come out as zero or null in the first test.
TaskStatus fresh_bt_task() {
    TaskStatus s;
    s.task_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    s.state = TaskState::DownloadingBt;
    s.down_type = "bt";
    s.source = "magnet:?xt=urn:btih:abc";
    s.file_name = "torrent-download";
    s.save_path = "/dl";
    s.started_at_unix_ms = 1700000000123;
    return s;
}

std::string json_of(const TaskStatus& s) {
    std::string out;
    write_task_status(s, out);
    return out;
}

// Comparing the whole string makes a moved, renamed or added key fail. Unset optionals must appear
// as null, not be left out.
TEST(TaskStatusJson, FreshTaskHasAllKeysInOrderWithNulls) {
    EXPECT_EQ(json_of(fresh_bt_task()),
              R"({"task_id":"0f8fad5b-d9cb-469f-a165-70867728950e","state":"downloading_bt",)"
              R"("down_type":"bt","source":"magnet:?xt=urn:btih:abc","file_name":"torrent-download",)"
              R"("save_path":"/dl","progress":0.0,"downloaded":0,"total_size":0,"download_rate":0,)"
              R"("peers":0,"seeds":0,"retry_count":0,"info_hash":null,"error":null,)"
              R"("started_at_unix_ms":1700000000123,"completed_at_unix_ms":null,"elapsed_ms":null})");
}

TEST(TaskStatusJson, FinishedTaskWithFullFigures) {
    TaskStatus s = fresh_bt_task();
    s.state = TaskState::Failed;
    s.progress = 1.0f;
    // The largest 64-bit value must print all its digits; a detour through a signed or floating
    // type would change them.
    s.downloaded = std::numeric_limits<std::uint64_t>::max();
    s.retry_count = 4294967295u;
    s.info_hash = std::string(40, 'a');
    s.error = "BT error: x";
    // 1700000000123 + 7 gives the completion time 1700000000130 and an elapsed time of 7.
    mark_completed(s, s.started_at_unix_ms + 7);
    std::string j = json_of(s);
    EXPECT_NE(j.find(R"("state":"failed")"), std::string::npos);
    EXPECT_NE(j.find(R"("progress":1.0,"downloaded":18446744073709551615,)"), std::string::npos);
    EXPECT_NE(j.find(R"("retry_count":4294967295,"info_hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","error":"BT error: x")"),
              std::string::npos);
    EXPECT_NE(j.find(R"("completed_at_unix_ms":1700000000130,"elapsed_ms":7})"), std::string::npos);
}

TEST(TaskStatusJson, EveryStateHasItsText) {
    const std::pair<TaskState, const char*> cases[] = {
        {TaskState::Queued, "queued"},           {TaskState::DownloadingBt, "downloading_bt"},
        {TaskState::DownloadingHttp, "downloading_http"}, {TaskState::Verifying, "verifying"},
        {TaskState::Extracting, "extracting"},   {TaskState::Success, "success"},
        {TaskState::Failed, "failed"},
    };
    for (auto [state, text] : cases) EXPECT_STREQ(task_state_text(state), text);
    EXPECT_FALSE(is_finished(TaskState::Extracting));
    EXPECT_TRUE(is_finished(TaskState::Success));
}

TEST(TaskStatusJson, TextsAreEscapedAndUtf8KeptRaw) {
    TaskStatus s = fresh_bt_task();
    s.file_name = std::string("a\"b\\c\nd\te\x01\x1f\b\f\r", 14);
    s.save_path = "D:\\games\\游戏";
    std::string j = json_of(s);
    EXPECT_NE(j.find(R"("file_name":"a\"b\\c\nd\te\u0001\u001f\b\f\r")"), std::string::npos) << j;
    EXPECT_NE(j.find(R"("save_path":"D:\\games\\游戏")"), std::string::npos) << j;
}

TEST(TaskRecords, CompletionSaturatesWhenClockWentBack) {
    TaskStatus s = fresh_bt_task();
    // Finishing 5 ms before the start must give 0, not a negative or wrapped-around difference.
    mark_completed(s, s.started_at_unix_ms - 5);
    EXPECT_EQ(*s.elapsed_ms, 0u);
    // The bound also catches a clock that returns seconds, whose value would be about a thousand
    // times smaller.
    EXPECT_GT(now_unix_ms(), UnixMs{1600000000000});
}

TEST(TaskRecords, CloneIsIndependentAndEventsNameTheirTask) {
    TaskStatus s = fresh_bt_task();
    s.error = "e";
    TaskStatus c = clone_task_status(s);
    // The original is changed after cloning, so text shared between the two would show up in the
    // copy.
    s.error->assign("changed");
    s.file_name = "other";
    EXPECT_EQ(*c.error, "e");
    EXPECT_EQ(c.file_name, "torrent-download");
    EXPECT_EQ(event_task_id(WorkerEvent{event::HttpFailed{"t1", "r"}}), "t1");
    EXPECT_EQ(event_task_id(WorkerEvent{event::RestartBt{"t2"}}), "t2");
}

}  // namespace
}  // namespace yat::down
