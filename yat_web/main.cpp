#include <csignal>

#include "yat_web/startup.h"

int main(int argc, char** argv) {
    // A peer that went away must fail a send, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    yat::web::host_main(argc, argv);
}
