#pragma once
// The video wallpaper program on the platform: its window with the form's
// controls and two players, the live host of the form, and the loop.
#include <string>

namespace yat::mp4 {

// Runs the program; `command_line` is what follows the program's name.
int mp4_main(const std::string& command_line);

}  // namespace yat::mp4
