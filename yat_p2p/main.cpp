// yat_p2p: seeds the files of the task-list service over BitTorrent while
// the host application runs, reporting in status.json.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error_report.h"
#include "http/http_client.h"
#include "platform/descriptor_limit.h"
#include "platform/processes.h"
#include "yat_p2p/app.h"
#include "yat_p2p/live_worker_ports.h"
#include "yat_p2p/status_window.h"

namespace {

// Test hooks: a shorter second (of the worker and the window's timer) and a
// fixed free-space figure.
yat::p2p::LiveTuning tuning_from_environment() {
    yat::p2p::LiveTuning tuning;
    if (const char* ms = std::getenv("YAT_P2P_SECOND_MS"); ms && std::atoi(ms) > 0)
        tuning.second = std::chrono::milliseconds(std::atoi(ms));
    if (const char* bytes = std::getenv("YAT_P2P_FREE_BYTES"); bytes && *bytes)
        tuning.free_bytes = std::strtoull(bytes, nullptr, 10);
    return tuning;
}

yat::Result<std::vector<std::string>> process_names() {
    auto processes = yat::platform::running_processes();
    if (!processes) return processes.failure();
    std::vector<std::string> names;
    for (const auto& p : *processes) names.push_back(p.name);
    return names;
}

void report(const yat::Error& error) {
    const std::string text = yat::error_report(error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Peers and files of many torrents pass the usual 1,024 descriptors; a
    // seeder that cannot raise its limit still runs under the old one.
    (void)yat::platform::raise_open_file_limit();
    yat::http::init_http_client();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const yat::p2p::LiveTuning tuning = tuning_from_environment();
    yat::p2p::AppPorts ports{
        .process_names = process_names,
        .resolve_paths = yat::p2p::resolve_app_paths,
        .worker_ports = [&] { return yat::p2p::live_worker_ports(tuning); },
        .run_status_window = [&](yat::p2p::WorkerHandle handle) {
            return yat::p2p::run_status_window(std::move(handle), tuning.second);
        },
        .report_worker_failure = report,
    };
    auto outcome = yat::p2p::app_main(args, ports);
    if (!outcome) {
        report(outcome.failure());
        return 1;
    }
    return 0;
}
