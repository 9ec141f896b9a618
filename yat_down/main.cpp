#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/descriptor_limit.h"
#include "yat_down/failure.h"
#include "yat_down/http_downloader.h"
#include "yat_down/service.h"

int main() {
    // A client that hangs up must not end the service; libcurl wants this too.
    std::signal(SIGPIPE, SIG_IGN);
    // Concurrent fetches and peers pass the usual 1,024 descriptors; a
    // service that cannot raise its limit still runs under the old one.
    (void)yat::platform::raise_open_file_limit();
    yat::down::init_http_client();
    auto failure = yat::down::run_service();
    if (failure) std::fputs(yat::down::error_report(*failure).c_str(), stderr);
    std::fflush(stderr);
    // Worker and connection threads may still run: end without running the
    // libraries' exit handlers underneath them.
    std::_Exit(failure ? 1 : 0);
}
