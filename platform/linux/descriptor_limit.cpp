/*
 * Raises the soft limit on open descriptors to the hard limit, which needs no privilege, and
 * changes nothing when both are already equal.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform/system_error.h"

namespace yat::platform {

Status raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return os_error(errno);
    if (limit.rlim_cur == limit.rlim_max) return ok_status();
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return os_error(errno);
    return ok_status();
}

}  // namespace yat::platform
