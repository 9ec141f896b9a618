#pragma once
// Lets a network service hold as many sockets and files at once as the
// system grants it. Linux: the soft RLIMIT_NOFILE (often 1,024, which a busy
// service passes) is raised to the hard limit. Windows puts no such soft
// limit on sockets or handles, so there is nothing to raise.
#include "common/result.h"

namespace yat::platform {

// Errors read "<system message> (os error N)"; the caller goes on under the
// old limit.
Status raise_open_file_limit();

}  // namespace yat::platform
