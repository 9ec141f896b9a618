// Temporary browser profiles: those of processes that are gone are removed
// at the next browser start; nothing else is.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/chromium/chromium_engine.h"
#include "platform/processes.h"
#include "testing/temp_folder.h"

namespace yat::platform::chromium {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been collected.
ProcessId dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<ProcessId>(child);
}

TEST(TemporaryProfiles, OnlyTheProfilesOfEndedProcessesAreRemoved) {
    testkit::TempFolder dir("profiles");
    fs::path tmp = dir.path();
    // One made the way a program makes its own, then renamed to a dead owner.
    TemporaryProfile profile = make_temporary_profile(tmp, "yat_web");
    const std::string mine = profile.folder();
    ASSERT_FALSE(mine.empty());
    EXPECT_NE(fs::path(mine).filename().string().find("yat_web-webview-" + std::to_string(current_process_id()) + "-"),
              std::string::npos);
    std::ofstream(fs::path(mine) / "Local State") << "{}";
    ProcessId gone = dead_pid();
    ASSERT_FALSE(process_alive(gone));
    std::string stale_name = "yat_web-webview-" + std::to_string(gone) + "-a1B2c3";
    fs::path stale = tmp / stale_name;
    fs::copy(mine, stale, fs::copy_options::recursive);

    // Kept: a live owner (this process, and the parent standing for a live
    // process that reused a dead owner's id), a look-alike without the
    // marker, a file, a link to a stale profile, and names that are not ours.
    fs::path parent = tmp / ("other-webview-" + std::to_string(::getppid()) + "-zzzzzz");
    fs::copy(mine, parent, fs::copy_options::recursive);
    fs::path foreign = tmp / ("foreign-webview-" + std::to_string(gone) + "-qwerty");
    fs::create_directories(foreign / "Default");
    std::ofstream(tmp / ("file-webview-" + std::to_string(gone) + "-abcdef")) << "x";
    fs::path target = tmp / "elsewhere";
    fs::copy(mine, target, fs::copy_options::recursive);
    fs::create_directory_symlink(target, tmp / ("link-webview-" + std::to_string(gone) + "-abcdef"));
    for (const char* name : {"webview-1-abcdef", "x-webview-99999999999-abcdef", "x-webview-12-abc", "x-webview--abcdef"}) {
        fs::copy(mine, tmp / name, fs::copy_options::recursive);
    }
    size_t before = std::distance(fs::directory_iterator(tmp), fs::directory_iterator());

    EXPECT_EQ(remove_stale_profiles(tmp), 1);
    EXPECT_FALSE(fs::exists(stale));
    size_t after = std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
    EXPECT_EQ(after, before - 1);
    EXPECT_TRUE(fs::exists(fs::path(mine) / "Local State"));
    EXPECT_TRUE(fs::exists(parent));
    EXPECT_TRUE(fs::exists(foreign / "Default"));
    EXPECT_TRUE(fs::exists(target / ".yat-temporary-profile"));

    // Nothing more to do the second time; a missing folder is no error.
    EXPECT_EQ(remove_stale_profiles(tmp), 0);
    EXPECT_EQ(remove_stale_profiles(tmp / "missing"), 0);

    // Removed with its lock let go at the end.
    profile.remove();
    EXPECT_FALSE(fs::exists(mine));
}

// An owner whose id cannot be seen (another PID namespace sharing the
// folder) still holds its marker's lock: its profile stays while in use.
TEST(TemporaryProfiles, ALockedMarkerKeepsTheProfileOfAnUnseenOwner) {
    testkit::TempFolder dir("profiles");
    TemporaryProfile profile = make_temporary_profile(dir.path(), "yat_web");
    ASSERT_FALSE(profile.folder().empty());
    const fs::path unseen = dir.path() / ("yat_web-webview-" + std::to_string(dead_pid()) + "-a1B2c3");
    fs::rename(profile.folder(), unseen);
    EXPECT_EQ(remove_stale_profiles(dir.path()), 0);
    EXPECT_TRUE(fs::exists(unseen / ".yat-temporary-profile"));

    profile = TemporaryProfile();  // the owner ends: its lock goes with it
    EXPECT_EQ(remove_stale_profiles(dir.path()), 1);
    EXPECT_FALSE(fs::exists(unseen));
}

// Without a temporary profile there is no browser: Chromium given an empty
// profile folder would open the user's own.
TEST(TemporaryProfiles, AFolderThatCannotHoldOneRefusesTheWebView) {
    testkit::TempFolder dir("profiles");
    const fs::path missing = dir.path() / "missing";
    EXPECT_EQ(make_temporary_profile(missing, "yat_web").folder(), "");
    EXPECT_FALSE(fs::exists(missing));

    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", missing.c_str(), 1);
    std::vector<std::function<void()>> posted;
    std::optional<std::string> error;
    {
        ChromiumEngine engine(BrowserLoop{[&](std::function<void()> f) {
            posted.push_back(std::move(f));
            return true;
        }});
        engine.create_view("", {}, {}, [&](Result<std::shared_ptr<WebView>> view) {
            error = view ? "" : view.error();
        });
        for (auto& f : posted) f();
        EXPECT_EQ(engine.browser_pid(), -1);
        EXPECT_EQ(engine.profile_folder(), "");
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(error, "cannot make a temporary browser profile in " + missing.string());
}

}  // namespace
}  // namespace yat::platform::chromium
