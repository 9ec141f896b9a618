/*
 * Checks that creating a named mutex reports whether the name is already held, and that the name
 * comes free both when the holder closes it and when its process dies. The fixture points
 * YAT_MUTEX_DIR at a temporary folder of its own before each of these tests, so bad folders can be
 * tried as well as bad names. A separate test at the end checks that the executable's path and
 * folder agree.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process_path.h"
#include "testing/temp_folder.h"

namespace yat::platform {
namespace {

class MutexFolder : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("YAT_MUTEX_DIR", dir_.c_str(), 1); }
    void TearDown() override { ::unsetenv("YAT_MUTEX_DIR"); }
    yat::testkit::TempFolder temp_{"mutex"};
    // Must stay below temp_: members are initialised in order of declaration, and this one reads
    // the folder's path.
    std::filesystem::path dir_ = temp_.path();
};

TEST_F(MutexFolder, SecondCreateSeesItExistsUntilTheFirstCloses) {
    auto first = NamedMutex::create("yat_test_single_instance_v1");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_FALSE(first->already_existed());
    auto second = NamedMutex::create("yat_test_single_instance_v1");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->already_existed());
    EXPECT_FALSE(NamedMutex::create("yat_test_other_v1")->already_existed());
    // The second mutex is still in scope, so this also shows that a create which found the name
    // taken does not keep it taken.
    first->close();
    EXPECT_FALSE(NamedMutex::create("yat_test_single_instance_v1")->already_existed());
}

TEST_F(MutexFolder, ReleasedWhenTheHoldingProcessDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // Held in a local while the child sleeps in pause, so the name stays taken until the
        // parent kills it.
        auto held = NamedMutex::create("yat_test_crash_v1");
        char c = held.ok() && !held->already_existed() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has reported, so the check below cannot run before the child holds
    // the name.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_TRUE(NamedMutex::create("yat_test_crash_v1")->already_existed());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor run, so the release can only come from the system ending the
    // process, which waitpid has waited for.
    EXPECT_FALSE(NamedMutex::create("yat_test_crash_v1")->already_existed());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(MutexFolder, BadNamesAndFoldersAreErrors) {
    for (const char* name : {"", "a/b", "..", "."}) EXPECT_FALSE(NamedMutex::create(name).ok()) << name;
    ::setenv("YAT_MUTEX_DIR", (dir_ / "missing").c_str(), 1);
    EXPECT_FALSE(NamedMutex::create("yat_test_v1").ok());
}

TEST(ProcessPath, FolderHoldsThisTestBinary) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.ok());
    auto folder = executable_folder();
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, exe->parent_path());
    EXPECT_TRUE(std::filesystem::exists(*folder / exe->filename()));
}

}  // namespace
}  // namespace yat::platform
