#pragma once
// The error value that crosses module seams: a kind a caller can act on, the
// text of what failed, and the chain of what caused it, outermost first.
// Shared layers fill in kinds and plain facts; each program words its own
// messages around them.
#include <string>
#include <utility>
#include <vector>

namespace yat {

enum class ErrorKind {
    Other,
    Invalid,      // malformed or out-of-range input (JSON, URL, a setting)
    NotFound,     // nothing at the path or address
    Io,           // reading, writing or a system call failed
    Timeout,      // a deadline passed
    Refused,      // the peer or the system said no
    Busy,         // already running or already taken
    Unavailable,  // gone away: a closed loop, channel or connection
    Unsupported,  // the platform or engine lacks the feature
};

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first
    ErrorKind kind = ErrorKind::Other;

    // The message followed by each cause, each after ": ".
    std::string full_text() const;
};

// `message` over `cause` and the causes of that; the kind stays the cause's.
inline Error caused_by(std::string message, const Error& cause) {
    Error e{std::move(message), {cause.message}, cause.kind};
    e.causes.insert(e.causes.end(), cause.causes.begin(), cause.causes.end());
    return e;
}
inline Error caused_by(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
}

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Other) {
    return Error{std::move(message), {}, kind};
}

// "Error: <message>", then a blank line, "Caused by:" and the causes, each
// indented by four spaces, or numbered in five columns when there are several.
std::string error_report(const Error& error);

}  // namespace yat
