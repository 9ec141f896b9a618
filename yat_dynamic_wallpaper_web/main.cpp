// The web-page wallpaper: a web view behind the desktop icons showing the page
// the host chose in web_config.ini, following that file, with an error page
// of its own when it cannot be placed.
#include <csignal>

#include "yat_dynamic_wallpaper_web/startup.h"

int main() {
    // A client of the error page that went away must fail a send, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return yat::wallpaper_web::wallpaper_main();
}
