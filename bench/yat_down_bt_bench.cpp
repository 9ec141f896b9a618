// Driver of bench/yat_down_bt.sh. Modes:
//   seed <file> <torrent-out> [checked] [tcp]
//                                    seeds a v1 torrent of <file> on 127.0.0.1,
//                                    prints "port=<n>" and "magnet=<link>", runs until stdin closes;
//                                    "checked": hashes the data before seeding (as a seeder
//                                    started on existing files does) instead of seed mode;
//                                    "tcp": takes no uTP connections, so every peer comes
//                                    over TCP. Prints "transport=uTP|TCP" for every peer
//                                    that connects, to tell which transport a run measured
//   client <magnet> <save-dir> [service-disk|service-settings] [tcp] [limit=<s>]
//                                    a minimal libtorrent client with the library's
//                                    default settings (discovery off: loopback only);
//                                    prints "seconds=<t>", "bytes=<done>", "total=<n>" and
//                                    "transport=<the peers' transports>" once the payload
//                                    is complete, or after <s> seconds (default 600).
//                                    "service-disk" gives it the service's disk settings
//                                    (2 I/O and 2 hashing threads, 16 MiB queued), to
//                                    tell the cost of those settings from the service's own;
//                                    "service-settings" runs it on the very settings pack
//                                    the service builds (connections, disk, uTP both ways),
//                                    so only the service's own work differs;
//                                    "tcp" makes no uTP connections
//   service <port> <magnet> <save-dir> <pid> [limit=<s>]
//                                    posts the magnet to a running yat_down, polls the task,
//                                    prints "seconds=<t>" and the service's "peak_kib=<n>";
//                                    fails when the task is not done within <s> seconds (default 600)
//   freeport                         prints a free loopback TCP port
// Both timed sides look at their download every 550 ms (the service's status
// pass needs 500 ms without a request), so the sampling costs them alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <nlohmann/json.hpp>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "yat_down/libtorrent_session.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kSample = 550ms;

constexpr double kDefaultLimit = 600;

const char* transport_of(const lt::peer_info& peer) { return (peer.flags & lt::peer_info::utp_socket) ? "uTP" : "TCP"; }

void tcp_only(lt::settings_pack& pack) {
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
}

lt::settings_pack quiet_pack(const std::string& listen) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, listen);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    return pack;
}

int seed(const std::string& file, const std::string& torrent_out, bool checked, bool tcp) {
    lt::file_storage fs;
    lt::add_files(fs, file);
    lt::create_torrent t(fs, 0, lt::create_torrent::v1_only);
    const std::string parent = file.substr(0, file.rfind('/'));
    lt::set_piece_hashes(t, parent);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), t.generate());
    std::ofstream(torrent_out, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));

    lt::settings_pack pack = quiet_pack("127.0.0.1:0");
    if (tcp) tcp_only(pack);
    lt::session s{lt::session_params(pack)};
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(buf.data(), static_cast<int>(buf.size()));
    p.save_path = parent;
    if (!checked) p.flags |= lt::torrent_flags::seed_mode;
    p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    lt::torrent_handle h = s.add_torrent(std::move(p));
    while (s.listen_port() == 0) std::this_thread::sleep_for(10ms);
    while (checked && !h.status().is_seeding) std::this_thread::sleep_for(10ms);
    lt::torrent_info info(buf.data(), static_cast<int>(buf.size()));
    std::cout << "port=" << s.listen_port() << "\n"
              << "magnet=" << lt::make_magnet_uri(info) << "&x.pe=127.0.0.1:" << s.listen_port() << std::endl;
    // Every connecting peer's transport, once per connection.
    std::atomic<bool> done{false};
    std::thread watch([&] {
        std::set<lt::tcp::endpoint> known;
        while (!done.load()) {
            std::vector<lt::peer_info> peers;
            h.get_peer_info(peers);
            std::set<lt::tcp::endpoint> now;
            for (const auto& peer : peers) {
                now.insert(peer.ip);
                if (!known.count(peer.ip)) std::cout << "transport=" << transport_of(peer) << std::endl;
            }
            known = std::move(now);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    done.store(true);
    watch.join();
    return 0;
}

enum class ClientSettings { library, service_disk, service };

// The service's pack as the benchmark's service runs it: its configuration
// names only the ports and discovery, the rest keeps the defaults.
lt::settings_pack service_pack() {
    return yat::down::session_settings_pack(yat::down::SessionSettings{
        .listen_port = 0,
        .enable_dht = false,
        .enable_lsd = false,
        .enable_upnp = false,
        .enable_natpmp = false,
    });
}

int client(const std::string& magnet, const std::string& save, ClientSettings settings, bool tcp,
           double limit_seconds) {
    const auto start = std::chrono::steady_clock::now();
    lt::settings_pack pack = settings == ClientSettings::service ? service_pack() : quiet_pack("0.0.0.0:0,[::]:0");
    if (tcp) tcp_only(pack);
    if (settings == ClientSettings::service_disk) {
        pack.set_int(lt::settings_pack::aio_threads, 2);
        pack.set_int(lt::settings_pack::hashing_threads, 2);
        pack.set_int(lt::settings_pack::max_queued_disk_bytes, 16777216);
    }
    lt::session s{lt::session_params(pack)};
    lt::add_torrent_params p = lt::parse_magnet_uri(magnet);
    p.save_path = save;
    lt::torrent_handle h = s.add_torrent(std::move(p));
    std::chrono::duration<double> took{};
    lt::torrent_status st;
    std::set<std::string> transports;
    do {
        std::this_thread::sleep_for(kSample);
        st = h.status();
        std::vector<lt::peer_info> peers;
        h.get_peer_info(peers);
        for (const auto& peer : peers) transports.insert(transport_of(peer));
        took = std::chrono::steady_clock::now() - start;
    } while (!st.is_seeding && took.count() < limit_seconds);
    std::string seen;
    for (const auto& t : transports) seen += (seen.empty() ? "" : "+") + t;
    std::cout << "seconds=" << took.count() << "\n"
              << "bytes=" << st.total_wanted_done << "\n"
              << "total=" << st.total_wanted << "\n"
              << "transport=" << (seen.empty() ? "none" : seen) << std::endl;
    return 0;
}

std::string http(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[8192];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// A field of /proc/<pid>/status in KiB, -1 when absent.
long status_kib(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

int service(std::uint16_t port, const std::string& magnet, const std::string& save, const std::string& pid,
            double limit_seconds) {
    const std::string body = nlohmann::json{{"torrent_url", magnet}, {"save_dir", save}}.dump();
    const auto start = std::chrono::steady_clock::now();
    const auto created = nlohmann::json::parse(
        http(port, "POST /tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body),
        nullptr, false);
    if (!created.is_object() || created.value("ok", false) != true) {
        std::cerr << "create failed: " << created.dump() << "\n";
        return 1;
    }
    const std::string id = created["task"]["task_id"];
    // The engine maps the payload files, so the resident peak (VmHWM) counts
    // file pages too; the anonymous part is what the service itself holds.
    long anon_peak = 0;
    for (;;) {
        std::this_thread::sleep_for(kSample);
        anon_peak = std::max(anon_peak, status_kib(pid, "RssAnon"));
        const auto got = nlohmann::json::parse(http(port, "GET /tasks/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
                                               nullptr, false);
        const std::string state = got.is_object() ? got["task"].value("state", "") : "";
        // The download is what is timed: a magnet task's post-processing may
        // still fail afterwards to find an archive, which is no matter here.
        const bool complete = state == "verifying" || state == "extracting" || state == "success" ||
                              (state == "failed" && got["task"].value("progress", 0.0) >= 1.0);
        if (complete) break;
        if (state == "failed" || state.empty()) {
            std::cerr << "task ended badly: " << got.dump() << "\n";
            return 1;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit_seconds) {
            std::cerr << "the task was not done within " << limit_seconds << " s: " << got.dump() << "\n";
            return 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "seconds=" << took.count() << "\n"
              << "peak_kib=" << status_kib(pid, "VmHWM") << "\n"
              << "anon_peak_kib=" << anon_peak << std::endl;
    return 0;
}

int freeport() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::cout << ntohs(a.sin_port) << std::endl;
    ::close(fd);
    return 0;
}

// The options after the fixed arguments: words, and "limit=<s>".
struct Options {
    std::set<std::string> words;
    double limit = kDefaultLimit;
};
Options options_of(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("limit=", 0) == 0)
            o.limit = std::stod(word.substr(6));
        else
            o.words.insert(word);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc >= 4) {
        const auto o = options_of(argc, argv, 4);
        return seed(argv[2], argv[3], o.words.count("checked") > 0, o.words.count("tcp") > 0);
    }
    if (mode == "client" && argc >= 4) {
        const auto o = options_of(argc, argv, 4);
        const auto settings = o.words.count("service-settings") ? ClientSettings::service
                              : o.words.count("service-disk")   ? ClientSettings::service_disk
                                                                : ClientSettings::library;
        return client(argv[2], argv[3], settings, o.words.count("tcp") > 0, o.limit);
    }
    if (mode == "service" && argc >= 6) {
        const auto o = options_of(argc, argv, 6);
        return service(static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3], argv[4], argv[5], o.limit);
    }
    if (mode == "freeport") return freeport();
    std::cerr << "usage: see the head of yat_down_bt_bench.cpp\n";
    return 2;
}
