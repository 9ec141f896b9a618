#pragma once
// The running wallpaper: the watcher's pass on the loop's timer (the
// configuration followed, the carousel, the placement check, the one reload
// after start, the retry the error page asks for) and the window operations
// it shares with start-up: placing the window again or falling back to the
// error window, muting, navigating. Everything runs on the loop's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_data/desktop_embedding.h"
#include "common/result.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "yat_dynamic_wallpaper_web/wallpaper_state.h"

namespace yat::wallpaper_web {

inline constexpr std::string_view kWallpaperLabel = "wallpaper";

class Wallpaper : public std::enable_shared_from_this<Wallpaper> {
public:
    Wallpaper(const platform::AppHandle& app, std::shared_ptr<SharedState> state, Ports ports, Timings timings,
              std::string default_site);

    // Starts the passes on the loop's timer; they stop once the window is gone.
    // The timer keeps the wallpaper (made by std::make_shared).
    Status start_watcher();
    // One pass (what the timer runs).
    void pass();

    // Shows the window and places it again; on success brings back the page
    // if the error window was up and re-applies the mute state; on failure
    // logs and shows the error window (once). The placing ends on a later
    // turn of the loop (Progman is given time by a timer); while one is
    // under way, no other starts.
    void ensure_embedded(platform::Window& window);
    // The first placing: on failure its text goes to err.dat as it is and
    // the error window is shown.
    void place_at_start(platform::Window& window);
    // The window as a 400 x 300 popup in the middle of the primary monitor,
    // showing `url` when given.
    void show_error_window(platform::Window& window, const std::optional<std::string>& url);
    // Posts the engine's mute switch: muted when `voice` is below 1.
    void set_page_muted(platform::Window& window, std::int64_t voice);
    // Opens the page. A failure, known at once or once the engine has made
    // the web view, is logged under `context`: "无效网页地址：{}" or
    // "加载网页失败 {}：{}".
    void navigate_to(platform::Window& window, const std::string& page_text, std::string_view context);

    // One err.dat line "[{context}] {error}", echoed to standard error.
    void log(std::string_view context, std::string_view error);

    std::uint64_t tick_count() const { return tick_count_; }
    const Ports& ports() const { return ports_; }
    const Timings& timings() const { return timings_; }
    SharedState& state() { return *state_; }

private:
    std::optional<platform::AppHandle> app() const;
    std::shared_ptr<platform::Window> window() const;
    void check_config(platform::Window& window);
    void carousel(platform::Window& window);
    void check_embedding(platform::Window& window);
    void reload_after_start(platform::Window& window);
    using Placed = std::function<void(Wallpaper&, platform::Window&, host_data::EmbedResult<platform::WindowHandle>)>;
    void embed(platform::Window& window, Placed placed);
    void embedded(platform::Window& window, host_data::EmbedResult<platform::WindowHandle> embedded);

    // Held weakly: the watcher's timer lives in the loop.
    std::weak_ptr<platform::ShellLoop> loop_;
    std::shared_ptr<SharedState> state_;
    Ports ports_;
    Timings timings_;
    std::string default_site_;
    std::uint64_t tick_count_ = 0;
    std::optional<platform::TimerId> timer_;
    bool embedding_ = false;
};

}  // namespace yat::wallpaper_web
