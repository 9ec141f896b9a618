#include "platform/random.h"

#include <sys/random.h>

namespace yat::platform {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        // EINTR: try again; getrandom without flags blocks until seeded.
    }
}

}  // namespace yat::platform
