// The browser's pipe under a user's thread limit.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/chromium/devtools_pipe.h"

namespace {

using yat::platform::chromium::DevToolsPipe;

// Run in a forked child as a user of its own (root is never held to the
// limit), which may have two tasks: itself and the browser's process, so
// the reader thread cannot start. Exit codes say what went wrong.
int start_under_thread_limit() {
    const uid_t uid = 1'000'000'000 + static_cast<uid_t>(::getpid());
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return 10;
    const rlimit two{2, 2};
    if (::setrlimit(RLIMIT_NPROC, &two) != 0) return 11;
    auto pipe = DevToolsPipe::start({"/bin/cat", {}}, [](std::string) {}, [] {});
    if (pipe) return 12;
    if (pipe.error().find("cannot start the pipe's reader thread") == std::string::npos) return 13;
    // The browser's process was ended and reaped.
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return 14;
    return 0;
}

TEST(DevToolsPipe, AReaderThreadThatCannotStartFailsTheStartAndEndsTheBrowser) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as another user: needs root";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            ::_exit(start_under_thread_limit());
        } catch (...) {
            ::_exit(15);  // escaped start()
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 user, 11 limit, 12 started, 13 other error, 14 browser left, 15 escaped";
}

}  // namespace
