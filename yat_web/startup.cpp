#include "yat_web/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "yat_web/exit_policy.h"
#include "yat_web/instance_channel.h"
#include "yat_web/log.h"
#include "yat_web/page_messages.h"
#include "yat_web/platform_texts.h"
#include "yat_web/window_requests.h"

namespace yat::web {

void exit_with_error(int code, std::string_view message) {
    std::string line = "yat_web: ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(code);
}

bool mentions_local_html(std::string_view message) { return message.find("本地 HTML") != std::string_view::npos; }

namespace {

[[noreturn]] void exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

Status setup_host(AppHandle& app, SetupContext context) {
    report_task_events();
    app_state(app).instance_listener = context.listener;
    try {
        auto [requests_tx, requests_rx] = make_channel<ForwardedRequest>();
        std::thread(dispatch_forwarded_requests, std::move(requests_rx), app).detach();
        std::thread([listener = context.listener, tx = std::move(requests_tx)]() mutable {
            serve_instance_connections(std::move(listener), std::move(tx));
        }).detach();
    } catch (const std::system_error& e) {
        return Error{std::string("无法启动服务线程: ") + e.what()};
    }
    if (auto watch = start_parent_watch(app); !watch) return Error{"无法启动服务线程: " + watch.error()};
    Status handled = handle_window_request(app, std::move(context.request));
    if (!handled) {
        append_log_line(context.startup_log, "初始请求处理失败: " + handled.error());
        return Error{handled.error()};
    }
    return ok_status();
}

void host_main(int argc, char** argv) {
    if (argc != 2) exit_with_error(1, "yat_web.exe 必须且只能接收一个 JSON 参数");
    const std::string_view argument = argv[1];

    // Before validation, so a refused request that asked for logging is logged.
    const bool startup_log = write_log_enabled(argument);

    auto request = validate_request(argument);
    if (!request) {
        append_log_line(startup_log, "参数校验失败: " + request.error());
        exit_with_error(mentions_local_html(request.error()) ? 2 : 1, request.error());
    }
    log_request_summary(startup_log, "收到初始请求", *request);

    // Address reuse on Linux only lets a new primary bind past connections of
    // an ended one still in TIME_WAIT; a live listener still refuses the bind.
    const net::Address address{"127.0.0.1", kInstancePort};
    auto listener = net::listen(address, 128, true);
    // A primary that ended between our bind and our connections refuses
    // them: the port is free again, and this start becomes the primary.
    for (int round = 0; !listener; ++round) {
        Status forwarded = forward_to_primary(address, argument);
        if (forwarded) exit_now(0);
        if (round == 2 || forwarded.failure().kind != ErrorKind::Refused) exit_with_error(4, forwarded.error());
        listener = net::listen(address, 128, true);
    }
    if (request->action != WindowAction::Open) exit_now(0);

    auto builder = platform::AppBuilder::default_builder();
    builder.manage(std::make_shared<AppState>());
    auto shared_listener = std::make_shared<InstanceListener>(std::move(*listener));
    builder.setup([context = SetupContext{std::move(*request), shared_listener, startup_log}](
                      AppHandle& app) mutable { return setup_host(app, std::move(context)); });
    auto app = builder.build({"org.yat.yat-web", "yat_web", "0.1.0"});
    if (!app) exit_with_error(5, "无法启动 yat_web: " + shell_error_text(app.failure()));

    Status ran = app->run(on_run_event);
    // Only a failed setup hook comes back: the start is abandoned.
    exit_with_error(5, "无法启动 yat_web: " + ran.error());
}

}  // namespace yat::web
