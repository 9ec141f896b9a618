// The video wallpaper: videos behind the desktop icons on two players taking
// turns, steered by mp4_config.ini; "/restart" starts it beside a copy that is ending.
#include <string>

#include "yat_dynamic_wallpaper_mp4/app.h"

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i) command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    return yat::mp4::mp4_main(command_line);
}
