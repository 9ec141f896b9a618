#pragma once
// A Windows command line from a program and its arguments, quoted so that
// the C runtime (and CommandLineToArgvW) splits it back into the same
// arguments: blanks and quotes inside an argument are quoted and escaped,
// backslashes doubled only where a quote follows them.
#include <string>
#include <string_view>
#include <vector>

namespace yat {

std::string windows_quoted_argument(std::string_view argument);
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace yat
