#pragma once
// Facts a program adds to what a test desktop reports of each of its windows
// (the simulated desktop lists them on its control channel). A real desktop
// has no such report and ignores them.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yat::platform {

// Members to add to a window's report: each a key and a JSON text.
using ReportMembers = std::vector<std::pair<std::string, std::string>>;
// Given the window's label and its report as a JSON object text.
using WindowReport = std::function<ReportMembers(const std::string& label, std::string_view window)>;
void add_window_report(WindowReport report);

}  // namespace yat::platform
