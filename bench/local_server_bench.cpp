// Driver of bench/local_server.sh.
//   serve <html file>                        starts a local HTML server, prints its URL,
//                                            serves until standard input closes
//   fetch <url prefix> <list file> <rounds> <clients>
//                                            GETs every listed path <rounds> times from
//                                            <clients> parallel connections (one request
//                                            each), checks the replies, prints
//                                            "requests bytes seconds"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "yat_web/local_server.h"

namespace {

// Serves one HTML file over HTTP, or loads such a server and measures its throughput. Serving
// hands the file to the library and then blocks on standard input, so the server object lives
// until the input ends. Loading splits the URL into port and path prefix, spreads the listed paths
// over client threads through one shared atomic index, and adds up body bytes and failures in
// atomics. The totals are read after the threads are joined, and a single failed request replaces
// the result line with an error.
int serve(const char* file) {
    auto server = yat::web::start_local_html_server(file);
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    std::cout << server->url() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

// Filled once before the client threads start and only read by them, so it needs no lock.
struct Target {
    std::uint16_t port = 0;
    std::string path_prefix;
};

bool parse_prefix(const std::string& url, Target& t) {
    const std::string head = "http://127.0.0.1:";
    if (url.rfind(head, 0) != 0) return false;
    auto slash = url.find('/', head.size());
    if (slash == std::string::npos) return false;
    t.port = static_cast<std::uint16_t>(std::stoi(url.substr(head.size(), slash - head.size())));
    t.path_prefix = url.substr(slash);
    return true;
}

// One request on a fresh connection; returns the body size, or -1 on a bad reply.
long long fetch_one(const Target& t, const std::string& path, std::vector<char>& buf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Bounds each wait in recv to 30 seconds, not the whole request; a stalled server then ends
    // the read loop.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Set before connect because TCP settles its window scaling during the handshake.
    int receive_buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(t.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // "Connection: close" matters here: the loop below finds the end of the reply by the server
    // closing the stream, not by counting bytes.
    const std::string req = "GET " + t.path_prefix + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        ::close(fd);
        return -1;
    }
    std::string head;
    long long total = 0;
    bool in_body = false;
    long long header_len = 0;
    while (true) {
        // Once the head is in, the body is counted and discarded in the kernel
        // (MSG_TRUNC): the client should cost the servers as little as it can.
        ssize_t n = ::recv(fd, buf.data(), buf.size(), in_body ? MSG_TRUNC : 0);
        // Zero is the server's close and a negative value an error or the time limit. Both just
        // end the loop; the checks after it decide whether the reply was whole.
        if (n <= 0) break;
        total += n;
        if (!in_body) {
            head.append(buf.data(), static_cast<std::size_t>(n));
            // Searches all the text gathered so far, since the blank line may be split across two
            // receives.
            auto end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                in_body = true;
                header_len = static_cast<long long>(end + 4);
                // The status code starts at offset 9, right after "HTTP/1.1 ".
                if (head.compare(9, 3, "200") != 0) {
                    ::close(fd);
                    return -1;
                }
            }
        }
    }
    ::close(fd);
    if (!in_body) return -1;
    auto cl = head.find("Content-Length: ");
    if (cl == std::string::npos) cl = head.find("Content-length: ");
    // The receive that completes the head may carry body bytes too, hence the subtraction: 1120
    // bytes received with a 120-byte head make a body of 1000.
    const long long body = total - header_len;
    // The 16 skips the header name, colon and space. A reply without this header is accepted at
    // whatever size arrived.
    if (cl != std::string::npos && std::atoll(head.c_str() + cl + 16) != body) return -1;
    return body;
}

int fetch(const std::string& url, const char* list_file, int rounds, int clients) {
    Target t;
    if (!parse_prefix(url, t)) {
        std::cerr << "bad url prefix\n";
        return 2;
    }
    std::vector<std::string> paths;
    std::ifstream list(list_file);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    std::vector<std::string> work;
    // Rounds are laid end to end: paths a, b and two rounds give a, b, a, b. Clients may therefore
    // overlap from one round into the next.
    for (int r = 0; r < rounds; ++r) work.insert(work.end(), paths.begin(), paths.end());

    std::atomic<std::size_t> next{0};
    std::atomic<long long> bytes{0}, failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            std::vector<char> buf(1 << 20);
            // fetch_add gives each index to exactly one thread. Every thread stops on its first
            // index past the end, so 6 requests and 4 clients leave the counter at 10.
            for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
                long long got = fetch_one(t, work[i], buf);
                if (got < 0)
                    failures.fetch_add(1);
                else
                    bytes.fetch_add(got);
            }
        });
    for (auto& th : threads) th.join();
    // The time covers starting and joining the threads as well as the requests.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures.load() > 0) {
        std::cerr << failures.load() << " failed requests\n";
        return 1;
    }
    std::printf("%zu %lld %.6f\n", work.size(), bytes.load(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "fetch")
        return fetch(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    std::cerr << "usage: bench_local_server serve <html file> | fetch <url prefix> <list> <rounds> <clients>\n";
    return 2;
}
