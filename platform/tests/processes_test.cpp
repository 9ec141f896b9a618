#include "platform/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/process.h"
#include "testing/temp_folder.h"

namespace yat::platform {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<ProcessId>& ids, int pid) {
    return std::find(ids.begin(), ids.end(), static_cast<ProcessId>(pid)) != ids.end();
}

class ProcessesTest : public ::testing::Test {
protected:
    // A sleeping process started from a copy of sleep named `name`.
    int start_named(const std::string& name) {
        fs::path copy = dir_ / name;
        fs::copy_file("/bin/sleep", copy);
        auto pid = start_program({copy.string(), {"30"}});
        EXPECT_TRUE(pid) << pid.error();
        return pid ? *pid : -1;
    }
    static void end(int pid) {
        kill_process(pid);
        wait_process(pid);
    }

    yat::testkit::TempFolder temp_{"processes"};
    fs::path dir_ = temp_.path();
};

TEST_F(ProcessesTest, LivenessFollowsTheProcessNotItsEntry) {
    EXPECT_TRUE(process_alive(static_cast<ProcessId>(::getpid())));
    // 0 and values that wrap to negative ids name groups, not a process.
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(4294967295u));
    EXPECT_FALSE(process_alive(static_cast<ProcessId>(INT_MAX) + 1));

    int pid = start_named("short.exe");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_alive(static_cast<ProcessId>(pid)));
    // Ended but not yet collected: gone already.
    ASSERT_TRUE(kill_process(pid));
    for (int i = 0; i < 500 && process_alive(static_cast<ProcessId>(pid)); ++i) ::usleep(2000);
    EXPECT_FALSE(process_alive(static_cast<ProcessId>(pid)));
    wait_process(pid);
    EXPECT_FALSE(process_alive(static_cast<ProcessId>(pid)));
}

TEST_F(ProcessesTest, FindsProcessesByNameIgnoringAsciiCase) {
    // Not the host's own name: a seeder test needs no yat.exe on the machine.
    int probe = start_named("yat_probe.exe");
    // Longer than the kernel's 15-byte process name.
    int long_named = start_named("a_rather_long_program_name.exe");
    ASSERT_GT(probe, 0);
    ASSERT_GT(long_named, 0);

    auto upper = find_processes_named("YAT_PROBE.EXE");
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_TRUE(contains(*upper, probe));
    EXPECT_FALSE(contains(*upper, long_named));

    auto full = find_processes_named("A_Rather_Long_Program_Name.exe");
    ASSERT_TRUE(full) << full.error();
    EXPECT_TRUE(contains(*full, long_named));
    // The cut name alone is not the name.
    EXPECT_FALSE(contains(find_processes_named("a_rather_long_p").value(), long_named));
    EXPECT_FALSE(contains(find_processes_named("yat_probe").value(), probe));

    auto all = running_processes();
    ASSERT_TRUE(all) << all.error();
    auto self = std::find_if(all->begin(), all->end(), [](const RunningProcess& p) { return p.pid == ProcessId(::getpid()); });
    ASSERT_NE(self, all->end());
    EXPECT_FALSE(self->name.empty());

    end(probe);
    end(long_named);
    EXPECT_FALSE(contains(find_processes_named("yat_probe.exe").value(), probe));
}

// The seam of machines without a PID namespace of the test's own: only the
// root process and its descendants are listed.
TEST_F(ProcessesTest, AProcessRootScopesTheList) {
    int child = start_named("scoped.exe");
    ASSERT_GT(child, 0);
    const std::string self = std::to_string(::getpid());
    ::setenv("YAT_PROCESS_ROOT", self.c_str(), 1);
    auto mine = running_processes();
    auto named = find_processes_named("scoped.exe");
    ::setenv("YAT_PROCESS_ROOT", std::to_string(child).c_str(), 1);
    auto below = running_processes();
    ::unsetenv("YAT_PROCESS_ROOT");
    end(child);
    ASSERT_TRUE(mine && named && below);
    auto pids = [](const std::vector<RunningProcess>& list) {
        std::vector<ProcessId> ids;
        for (const RunningProcess& p : list) ids.push_back(p.pid);
        return ids;
    };
    EXPECT_TRUE(contains(pids(*mine), ::getpid()));
    EXPECT_TRUE(contains(pids(*mine), child));
    EXPECT_TRUE(contains(*named, child));
    // The test's own parent lies outside.
    EXPECT_FALSE(contains(pids(*mine), ::getppid()));
    EXPECT_EQ(pids(*below), std::vector<ProcessId>{static_cast<ProcessId>(child)});
}

TEST_F(ProcessesTest, FindsProcessesOfTheSameExecutableFile) {
    fs::create_directories(dir_ / "other");
    int here = start_named("same_program");
    fs::copy_file("/bin/sleep", dir_ / "other" / "same_program");
    auto there = start_program({(dir_ / "other" / "same_program").string(), {"30"}});
    ASSERT_GT(here, 0);
    ASSERT_TRUE(there);
    auto found = find_processes_of_executable(dir_ / "other" / ".." / "same_program");
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(contains(*found, here));
    EXPECT_FALSE(contains(*found, *there));  // the same name in another folder is another program
    end(here);
    end(*there);
    EXPECT_FALSE(contains(find_processes_of_executable(dir_ / "same_program").value(), here));
}

}  // namespace
}  // namespace yat::platform
