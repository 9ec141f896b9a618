// A request to yat_down's HTTP interface: the head's routing and checks, and
// a task body as the create route reads it.
#include "fuzz/fuzz_input.h"
#include "yat_down/api.h"
#include "yat_down/http_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    const auto end = text.find("\r\n\r\n");
    const auto head = end == std::string_view::npos ? text : text.substr(0, end + 4);
    const auto body = end == std::string_view::npos ? std::string_view{} : text.substr(end + 4);
    (void)yat::down::find_content_length(head);
    (void)yat::down::head_is_allowed(head);
    (void)yat::down::route_request(head);
    (void)yat::down::parse_create_task(body);
    if (end == std::string_view::npos) (void)yat::down::parse_create_task(text);
    return 0;
}
