#pragma once
// The block a program writes to standard error when its start fails:
// "Error: <text>", then a blank line, "Caused by:" and the causes, a single
// one indented by four spaces, several numbered from 0 (right-aligned in
// five characters). A line break ends the block.
#include <string>

#include "common/result.h"

namespace yat {

std::string error_report(const Error& error);

}  // namespace yat
