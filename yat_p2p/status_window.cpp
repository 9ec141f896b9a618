#include "yat_p2p/status_window.h"

namespace yat::p2p {

Status run_status_window(WorkerHandle handle) {
    // Until the window stands on the desktop, a shown run waits like a hidden one.
    return run_headless(std::move(handle));
}

}  // namespace yat::p2p
