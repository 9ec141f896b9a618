/*
 * Fits the generic Window interface to the simulated desktop: protected overrides take the calls
 * that a native backend would pass to the system. The one field declared here is a weak reference
 * to the desktop, so the effects of these calls must be reached through it.
 */
#pragma once
// A window of the simulated desktop: its state lives in the desktop so tests can read it.
#include <memory>
#include <string>

#include "platform/window.h"

namespace yat::platform::sim {

class SimDesktop;

class SimWindow : public Window {
public:
    SimWindow(std::weak_ptr<SimDesktop> desktop, std::string label, WindowHost host, bool has_webview);

protected:
    double scale_factor_impl() override;
    Status set_inner_size_impl(PhysicalSize size) override;
    Result<PhysicalPosition> outer_position_impl() override;
    Status set_outer_position_impl(PhysicalPosition position) override;
    Status set_always_on_top_impl(bool on) override;
    Status set_skip_taskbar_impl(bool skip) override;
    Status show_impl() override;
    Status hide_impl() override;
    Result<std::shared_ptr<Controls>> controls_impl() override;
    Status unminimize_impl() override;
    Status set_focus_impl() override;
    Status set_title_impl(const std::string& title) override;
    Status maximize_impl() override;
    Status unmaximize_impl() override;
    Status set_decorations_impl(bool on) override;
    Status set_maximizable_impl(bool on) override;
    Status set_minimizable_impl(bool on) override;
    Status set_closable_impl(bool on) override;
    Status set_icon_impl(const Icon& icon) override;
    Result<std::uintptr_t> native_handle_impl() override;
    Status close_impl() override;
    Status with_webview_impl(WebViewWork work, WebViewFailed failed) override;

private:
    // Declared without a body, so code that calls it must see the template's definition in its own
    // translation unit.
    template <class F>
    Status change(F&& f);

    // Weak, so a window object that outlives the desktop does not keep it alive; lock it before
    // use and handle an expired desktop.
    std::weak_ptr<SimDesktop> desktop_;
};

}  // namespace yat::platform::sim
