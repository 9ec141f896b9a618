/*
 * Simulates playback by arithmetic on the loop's clock, without decoding anything. A player keeps
 * a base position and the time it last began to run, and works out the current position on demand.
 * State changes and the end of the media are posted to the loop as tasks that hold only weak
 * references, and a generation counter makes outdated end timers harmless. A process-wide registry
 * lets the control commands find live players by name, and create_media_player joins a player to
 * its loop and enters it there.
 */
#include "platform/sim/sim_media_player.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <filesystem>

#include "platform/shell.h"
#include "platform/sim/sim_desktop_channel.h"

namespace yat::platform::sim {
namespace {

using nlohmann::json;
constexpr double kDefaultDuration = 30.0;

std::optional<double> duration_in_file(const std::string& path) {
    std::error_code ec;
    // The error_code form keeps a bad path from throwing; it simply counts as no media.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string head(256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Only the first 256 bytes are searched. Trimming to the count actually read keeps the zero
    // padding of a short file out of the text.
    head.resize(static_cast<std::size_t>(in.gcount()));
    auto at = head.find("duration=");
    if (at == std::string::npos) return kDefaultDuration;
    try {
        // Skips the 9 characters of "duration=". Parsing stops at the first character that is not
        // part of the number, so "duration=12.5 s" gives 12.5. Zero, negative or unreadable values
        // give the default.
        double d = std::stod(head.substr(at + 9));
        return d > 0 ? d : kDefaultDuration;
    } catch (const std::exception&) {
        return kDefaultDuration;
    }
}

struct Registry {
    std::mutex mutex;
    // Weak references, so being listed does not keep a player alive.
    std::vector<std::weak_ptr<SimMediaPlayer>> players;
};
Registry& registry() {
    static auto* r = new Registry;  // outlives every thread that may read it
    return *r;
}

}  // namespace

void SimMediaLibrary::set(const std::string& url, double duration_seconds) {
    std::lock_guard lock(mutex_);
    known_[url] = duration_seconds;
}

void SimMediaLibrary::clear() {
    std::lock_guard lock(mutex_);
    known_.clear();
}

std::optional<double> SimMediaLibrary::duration_of(const std::string& url) const {
    {
        std::lock_guard lock(mutex_);
        // A described duration wins over a file of the same path. The lock is released before the
        // file is read, so disk access does not hold up other users of the library.
        if (auto it = known_.find(url); it != known_.end()) return it->second;
    }
    return duration_in_file(url);
}

SimMediaLibrary& sim_media_library() {
    // Never destroyed, so the references players keep to it stay valid during shutdown.
    static auto* library = new SimMediaLibrary;
    return *library;
}

SimMediaPlayer::SimMediaPlayer(std::string name, MediaLoop loop, SimMediaLibrary& library)
    : name_(std::move(name)), loop_(std::move(loop)), library_(library) {}

void SimMediaPlayer::note(std::string call) { calls_.push_back(std::move(call)); }

// The caller holds mutex_. The posted task takes the same mutex, so post must queue it and not run
// it in place, or the thread would deadlock. The player must be owned by a shared_ptr; otherwise
// the weak reference is empty and the event is dropped.
void SimMediaPlayer::set_state(std::int32_t state) {
    state_ = state;
    std::weak_ptr<SimMediaPlayer> weak = weak_from_this();
    loop_.post([weak, state] {
        auto self = weak.lock();
        if (!self) return;
        StateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            // The handler is looked up when the event runs, so one set after the change still
            // receives it. It is copied and called outside the lock so that it may call back into
            // the player.
            handler = self->handler_;
        }
        if (handler) handler(state);
    });
}

// The caller holds mutex_. Time counts only while playing and not stalled, and is capped at the
// duration: base 10 plus 5 s run in a 12 s medium gives 12.
double SimMediaPlayer::position_locked() const {
    if (state_ != play_state::kPlaying || stalled_ || !media_) return base_position_;
    double ran = std::chrono::duration<double>(loop_.now() - playing_since_).count();
    return std::min(*media_, base_position_ + ran);
}

void SimMediaPlayer::schedule_end() {
    // The counter moves on even when nothing gets scheduled below, so an earlier timer is outdated
    // either way.
    const std::uint64_t generation = ++generation_;
    if (state_ != play_state::kPlaying || stalled_ || !media_) return;
    // Only the rest of the medium is waited for: from 10 s in a 30 s medium the timer is set for
    // 20 s.
    auto left = std::chrono::duration<double>(*media_ - base_position_);
    std::weak_ptr<SimMediaPlayer> weak = weak_from_this();
    loop_.post_after(std::chrono::duration_cast<std::chrono::nanoseconds>(left), [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // A pause, stop, close, stall or new URL since scheduling has changed the generation, and
        // this timer then does nothing.
        if (self->generation_ != generation || self->state_ != play_state::kPlaying) return;
        self->base_position_ = 0;
        // Both events are posted in this order, but the lock is held across the two changes, so
        // play_state() goes straight from Playing to Stopped.
        self->set_state(play_state::kMediaEnded);
        self->set_state(play_state::kStopped);
    });
}

void SimMediaPlayer::set_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    note("url " + url);
    url_ = url;
    media_ = library_.duration_of(url);
    base_position_ = 0;
    // Outdates the end timer of the previous medium, which would otherwise stop the new one. A
    // stall is not lifted here and carries over.
    ++generation_;
    set_state(play_state::kTransitioning);
    set_state(play_state::kReady);
}

void SimMediaPlayer::set_ui_mode(const std::string& mode) {
    std::lock_guard lock(mutex_);
    note("ui_mode " + mode);
    ui_mode_ = mode;
}

void SimMediaPlayer::set_context_menu(bool enabled) {
    std::lock_guard lock(mutex_);
    note(std::string("context_menu ") + (enabled ? "1" : "0"));
    context_menu_ = enabled;
}

void SimMediaPlayer::set_stretch_to_fit(bool stretch) {
    std::lock_guard lock(mutex_);
    note(std::string("stretch ") + (stretch ? "1" : "0"));
    stretch_ = stretch;
}

void SimMediaPlayer::set_mute(bool mute) {
    std::lock_guard lock(mutex_);
    note(std::string("mute ") + (mute ? "1" : "0"));
    mute_ = mute;
}

void SimMediaPlayer::set_volume(std::int32_t volume) {
    std::lock_guard lock(mutex_);
    note("volume " + std::to_string(volume));
    // The log keeps the value asked for and the player the clamped one: 150 is noted as "volume
    // 150" and stored as 100.
    volume_ = std::clamp(volume, 0, 100);
}

void SimMediaPlayer::play() {
    std::lock_guard lock(mutex_);
    note("play");
    // A second play while playing must not go on, since resetting playing_since_ would lose the
    // time already run.
    if (!media_ || state_ == play_state::kPlaying) return;
    if (state_ == play_state::kUndefined) return;  // closed: no media to play
    playing_since_ = loop_.now();
    set_state(play_state::kPlaying);
    // Must follow the change to Playing, because schedule_end sets no timer in other states.
    schedule_end();
}

void SimMediaPlayer::pause() {
    std::lock_guard lock(mutex_);
    note("pause");
    if (state_ != play_state::kPlaying) return;
    // Taken before the state changes: once paused, position_locked() returns the base alone and
    // the time run would be lost.
    base_position_ = position_locked();
    ++generation_;
    set_state(play_state::kPaused);
}

void SimMediaPlayer::stop() {
    std::lock_guard lock(mutex_);
    note("stop");
    if (!media_ || state_ == play_state::kUndefined) return;
    base_position_ = 0;
    ++generation_;
    set_state(play_state::kStopped);
}

void SimMediaPlayer::close() {
    std::lock_guard lock(mutex_);
    note("close");
    media_.reset();
    url_.clear();
    base_position_ = 0;
    ++generation_;
    // Closing again is noted in the calls but posts no second event.
    if (state_ != play_state::kUndefined) set_state(play_state::kUndefined);
}

std::int32_t SimMediaPlayer::play_state() {
    std::lock_guard lock(mutex_);
    return state_;
}

double SimMediaPlayer::duration() {
    std::lock_guard lock(mutex_);
    return media_.value_or(0.0);
}

double SimMediaPlayer::current_position() {
    std::lock_guard lock(mutex_);
    return position_locked();
}

void SimMediaPlayer::set_bounds(const Rect& bounds) {
    std::lock_guard lock(mutex_);
    // Logged as left, top, width, height: edges 10, 20, 110, 70 give "bounds 10 20 100 50".
    note("bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
         std::to_string(bounds.right - bounds.left) + " " + std::to_string(bounds.bottom - bounds.top));
    bounds_ = bounds;
}

void SimMediaPlayer::on_play_state_change(StateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void SimMediaPlayer::set_stalled(bool stalled) {
    std::lock_guard lock(mutex_);
    if (stalled == stalled_) return;
    if (stalled) {
        // Saved before the flag is set, since a stalled player reports only its base position.
        base_position_ = position_locked();
        stalled_ = true;
        ++generation_;
    } else {
        stalled_ = false;
        // Restarting from now leaves the stalled time out of the position; the timer is then set
        // for what remains.
        playing_since_ = loop_.now();
        schedule_end();
    }
}

std::vector<std::string> SimMediaPlayer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimMediaPlayer::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::string SimMediaPlayer::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool SimMediaPlayer::mute() const {
    std::lock_guard lock(mutex_);
    return mute_;
}

std::int32_t SimMediaPlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

bool SimMediaPlayer::stretch_to_fit() const {
    std::lock_guard lock(mutex_);
    return stretch_;
}

Rect SimMediaPlayer::bounds() const {
    std::lock_guard lock(mutex_);
    return bounds_;
}

json SimMediaPlayer::report() const {
    std::lock_guard lock(mutex_);
    return {{"name", name_},
            {"url", url_},
            {"state", state_},
            {"position", position_locked()},
            {"duration", media_.value_or(0.0)},
            {"mute", mute_},
            {"volume", volume_},
            {"stretch_to_fit", stretch_},
            {"ui_mode", ui_mode_},
            {"context_menu", context_menu_},
            {"stalled", stalled_},
            {"bounds", {bounds_.left, bounds_.top, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top}},
            {"calls", calls_}};
}

// Returns owning pointers, so the players stay alive while the caller uses the list, after the
// registry lock is released.
std::vector<std::shared_ptr<SimMediaPlayer>> sim_media_players() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<SimMediaPlayer>> live;
    for (const auto& w : r.players)
        if (auto p = w.lock()) live.push_back(std::move(p));
    return live;
}

void register_sim_media_player(const std::shared_ptr<SimMediaPlayer>& player) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Entries of destroyed players are swept here, so the list does not grow with each player ever
    // made.
    std::erase_if(r.players, [](const auto& w) { return w.expired(); });
    r.players.push_back(player);
}

void register_media_commands() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto named = [](const json& req) {
            auto name = req.at("name").get<std::string>();
            // With duplicate names the player registered first is used.
            for (auto& p : sim_media_players())
                if (p->name() == name) return p;
            throw std::runtime_error("no player " + name);
        };
        register_sim_command("media_players", [](const json&) {
            json list = json::array();
            for (auto& p : sim_media_players()) list.push_back(p->report());
            return json{{"players", list}};
        });
        register_sim_command("media_set", [](const json& req) {
            sim_media_library().set(req.at("url").get<std::string>(), req.at("duration").get<double>());
            return json::object();
        });
        register_sim_command("media_clear", [](const json&) {
            sim_media_library().clear();
            return json::object();
        });
        register_sim_command("media_stall", [named](const json& req) {
            named(req)->set_stalled(req.value("stalled", true));
            return json::object();
        });
        register_sim_command("media_clear_calls", [named](const json& req) {
            if (req.contains("name")) {
                named(req)->clear_calls();
            } else {
                for (auto& p : sim_media_players()) p->clear_calls();
            }
            return json::object();
        });
    });
}

}  // namespace yat::platform::sim

namespace yat::platform {

Result<std::shared_ptr<MediaPlayer>> create_media_player(const AppHandle& app, std::uintptr_t window,
                                                         const std::string& name) {
    (void)window;  // the simulated players are not drawn
    // The player does not keep the loop alive. Once the loop is gone, the clock reads as a default
    // time and tasks are dropped.
    std::weak_ptr<ShellLoop> weak = app.weak();
    sim::MediaLoop loop;
    loop.now = [weak] {
        if (auto l = weak.lock()) return l->clock().now();
        return Clock::Time{};
    };
    loop.post = [weak](std::function<void()> task) {
        if (auto l = weak.lock()) (void)l->post(std::move(task));
    };
    loop.post_after = [weak](std::chrono::nanoseconds delay, std::function<void()> task) {
        if (auto l = weak.lock()) (void)l->add_timer(delay, std::chrono::nanoseconds(0), std::move(task));
    };
    auto player = std::make_shared<sim::SimMediaPlayer>(name, std::move(loop));
    sim::register_sim_media_player(player);
    sim::register_media_commands();
    return std::shared_ptr<MediaPlayer>(player);
}

}  // namespace yat::platform
