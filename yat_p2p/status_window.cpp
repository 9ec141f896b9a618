#include "yat_p2p/status_window.h"

#include <cstdio>

namespace yat::p2p {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string format_speed(std::uint64_t bytes_per_second) { return format_size(bytes_per_second) + "/s"; }

Status run_status_window(WorkerHandle handle) {
    // Until the window stands on the desktop, a shown run waits like a hidden one.
    return run_headless(std::move(handle));
}

}  // namespace yat::p2p
