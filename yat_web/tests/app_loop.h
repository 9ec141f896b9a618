#pragma once
// A running yat_web loop over a fresh AppState and its simulated desktop, for
// the in-process tests of windows and their requests.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sim/sim_desktop.h"
#include "yat_web/app_state.h"
#include "yat_web/validate.h"
#include "testing/patience.h"

namespace yat::web::testkit {

// A running loop over a fresh AppState and its simulated desktop.
class Loop {
public:
    Loop() {
        auto app = platform::AppBuilder::default_builder()
                       .manage(state_)
                       .end_process_on_exit(false)
                       .build({"org.example.test", "test", "0.1.0"});
        app_ = std::make_unique<platform::App>(std::move(*app));
        handle_ = std::make_unique<AppHandle>(app_->handle());
        thread_ = std::thread([this] {
            app_->run_loop([](AppHandle&, const platform::RunEvent& e) { e.prevent_exit(); });
        });
        desk_ = platform::sim::desktop_of(*handle_);
    }
    ~Loop() {
        desk_->wait_idle(yat::testkit::patience);
        handle_->post([h = *handle_] { h.exit(0); });
        thread_.join();
    }
    template <class F>
    auto on_loop(F f) {
        using R = decltype(f());
        auto r = handle_->run_on_loop<R>(std::function<R()>(f));
        return std::move(r.value());
    }
    AppHandle& app() { return *handle_; }
    AppState& state() { return *state_; }
    platform::sim::SimDesktop& desk() { return *desk_; }

private:
    std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
    std::unique_ptr<platform::App> app_;
    std::unique_ptr<AppHandle> handle_;
    std::thread thread_;
    std::shared_ptr<platform::sim::SimDesktop> desk_;
};

// A request for one window of flag "a" on an address nothing serves.
inline ValidatedRequest open_request() {
    ValidatedRequest r;
    r.win_flag = "a";
    r.url = r.remote_url = r.target = "http://127.0.0.1:9/";
    return r;
}

}  // namespace yat::web::testkit
