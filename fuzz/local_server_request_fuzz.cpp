// A request to yat_web's local page server (and the common HTTP server's
// request parsing), up to the confined file lookup in a small folder.
#include <filesystem>
#include <fstream>

#include "http/http_server.h"
#include "common/url.h"
#include "fuzz/fuzz_input.h"
#include "yat_web/local_server.h"

namespace {

// The static initialiser builds the folder on the first call only, so later inputs reuse the same
// two files. The path is canonical, with symbolic links in the temporary directory already
// resolved.
std::filesystem::path page_folder() {
    static const std::filesystem::path root = [] {
        auto dir = std::filesystem::temp_directory_path() / "yat-fuzz-local-server";
        std::filesystem::create_directories(dir / "sub");
        std::ofstream(dir / "index.html") << "<p>x</p>";
        std::ofstream(dir / "sub" / "a.js") << "1";
        return std::filesystem::canonical(dir);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    yat::http::RawRequest raw;
    raw.bytes = std::string(text);
    const auto end = text.find("\r\n\r\n");
    // The offset just past the blank line: 18 for a bare "GET / HTTP/1.1" head of 14 characters.
    // Zero means no blank line was found and leaves the head below empty.
    raw.head_end = end == std::string_view::npos ? 0 : end + 4;
    if (!raw.head_end) raw.fault = yat::http::RawRequest::Fault::Incomplete;

    const std::string_view head = text.substr(0, raw.head_end);
    (void)yat::http::find_content_length(head);
    (void)yat::http::loopback_host_without_origin(head);
    const auto request = yat::http::parse_request(raw);
    (void)request.path();
    const auto words = yat::http::request_line_words(raw.bytes);
    // The target is the second word, so a shorter request line has nothing to look up.
    if (words.size() < 2) return 0;
    std::string_view target = words[1];
    // Without a '?' the whole target stays. /sub/a.js?v=1 ends up as sub/a.js, relative to the
    // page folder.
    target = target.substr(0, target.find('?'));
    if (target.starts_with("/")) target.remove_prefix(1);
    (void)yat::web::check_request_path(yat::percent_decode(target));
    static const yat::http::StaticFolder folder(page_folder());
    (void)folder.open(target);
    (void)yat::http::open_static_file(page_folder(), target);
    return 0;
}
