/*
 * Checks two ways of opening a target on the desktop: a real opener program, replaced here by a
 * script that records its arguments, and a simulated opener that remembers its targets and fails
 * on request. The simulated one is shared by the whole process and is what desktop_opener()
 * reaches, so its tests clear the records first and lift the failure before they end. The control
 * channel drives that same state through JSON lines.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/xdg_opener.h"
#include "platform/sim/sim_desktop_channel.h"
#include "platform/sim/sim_opener.h"
#include "testing/temp_folder.h"

namespace yat::platform {
namespace {

namespace fs = std::filesystem;

TEST(XdgOpenerTest, TargetReachesTheOpenerAsOneUnchangedArgument) {
    yat::testkit::TempFolder temp_folder("opener");
    std::filesystem::path dir = temp_folder.path();
    fs::path record = dir / "args";
    fs::path opener = dir / "opener";
    // The shell's printf repeats its format for each argument, so a target split in two would show
    // as two bracketed parts. Writing to a .part file and renaming it keeps the reader from seeing
    // half a record. Streaming a path adds double quotes, which the shell removes again.
    std::ofstream(opener) << "#!/bin/sh\nprintf '<%s>' \"$@\" > " << record << ".part && mv " << record << ".part "
                          << record << "\n";
    fs::permissions(opener, fs::perms::owner_all);

    linux_desktop::XdgOpener xdg(opener.string());
    // A shell given this as command text would split it at the blank and the semicolon and run the
    // id command.
    const std::string target = "https://example.test/a b?q=1&r=$(id);`x`";
    ASSERT_TRUE(xdg.open(target));
    std::string seen;
    // The script may still be running when open returns, so the record is polled, up to 1000 times
    // 5 ms apart.
    for (int i = 0; i < 1000 && seen.empty(); ++i) {
        std::ifstream in(record);
        seen.assign(std::istreambuf_iterator<char>(in), {});
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, "<" + target + ">");

    // Never handed over as an option of the opener, nor empty.
    EXPECT_FALSE(xdg.open("--help"));
    EXPECT_FALSE(xdg.open(""));
    EXPECT_FALSE(linux_desktop::XdgOpener((dir / "missing").string()).open("/tmp"));
}

TEST(SimOpenerTest, RecordsWhatWasOpenedAndFailsOnDemand) {
    sim::SimOpener& opener = sim::sim_opener();
    opener.clear();
    ASSERT_TRUE(desktop_opener().open("C:\\Users\\a\\Downloads"));
    ASSERT_TRUE(desktop_opener().open("https://example.test/"));
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"C:\\Users\\a\\Downloads", "https://example.test/"}));

    opener.fail("no opener");
    Status failed = desktop_opener().open("/tmp");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no opener");
    // The failed open is not recorded, so the count stays at the two earlier targets.
    EXPECT_EQ(opener.opened().size(), 2u);
    opener.fail(std::nullopt);
    opener.clear();
}

TEST(SimOpenerTest, ControlChannelReadsAndScriptsTheOpener) {
    sim::register_opener_commands();
    sim::sim_opener().clear();
    ASSERT_TRUE(desktop_opener().open("/srv/share"));
    auto reply = nlohmann::json::parse(sim::handle_sim_command_line(R"({"cmd":"opened"})"));
    EXPECT_EQ(reply["opened"], nlohmann::json::array({"/srv/share"}));

    sim::handle_sim_command_line(R"({"cmd":"opener_fail","message":"refused"})");
    EXPECT_EQ(desktop_opener().open("/x").error(), "refused");
    // Without a message the command lifts the failure, as fail(std::nullopt) does.
    sim::handle_sim_command_line(R"({"cmd":"opener_fail"})");
    EXPECT_TRUE(desktop_opener().open("/x"));
    sim::handle_sim_command_line(R"({"cmd":"opener_clear"})");
    EXPECT_TRUE(sim::sim_opener().opened().empty());
}

}  // namespace
}  // namespace yat::platform
