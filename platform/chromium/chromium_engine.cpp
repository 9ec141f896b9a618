/*
 * Chooses between the real and the simulated web view, and keeps the one Chromium that the real
 * views share together with its profile folder. The first view starts the browser, later views
 * join it, and a view asked for after it died starts a successor on the same profile. A temporary
 * profile carries its owner's process id in its name and a locked marker inside; before each
 * browser start, the sweep uses both to remove folders whose owner is gone. Shutting down ends the
 * browser before its temporary folder is deleted.
 */
#include "platform/chromium/chromium_engine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/process_path.h"
#include "platform/processes.h"

namespace yat::platform::chromium {
namespace {

// make_temporary_profile writes this word between program name and process id, and profile_owner
// searches for it, so the two must agree on the format.
constexpr const char* kProfileWord = "-webview-";
constexpr const char* kProfileMarker = ".yat-temporary-profile";

// The owner's id in a temporary profile's name, when the name is one.
std::optional<ProcessId> profile_owner(const std::string& name) {
    // The last occurrence counts, so a program whose own name contains the word is still read
    // correctly.
    size_t at = name.rfind(kProfileWord);
    if (at == std::string::npos || at == 0) return std::nullopt;
    std::string rest = name.substr(at + std::strlen(kProfileWord));
    size_t dash = rest.find('-');
    // For "yat-webview-4321-a1B2c3" the rest is "4321-a1B2c3": the dash is at 4 and 11 - 4 - 1
    // leaves the 6 characters mkdtemp filled in. Ten digits are enough for the largest id accepted
    // below.
    if (dash == std::string::npos || dash == 0 || dash > 10 || rest.size() - dash - 1 != 6) return std::nullopt;
    std::uint64_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    }
    if (pid == 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<ProcessId>(pid);
}

}  // namespace

std::filesystem::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

TemporaryProfile& TemporaryProfile::operator=(TemporaryProfile&& o) noexcept {
    if (this != &o) {
        release_lock();
        folder_ = std::exchange(o.folder_, {});
        lock_ = std::exchange(o.lock_, -1);
    }
    return *this;
}

// Only unlocks; the folder stays on disk unless remove was called.
TemporaryProfile::~TemporaryProfile() { release_lock(); }

void TemporaryProfile::release_lock() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

void TemporaryProfile::remove() {
    release_lock();
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
}

TemporaryProfile make_temporary_profile(const std::filesystem::path& folder, const std::string& program) {
    std::string pattern =
        (folder / (program + kProfileWord + std::to_string(current_process_id()) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so from here on pattern is the path of
    // the new folder.
    if (!::mkdtemp(pattern.data())) return {};
    // The marker takes its name once locked, so no sweep finds it unlocked.
    const std::string marker = (std::filesystem::path(pattern) / kProfileMarker).string();
    const std::string unnamed = marker + ".new";
    // O_CLOEXEC keeps the descriptor out of Chromium and other programs started later; an
    // inherited copy would hold the lock after this process has died.
    const int fd = ::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(unnamed.c_str(), marker.c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);  // unmarked, no sweep would ever take it
        return {};
    }
    return TemporaryProfile(pattern, fd);
}

int remove_stale_profiles(const std::filesystem::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto owner = profile_owner(it->path().filename().string());
        // A live owner may still be using its folder, and so may this process with an earlier
        // profile of its own.
        if (!owner || *owner == current_process_id() || process_alive(*owner)) continue;
        // Only our own folders (no link to one), with our marker inside.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const std::string marker = (it->path() / kProfileMarker).string();
        // With O_NONBLOCK, a named pipe in the marker's place cannot make the open wait for a
        // writer; S_ISREG below then turns it down.
        const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat marker_st {};
        // A locked marker: its owner runs where its id cannot be seen.
        const bool ours = ::fstat(fd, &marker_st) == 0 && S_ISREG(marker_st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        std::error_code remove_ec;
        // The lock is held until the folder is gone. On failure remove_all returns its largest
        // value, not 0, so the error code is checked too.
        if (ours && std::filesystem::remove_all(it->path(), remove_ec) > 0 && !remove_ec) ++removed;
        ::close(fd);
    }
    return removed;
}

// Any other value counts as unset. "chromium" is taken at its word even when none is installed;
// starting the browser then reports the error.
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
        // Profiles left by our programs that were killed go first.
        remove_stale_profiles(temporary_folder());
        // The folder is settled once: later views, and a browser started after a crash, use it
        // whatever data_folder they name.
        if (profile_.empty()) {
            if (data_folder.empty()) {
                std::string program = "yat";
                if (auto exe = executable_path()) program = exe->filename().string();
                temporary_ = make_temporary_profile(temporary_folder(), program);
                profile_ = temporary_.folder();
                // Chromium given no folder would open the user's own profile.
                if (profile_.empty()) {
                    // Failures are posted to the loop, so done never runs while the caller is
                    // still inside create_view.
                    loop_.post([done, folder = temporary_folder().string()] {
                        done(make_error("cannot make a temporary browser profile in " + folder));
                    });
                    return;
                }
            } else {
                profile_ = data_folder;
            }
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
        // After shut_down browser_ is null, so the failures it causes start no new browser. The
        // second try passes false and reports its own failure.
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
    if (!temporary_.folder().empty()) {
        // Comes after the browser has been stopped, which would otherwise still be writing there.
        // Clearing profile_ lets a later view make a new folder; a named data folder is left
        // alone.
        temporary_.remove();
        profile_.clear();
    }
}

}  // namespace yat::platform::chromium
