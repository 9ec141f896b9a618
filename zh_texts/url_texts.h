#pragma once
// URL faults in the Chinese words of the programs that speak Chinese.
#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace yat::zh {

std::string_view url_fault_text(UrlFault fault);

// parse_url, its error worded in Chinese.
Result<Url> parse_url(std::string_view input);

}  // namespace yat::zh
