/*
 * Starts real child processes from small shell scripts and checks what reaches them and what comes
 * back: arguments, output streams, exit codes, signal settings and inherited descriptors. The
 * fixture writes each script into a temporary folder and makes it executable. Tests that capture
 * output start a child with spawn_process, read its pipes to the end and then collect it with
 * wait_process; start_program is checked without pipes.
 */
#include "platform/process.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace yat::platform {
namespace {

namespace fs = std::filesystem;

// Reads until the writing side is closed everywhere, so it blocks while any process still holds
// that end. A read error also ends the loop, and the text gathered so far is returned.
std::string read_all(PipeReader& pipe) {
    std::string text;
    char buf[256];
    while (true) {
        auto n = pipe.read(buf, sizeof buf);
        if (!n || *n == 0) break;
        text.append(buf, *n);
    }
    return text;
}

// Gives an empty string when the link cannot be read, for instance because the descriptor closed
// meanwhile.
std::string link_target(const fs::path& p) {
    std::error_code ec;
    return fs::read_symlink(p, ec).string();
}

class ProcessTest : public ::testing::Test {
protected:
    // The first line names the interpreter and the permissions add the execute bit; without them
    // the system would not start the file directly.
    std::string script(const std::string& name, const std::string& body) {
        fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    yat::testkit::TempFolder temp_{"process"};
    fs::path dir_ = temp_.path();
};

TEST_F(ProcessTest, ArgumentsStreamsAndExitCode) {
    std::string args_file = (dir_ / "args").string();
    std::string program = script("conv.exe", "for a in \"$@\"; do printf '<%s>' \"$a\"; done > " + args_file +
                                                 "\necho to-out\necho to-err >&2\nexit 3\n");
    auto child = spawn_process({program, {"a b", "", "\"q\"", "$TEMP", "*"}, true});
    ASSERT_TRUE(child) << child.error();
    // Reading one stream to its end before the other works because the script writes only a few
    // bytes. A child that filled the stderr pipe would stall while this waits for stdout.
    EXPECT_EQ(read_all(child->out), "to-out\n");
    EXPECT_EQ(read_all(child->err), "to-err\n");
    auto code = wait_process(child->pid);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
    std::ifstream in(args_file);
    std::string recorded((std::istreambuf_iterator<char>(in)), {});
    // Each argument arrives in its own brackets: the empty one is kept, and neither the variable
    // nor the star is expanded.
    EXPECT_EQ(recorded, "<a b><><\"q\"><$TEMP><*>");
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemText) {
    auto missing = spawn_process({(dir_ / "gone.exe").string(), {}, false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A script without an interpreter line is not run through a shell.
    fs::path plain = dir_ / "plain.exe";
    std::ofstream(plain) << "echo hi\n";
    fs::permissions(plain, fs::perms::owner_all);
    EXPECT_FALSE(spawn_process({plain.string(), {}, false}));
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
    // The parent ignores SIGPIPE and blocks SIGUSR1 in this thread; the child does neither.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // Blocked signals and ignored signals both pass through fork and exec, so the child would
    // inherit these settings unless the spawn resets them.
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    // grep reads its own masks, as inherited through the shell's exec: the
    // shell's own are not the child's while it waits for a command.
    auto child = spawn_process({script("sig.exe", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status\n"), {}, false});
    // Put back before the first ASSERT, which could leave the test early with the changed settings
    // still in force.
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(child) << child.error();
    std::string status = read_all(child->out);
    wait_process(child->pid);
    // Finds a line such as SigBlk, a colon, a tab and 16 hex digits; the size plus 2 skips the
    // colon and tab. A missing key gives all bits set, so the checks below fail instead of passing
    // on no data.
    auto mask_of = [&](const std::string& key) {
        auto at = status.find(key + ":\t");
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
    };
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13, so bit 12, value 0x1000.
    EXPECT_EQ(mask_of("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << status;
    EXPECT_EQ(mask_of("SigBlk"), 0u) << status;
}

TEST_F(ProcessTest, SignalledChildReportsLikeAShell) {
    auto child = spawn_process({script("sleeper.exe", "exec sleep 30\n"), {}, false});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(kill_process(child->pid));
    // SIGKILL is signal 9, so the reported code is 137.
    EXPECT_EQ(wait_process(child->pid).value(), 128 + 9);
}

TEST_F(ProcessTest, ChildrenDoNotInheritEachOthersPipes) {
    // With exec the sleep takes over the shell's process, so killing this pid leaves no grandchild
    // holding the pipes open.
    auto first = spawn_process({script("a.exe", "exec sleep 30\n"), {}, false});
    ASSERT_TRUE(first) << first.error();
    auto second = spawn_process({script("b.exe", "exec sleep 30\n"), {}, false});
    ASSERT_TRUE(second) << second.error();

    // Both ends of a pipe show the same link text, its kind and inode number, so a match among the
    // second child's descriptors would reveal an inherited end.
    std::string first_out = link_target("/proc/self/fd/" + std::to_string(first->out.native()));
    std::string first_err = link_target("/proc/self/fd/" + std::to_string(first->err.native()));
    ASSERT_TRUE(first_out.starts_with("pipe:"));
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(second->pid) + "/fd")) {
        std::string target = link_target(entry.path());
        EXPECT_NE(target, first_out) << entry.path();
        EXPECT_NE(target, first_err) << entry.path();
    }

    // The first child's pipes end as soon as it does.
    ASSERT_TRUE(kill_process(first->pid));
    // If the second child held a writing end, this read would not finish until its 30 second sleep
    // was over.
    EXPECT_EQ(read_all(first->out), "");
    EXPECT_EQ(read_all(first->err), "");
    wait_process(first->pid);
    kill_process(second->pid);
    wait_process(second->pid);
}

TEST_F(ProcessTest, StartedProgramGetsItsArgumentsAndLooksUpPathOnRequest) {
    std::string args_file = (dir_ / "args").string();
    std::string program = script("tool.exe", "printf '<%s>' \"$@\" > " + args_file + "\nexit 4\n");
    auto pid = start_program({program, {"x y", "$(id)", ""}});
    ASSERT_TRUE(pid) << pid.error();
    // Waiting comes before reading the file, as the script has finished writing once it has
    // exited.
    EXPECT_EQ(wait_process(*pid).value(), 4);
    std::ifstream in(args_file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "<x y><$(id)><>");

    // A bare name is a path relative to the working folder unless PATH is asked for.
    EXPECT_FALSE(start_program({"true", {}}));
    ProcessSpec looked_up{"true", {}};
    looked_up.search_path = true;
    auto found = start_program(looked_up);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(wait_process(*found).value(), 0);
}

}  // namespace
}  // namespace yat::platform
