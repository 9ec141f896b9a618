#pragma once
// The web-view engine of a run. YAT_WEBVIEW=chromium or YAT_WEBVIEW=sim
// chooses; unset, Chromium runs when it is installed and the simulated web
// view otherwise. Windows stay on the simulated desktop either way.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/chromium/browser.h"
#include "platform/chromium/chromium_webview.h"

namespace yat::platform::chromium {

enum class EngineChoice { Simulated, Chromium };
inline constexpr const char* kWebViewEngineEnv = "YAT_WEBVIEW";
EngineChoice chosen_engine();

// Temporary profiles are folders "<program>-webview-<pid>-XXXXXX" of the
// temporary folder, each with a marker file inside, so that the profiles of
// programs that were killed can be told apart and removed.
std::filesystem::path temporary_folder();

// A temporary profile of this process. Its owner holds a lock on the marker
// while the profile is in use, which every process sharing the folder sees,
// also one that cannot see the owner's id (another PID namespace).
class TemporaryProfile {
public:
    TemporaryProfile() = default;
    TemporaryProfile(std::string folder, int marker_lock) : folder_(std::move(folder)), lock_(marker_lock) {}
    TemporaryProfile(TemporaryProfile&& o) noexcept
        : folder_(std::exchange(o.folder_, {})), lock_(std::exchange(o.lock_, -1)) {}
    TemporaryProfile& operator=(TemporaryProfile&& o) noexcept;
    ~TemporaryProfile();

    // Empty when it could not be made.
    const std::string& folder() const { return folder_; }
    // Lets go of the lock and removes the folder.
    void remove();

private:
    void release_lock();

    std::string folder_;
    int lock_ = -1;
};

// Makes one for this process.
TemporaryProfile make_temporary_profile(const std::filesystem::path& folder, const std::string& program);
// Removes the temporary profiles in `folder` whose owner no longer runs.
// Nothing else is touched: folders without the marker, of another user,
// whose owner's id runs now (even if it was reused), or whose marker is
// locked stay. Returns how many were removed.
int remove_stale_profiles(const std::filesystem::path& folder);

// One browser for the program, started with its first web view and again
// after it ended. Loop thread only.
class ChromiumEngine {
public:
    explicit ChromiumEngine(BrowserLoop loop) : loop_(std::move(loop)) {}
    ~ChromiumEngine();

    // `data_folder` empty: a temporary profile of this process, removed at the end.
    void create_view(const std::string& data_folder, ViewSettings settings, ViewReporter report,
                     ChromiumWebView::Created done);
    // Ends the browser (its pipe closed, killed after `grace_ms`).
    void shut_down(int grace_ms);
    pid_t browser_pid() const { return browser_ ? browser_->pid() : -1; }
    const std::string& profile_folder() const { return profile_; }

private:
    void create(const std::string& data_folder, ViewSettings settings, ViewReporter report,
                ChromiumWebView::Created done, bool may_retry);

    BrowserLoop loop_;
    std::shared_ptr<Browser> browser_;
    std::string profile_;
    TemporaryProfile temporary_;  // when no data folder was named
};

}  // namespace yat::platform::chromium
