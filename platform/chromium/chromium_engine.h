#pragma once
// The web-view engine of a run. YAT_WEBVIEW=chromium or YAT_WEBVIEW=sim
// chooses; unset, Chromium runs when it is installed and the simulated web
// view otherwise. Windows stay on the simulated desktop either way.
#include <memory>
#include <string>

#include "platform/chromium/browser.h"
#include "platform/chromium/chromium_webview.h"

namespace yat::platform::chromium {

enum class EngineChoice { Simulated, Chromium };
inline constexpr const char* kWebViewEngineEnv = "YAT_WEBVIEW";
EngineChoice chosen_engine();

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
    bool temporary_profile_ = false;
};

}  // namespace yat::platform::chromium
