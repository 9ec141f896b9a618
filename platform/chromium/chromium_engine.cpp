#include "platform/chromium/chromium_engine.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process_path.h"

namespace yat::platform::chromium {
namespace {

std::string temporary_profile() {
    std::string name = "yat";
    if (auto exe = executable_path()) name = exe->filename().string();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-webview-XXXXXX";
    if (!::mkdtemp(pattern.data())) return "";
    return pattern;
}

}  // namespace

EngineChoice chosen_engine() {
    const char* given = std::getenv(kWebViewEngineEnv);
    std::string choice = given ? given : "";
    if (choice == "sim") return EngineChoice::Simulated;
    if (choice == "chromium") return EngineChoice::Chromium;
    return find_chromium().empty() ? EngineChoice::Simulated : EngineChoice::Chromium;
}

ChromiumEngine::~ChromiumEngine() { shut_down(0); }

void ChromiumEngine::create_view(const std::string& data_folder, ViewSettings settings, ViewReporter report,
                                 ChromiumWebView::Created done) {
    create(data_folder, std::move(settings), std::move(report), std::move(done), true);
}

void ChromiumEngine::create(const std::string& data_folder, ViewSettings settings, ViewReporter report,
                            ChromiumWebView::Created done, bool may_retry) {
    if (!browser_ || !browser_->alive()) {
        if (profile_.empty()) {
            temporary_profile_ = data_folder.empty();
            profile_ = temporary_profile_ ? temporary_profile() : data_folder;
        }
        auto started = Browser::start(find_chromium(), profile_, loop_);
        if (!started) {
            loop_.post([done, error = started.error()] { done(make_error(error)); });
            return;
        }
        browser_ = *started;
    }
    // A browser that dies while the page is being made (it was already
    // going when asked) gets one successor.
    auto browser = browser_;
    // (The engine outlives every reply: it ends the browser, and its
    // pending replies with it, when it goes.)
    ChromiumWebView::Created retry = [this, browser, data_folder, settings, report, done,
                                      may_retry](Result<std::shared_ptr<WebView>> made) mutable {
        if (!made && may_retry && !browser->alive() && browser_ == browser) {
            create(data_folder, std::move(settings), std::move(report), std::move(done), false);
            return;
        }
        done(std::move(made));
    };
    ChromiumWebView::create(browser_, settings, report, std::move(retry));
}

void ChromiumEngine::shut_down(int grace_ms) {
    if (browser_) browser_->shut_down(grace_ms);
    browser_.reset();
    if (temporary_profile_ && !profile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
        profile_.clear();
    }
}

}  // namespace yat::platform::chromium
