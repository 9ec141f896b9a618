// The lines a converter writes to its standard output, read into a running
// task's progress and log as the task runner reads them.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "fuzz/fuzz_input.h"
#include "platform/process.h"
#include "yat_web/task_runner.h"
#include "yat_web/task_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 60000) return 0;  // the whole input fits the pipe's buffer
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    for (std::size_t done = 0; done < size;) {
        auto n = ::write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    auto table = std::make_shared<yat::web::TaskTable>();
    yat::web::TaskRecord record;
    record.task_id = "t1";
    record.status = std::string(yat::web::kStatusRunning);
    table->tasks.emplace(record.task_id, record);
    yat::web::read_task_stdout("t1", table, yat::platform::PipeReader(fds[0]));
    const auto& done = table->tasks.at("t1");
    yat::fuzz::require(!done.progress || *done.progress <= 99.0);
    yat::fuzz::require(done.logs.size() <= yat::web::kTaskLogLimit);
    return 0;
}
