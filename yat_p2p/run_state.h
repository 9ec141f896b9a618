#pragma once
// What the worker shares with the status window: the task rows, the log and
// the totals, behind one read-write lock.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"

namespace yat::p2p {

enum class SeedState : std::uint8_t { Waiting = 0, Checking = 1, Downloading = 2, Seeding = 3, SkippedForSpace = 4, Failed = 5 };

struct TaskView {
    std::string key;
    std::string name;
    std::filesystem::path save_path;
    std::string error;
    std::uint64_t upload_rate = 0;
    std::uint64_t download_rate = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total_done = 0;
    std::uint64_t total_wanted = 0;
    std::uint64_t tracker_count = 0;
    std::uint64_t peers = 0;
    std::uint64_t seeds = 0;
    float progress = 0.0f;
    bool tracker_working = false;
    SeedState state = SeedState::Waiting;

    bool operator==(const TaskView&) const = default;
};

enum class UiCommand : std::uint8_t { Refresh = 0, NetworkTest = 1, ClearLog = 2, Hide = 3, Stop = 4 };

inline constexpr std::size_t kLogLineLimit = 1000;

struct RunState {
    std::vector<TaskView> tasks;
    std::deque<std::string> logs;
    std::optional<std::string> api_time;
    std::optional<std::string> last_error;
    std::uint64_t total_uploaded = 0;
    std::uint64_t total_downloaded = 0;
    std::uint64_t upload_rate = 0;
    std::uint64_t download_rate = 0;
    bool stopped = false;
    std::optional<bool> reachability;
    // The error that ended the worker, with its causes, for the report on
    // standard error.
    std::optional<Error> fatal_error;
};

using SharedRunState = std::shared_ptr<SharedGuarded<RunState>>;

// Adds "[<unix seconds>] <text>", keeping the newest 1000 lines; nothing is
// stored while no window is shown.
void append_log(SharedGuarded<RunState>& state, bool hidden, std::string text, std::int64_t unix_seconds);
void clear_log(SharedGuarded<RunState>& state);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

}  // namespace yat::p2p
