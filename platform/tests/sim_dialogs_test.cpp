/*
 * Checks the simulated file dialogs: answers are pushed first, and each pick then takes the oldest
 * one left and records its kind and title. The tests read that record back through shown and
 * last_title. A pick that finds no answer waiting behaves as if the user had cancelled.
 */
#include "platform/sim/sim_dialogs.h"

#include <gtest/gtest.h>

#include <thread>

namespace yat::platform {
namespace {

TEST(SimDialogs, AnswersInOrderAndRecordsTitles) {
    SimDialogs dialogs;
    dialogs.push_answer(DialogAnswer::files({"/a/x.mp4", "/b/y.mov"}));
    dialogs.push_answer(DialogAnswer::folder("/out"));
    dialogs.push_answer(DialogAnswer::cancel());
    dialogs.push_answer(DialogAnswer::fail());

    EXPECT_EQ(dialogs.pick_files("files"), (std::vector<std::string>{"/a/x.mp4", "/b/y.mov"}));
    EXPECT_EQ(dialogs.pick_folder("folder"), std::optional<std::string>("/out"));
    EXPECT_EQ(dialogs.pick_folder("cancelled"), std::nullopt);
    // A failed pick of files reaches the caller as the same empty list that a cancelled one gives.
    EXPECT_TRUE(dialogs.pick_files("failed").empty());
    // Nothing scripted: a cancel.
    EXPECT_TRUE(dialogs.pick_files("unscripted").empty());

    auto shown = dialogs.shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].kind, DialogKind::PickFiles);
    EXPECT_EQ(shown[1].kind, DialogKind::PickFolder);
    EXPECT_EQ(shown[2].title, "cancelled");
    EXPECT_EQ(dialogs.last_title(), std::optional<std::string>("unscripted"));
}

TEST(SimDialogs, ScriptedFromAnotherThread) {
    SimDialogs dialogs;
    std::thread scripter([&] { dialogs.push_answer(DialogAnswer::folder("/x")); });
    // The join puts the push before the pick; otherwise the pick could run first and count as a
    // cancel.
    scripter.join();
    EXPECT_EQ(dialogs.pick_folder("t"), std::optional<std::string>("/x"));
    dialogs.push_answer(DialogAnswer::folder("/y"));
    dialogs.clear_answers();
    EXPECT_EQ(dialogs.pick_folder("t"), std::nullopt);
}

}  // namespace
}  // namespace yat::platform
