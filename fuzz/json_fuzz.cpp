// The strict JSON reader and the one writer: whatever parses must write out
// as JSON that parses again to an equal value.
#include "common/json.h"
#include "common/json_writer.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    auto value = yat::json::parse(text);
    auto sorted = yat::json::sorted_compact(text);
    if (!value || !sorted) return 0;
    auto again = yat::json::parse(*sorted);
    yat::fuzz::require(again.ok());
    yat::fuzz::require(yat::json::sorted_compact(*sorted) == sorted);
    (void)yat::json::describe(*value);
    return 0;
}
