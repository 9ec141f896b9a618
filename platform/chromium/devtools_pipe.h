#pragma once
// A headless Chromium started as a child of this process, spoken to over its
// DevTools pipe: messages are JSON texts ended by a NUL byte, commands on the
// child's fd 3, replies and events from its fd 4. The child gets a death
// signal when the thread that started it ends, so it never outlives the
// program, even one that crashes.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace yat::platform::chromium {

struct PipeLaunch {
    std::string program;               // the Chromium executable
    std::vector<std::string> args;     // after the program name
};

class DevToolsPipe {
public:
    // `on_message` runs on the pipe's reader thread for every message;
    // `on_closed` once, when the child's end closes (it ended or crashed).
    using MessageHandler = std::function<void(std::string message)>;
    using ClosedHandler = std::function<void()>;

    static Result<std::unique_ptr<DevToolsPipe>> start(const PipeLaunch& launch, MessageHandler on_message,
                                                       ClosedHandler on_closed);
    ~DevToolsPipe();  // stop(), then the reader thread is joined
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // Any thread; false once the pipe is closed.
    bool send(const std::string& message);
    pid_t pid() const { return pid_; }
    // True once the child has ended (it is reaped then). Its helpers may
    // keep the reply pipe open a while longer, so this is the sure sign.
    bool exited();
    // Closes the command pipe (the browser then ends by itself), waits up to
    // `grace_ms` for the child, kills it after that and reaps it.
    void stop(int grace_ms = 2000);

private:
    DevToolsPipe() = default;
    void read_loop(MessageHandler on_message, ClosedHandler on_closed);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::mutex write_mutex_;
    std::thread reader_;
    bool reaped_ = false;
};

// The Chromium executable: $YAT_CHROMIUM when set, else `chromium` on PATH.
// Empty when there is none.
std::string find_chromium();

}  // namespace yat::platform::chromium
