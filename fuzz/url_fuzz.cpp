// The URL parser: a parsed URL serialises to a text that parses to the same URL.
#include "common/url.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    (void)yat::percent_decode(text);
    auto url = yat::parse_url(text);
    if (!url) return 0;
    const std::string serialized = url->serialize();
    (void)url->origin();
    auto again = yat::parse_url(serialized);
    yat::fuzz::require(again.ok());
    yat::fuzz::require(again->serialize() == serialized);
    return 0;
}
