#pragma once
// Facts a program adds to what a test desktop reports of each of its windows
// (the simulated desktop lists them on its control channel). A real desktop
// has no such report and ignores them.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace yat::platform {

using WindowReport = std::function<void(const std::string& label, nlohmann::json& window)>;
void add_window_report(WindowReport report);

}  // namespace yat::platform
