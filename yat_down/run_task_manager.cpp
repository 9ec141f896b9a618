// The live task manager: the libtorrent engine, the system clocks and random
// source, real worker threads and libcurl for .torrent files.
#include "yat_down/libtorrent_session.h"
#include "yat_down/live_ports.h"
#include "yat_down/task_manager.h"

namespace yat::down {

// Builds the engine and the live ports, runs the manager's loop on the calling thread and shuts
// down after it. A failure to build the engine is returned before anything else is set up. After a
// normal end the result is empty.
RunResult run_task_manager(Config config, std::filesystem::path exe_folder, RequestReceiver requests,
                           EventReceiver events, EventSender event_sender) {
    auto engine = new_libtorrent_session(SessionSettings{
        .listen_port = config.listen_port,
        .max_connections = config.max_connections,
        .max_active_downloads = config.max_active_downloads,
        .enable_dht = config.enable_dht,
        .enable_lsd = config.enable_lsd,
        .enable_upnp = config.enable_upnp,
        .enable_natpmp = config.enable_natpmp,
    });
    if (!engine) return Failure{engine.error(), {}};

    SystemClock clock;
    SystemRandom random;
    ThreadWorkers workers;
    CurlTorrentFetcher fetcher;
    WorkerEventSink sink = [tx = std::move(event_sender)](WorkerEvent e) { tx.send(std::move(e)); };
    {
        // The manager is handed references to the engine and ports, so those are declared outside
        // this block and outlive it. The engine is stopped and destroyed only once the manager is
        // gone.
        TaskManager manager(manager_settings(config, std::move(exe_folder)),
                            ManagerPorts{**engine, clock, random, workers, fetcher, std::move(sink)});
        run_manager_loop(manager, requests, events);
    }
    (*engine)->stop();
    engine->reset();
    return std::nullopt;
}

}  // namespace yat::down
