#pragma once
// Start-up of yat_web: check the argument, validate it, become the primary by
// binding the instance port or hand the request to the primary, then build
// the window shell and run its event loop.
#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/net.h"
#include "yat_web/app_state.h"
#include "yat_web/instance_channel.h"
#include "yat_web/validate.h"

namespace yat::web {

// Never returns normally: ends the process or runs the event loop.
[[noreturn]] void host_main(int argc, char** argv);

// Writes "yat_web: {message}" and a line end to standard error and ends the
// process with `code` at once, without clean-up of the window shell.
[[noreturn]] void exit_with_error(int code, std::string_view message);

bool mentions_local_html(std::string_view message);

// What the setup hook takes over from start-up.
struct SetupContext {
    ValidatedRequest request;
    std::shared_ptr<InstanceListener> listener;
    bool startup_log = false;
};

// Run once on the event-loop thread before any other event: starts the
// service threads and carries out the primary's own request.
Status setup_host(AppHandle& app, SetupContext context);

}  // namespace yat::web
