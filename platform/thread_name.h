#pragma once
// Names the calling thread for debuggers and process lists (Linux:
// pthread_setname_np, which keeps the first 15 bytes; Win32:
// SetThreadDescription). Failing to name a thread is not an error.
#include <string>

namespace yat::platform {

void name_current_thread(const std::string& name);

}  // namespace yat::platform
