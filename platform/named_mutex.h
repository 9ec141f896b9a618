#pragma once
// A named mutex that marks the one running copy of a program. Created owned by
// this process; the system releases it when the process ends, however it ends.
//
// On Linux it is an flock on "<name>.lock" in a per-user runtime folder:
// $YAT_MUTEX_DIR when set (tests give each run a folder of its own),
// else $XDG_RUNTIME_DIR, else /tmp/yat-<uid> (created private to the user).
#include <string>
#include <string_view>

#include "common/result.h"

namespace yat::platform {

class NamedMutex {
public:
    // Creates the mutex, or opens it when it exists. `already_existed()` then
    // tells that another copy holds it; this object owns nothing in that case.
    static Result<NamedMutex> create(std::string_view name);

    NamedMutex(NamedMutex&& o) noexcept;
    NamedMutex& operator=(NamedMutex&& o) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    bool already_existed() const { return already_existed_; }
    // Lets go of the mutex (also done by the destructor).
    void close();

private:
    NamedMutex(int fd, bool already_existed) : fd_(fd), already_existed_(already_existed) {}
    int fd_ = -1;
    bool already_existed_ = false;
};

}  // namespace yat::platform
