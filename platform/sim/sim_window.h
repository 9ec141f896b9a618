#pragma once
// A window of the simulated desktop: its state lives in the desktop so tests can read it.
#include <memory>
#include <string>

#include "platform/window.h"

namespace yat::platform::sim {

class SimDesktop;

class SimWindow : public Window {
public:
    SimWindow(std::weak_ptr<SimDesktop> desktop, std::string label);

    const std::string& label() const override { return label_; }
    Status set_inner_size(const Size& size) override;
    Result<PhysicalPosition> outer_position() override;
    Status set_outer_position(const Position& position) override;
    Status set_always_on_top(bool on) override;
    Status set_skip_taskbar(bool skip) override;
    Status show() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_title(const std::string& title) override;
    Status maximize() override;
    Status unmaximize() override;
    Status set_decorations(bool on) override;
    Status set_maximizable(bool on) override;
    Status set_minimizable(bool on) override;
    Status set_closable(bool on) override;
    Status set_icon(const Icon& icon) override;
    Result<std::uintptr_t> native_handle() override;
    Status close() override;
    Status with_webview(const std::function<void(WebView&)>& work) override;

private:
    template <class F>
    Status change(const char* operation, F&& f);

    std::weak_ptr<SimDesktop> desktop_;
    std::string label_;
};

}  // namespace yat::platform::sim
