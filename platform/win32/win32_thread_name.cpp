#include <windows.h>

#include "platform/thread_name.h"
#include "platform/win32/win32_text.h"

namespace yat::platform {

void name_current_thread(const std::string& name) {
    (void)SetThreadDescription(GetCurrentThread(), win32::widen(name).c_str());
}

}  // namespace yat::platform
