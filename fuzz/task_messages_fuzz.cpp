// A task message posted by a page, carried out on a fresh task table (no
// dialogs; runner threads are refused, so nothing is started).
#include <memory>

#include "fuzz/fuzz_input.h"
#include "yat_web/task_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    yat::web::TaskContext context;
    context.table = std::make_shared<yat::web::TaskTable>();
    context.now_seconds = [] { return std::uint64_t{1700000000}; };
    context.process_id = [] { return std::uint32_t{42}; };
    context.runner.start_thread = [](yat::web::ThreadBody) -> yat::Status { return yat::make_error("no threads"); };
    const std::string text(yat::fuzz::as_text(data, size));
    // A created task can be started by a second message in the same input.
    auto [first, second] = yat::fuzz::split_once(text);
    (void)yat::web::handle_task_message(context, "main", std::string(first));
    (void)yat::web::handle_task_message(context, "main", std::string(second));
    (void)yat::web::handle_task_message(context, "main", R"({"type":"get_tasks"})");
    return 0;
}
