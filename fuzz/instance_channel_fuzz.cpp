// The bytes a later yat_web start sends to the primary over the instance
// channel, answered as the primary answers them (the primary's loop is gone,
// so a valid request gets the "exiting" answer).
#include "common/channel.h"
#include "fuzz/fuzz_input.h"
#include "yat_web/instance_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [tx, rx] = yat::make_channel<yat::web::ForwardedRequest>();
    { auto gone = std::move(rx); }
    const std::string reply = yat::web::answer_request_bytes(yat::fuzz::as_text(data, size), tx, {});
    yat::fuzz::require(reply == "0" || reply.starts_with("1:"));
    return 0;
}
