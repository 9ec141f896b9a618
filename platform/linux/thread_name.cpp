#include "platform/thread_name.h"

#include <pthread.h>

namespace yat::platform {

void name_current_thread(const std::string& name) {
    // The kernel keeps 15 bytes and refuses longer names: keep what fits.
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace yat::platform
