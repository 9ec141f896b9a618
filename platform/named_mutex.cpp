// What every backend's named mutex shares: moving and letting go on destruction.
#include "platform/named_mutex.h"

#include <utility>

namespace yat::platform {

NamedMutex::NamedMutex(NamedMutex&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), already_existed_(o.already_existed_) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        already_existed_ = o.already_existed_;
    }
    return *this;
}

NamedMutex::~NamedMutex() { close(); }

}  // namespace yat::platform
