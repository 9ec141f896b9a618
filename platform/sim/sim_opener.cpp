/*
 * Records the targets the program asks to open instead of opening them. desktop_opener() hands out
 * the same process-wide instance that the control commands read and script, and one mutex guards
 * its list and its failure message.
 */
#include "platform/sim/sim_opener.h"

#include "platform/sim/sim_desktop_channel.h"

namespace yat::platform::sim {

Status SimOpener::open(const std::string& target) {
    std::lock_guard lock(mutex_);
    // The failure stays in force for later calls until it is lifted, and a refused target is not
    // recorded.
    if (failure_) return make_error(*failure_);
    opened_.push_back(target);
    return ok_status();
}

std::vector<std::string> SimOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// Empties the list only; a scripted failure stays set.
void SimOpener::clear() {
    std::lock_guard lock(mutex_);
    opened_.clear();
}

void SimOpener::fail(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

SimOpener& sim_opener() {
    static SimOpener* opener = new SimOpener;  // outlives every thread that may open
    return *opener;
}

}  // namespace yat::platform::sim

namespace yat::platform {

Opener& desktop_opener() { return sim::sim_opener(); }

}  // namespace yat::platform

namespace yat::platform::sim {

void register_opener_commands() {
    using nlohmann::json;
    register_sim_command("opened", [](const json&) { return json{{"opened", sim_opener().opened()}}; });
    register_sim_command("opener_clear", [](const json&) {
        sim_opener().clear();
        return json::object();
    });
    register_sim_command("opener_fail", [](const json& req) {
        if (req.contains("message") && req["message"].is_string()) {
            sim_opener().fail(req["message"].get<std::string>());
        } else {
            // A request without a text message lifts the failure, so opening works again.
            sim_opener().fail(std::nullopt);
        }
        return json::object();
    });
}

}  // namespace yat::platform::sim
