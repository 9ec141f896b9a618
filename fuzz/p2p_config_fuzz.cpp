// yat_p2p's settings file and the task list its server sends.
#include "fuzz/fuzz_input.h"
#include "yat_p2p/command_line.h"
#include "yat_p2p/config.h"
#include "yat_p2p/task_list_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = yat::fuzz::as_text(data, size);
    // The same bytes are tried as a settings file and, below, as a server response, whether or not
    // the first parse succeeds.
    if (auto config = yat::p2p::parse_app_config(text)) {
        using Mode = yat::p2p::TrackerMode;
        // Tracker selection needs a parsed config, so it runs only here, once per listed mode.
        for (auto mode : {Mode::CnFirst, Mode::GlobalFirst, Mode::GlobalOnly, Mode::FromConfig})
            (void)yat::p2p::select_trackers(*config, mode);
    }
    (void)yat::p2p::parse_api_response(text);
    return 0;
}
