#pragma once
// A failure of the service with the chain of what caused it, outermost first.
// Start-up failures leave the process as this report on standard error.
#include <optional>
#include <string>
#include <vector>

namespace yat::down {

struct Failure {
    std::string message;
    std::vector<std::string> causes;

    // The message followed by each cause, each after ": ".
    std::string full_text() const;
};

// How the service ended: nothing when it ended in order.
using RunResult = std::optional<Failure>;

// "Error: <message>", then "Caused by:" and the causes (numbered when several).
std::string error_report(const Failure& failure);

}  // namespace yat::down
