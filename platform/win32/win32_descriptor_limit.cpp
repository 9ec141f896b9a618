#include "platform/descriptor_limit.h"

namespace yat::platform {

// Sockets and handles have no soft per-process limit here to raise; the C
// runtime's _setmaxstdio counts stdio streams only, not sockets.
Status raise_open_file_limit() { return ok_status(); }

}  // namespace yat::platform
