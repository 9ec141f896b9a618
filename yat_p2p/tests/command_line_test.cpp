/*
 * Runs parse_command_line over two tables, accepted argument lists with the options they give and
 * refused arguments with the exact error text. With no arguments the window is hidden and the
 * tracker mode is left to the config.
 */
#include "yat_p2p/command_line.h"

#include <gtest/gtest.h>

namespace yat::p2p {
namespace {

struct Row {
    std::vector<std::string> args;
    bool hidden;
    TrackerMode mode;
};

// hide_win beats show_win in either order, while of several tracker modes the last counts.
// Surrounding white space is trimmed, the ideographic space U+3000 included, and a blank argument
// is skipped.
TEST(CommandLine, AcceptedForms) {
    const Row rows[] = {
        {{}, true, TrackerMode::FromConfig},
        {{"show_win"}, false, TrackerMode::FromConfig},
        {{"--show-win"}, false, TrackerMode::FromConfig},
        {{"show_win", "hide_win"}, true, TrackerMode::FromConfig},
        {{"hide_win", "show_win"}, true, TrackerMode::FromConfig},
        {{"  --HIDE-WIN \t"}, true, TrackerMode::FromConfig},
        {{"Hide_Win"}, true, TrackerMode::FromConfig},
        {{"   ", "show_win"}, false, TrackerMode::FromConfig},
        {{"tracker_mode=global", "tracker_mode=cn"}, true, TrackerMode::CnFirst},
        {{"tracker_mode=china"}, true, TrackerMode::CnFirst},
        {{"--tracker-mode=cn"}, true, TrackerMode::CnFirst},
        {{"--tracker-mode=global"}, true, TrackerMode::GlobalFirst},
        {{"tracker_mode=global_only"}, true, TrackerMode::GlobalOnly},
        {{"--tracker-mode=global-only", "\u3000show_win"}, false, TrackerMode::GlobalOnly},
    };
    for (const Row& row : rows) {
        auto options = parse_command_line(row.args);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->hidden, row.hidden) << ::testing::PrintToString(row.args);
        EXPECT_EQ(options->tracker_mode, row.mode) << ::testing::PrintToString(row.args);
    }
}

// Aliases belong to one spelling: tracker_mode takes china and global_only, --tracker-mode takes
// global-only, and swapping them is refused. Lower-casing is ASCII only, so "ÄB" is shown as "Äb".
TEST(CommandLine, RefusalNamesTheTrimmedLowerCasedArgument) {
    const std::pair<std::string, std::string> rows[] = {
        {"--tracker-mode=china", "--tracker-mode=china"},
        {"--tracker-mode=global_only", "--tracker-mode=global_only"},
        {"tracker_mode=global-only", "tracker_mode=global-only"},
        {" --Foo ", "--foo"},
        {"ÄB", "Äb"},
    };
    for (const auto& [arg, shown] : rows) {
        auto options = parse_command_line({"show_win", arg});
        ASSERT_FALSE(options) << arg;
        EXPECT_EQ(options.error(), "不支持的启动参数: " + shown);
    }
}

}  // namespace
}  // namespace yat::p2p
