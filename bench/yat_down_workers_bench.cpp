// Runs one worker step of the download service for bench/yat_down_workers.sh
// and serves files over loopback for its download runs.
//   serve <dir> <port-file>         loopback file server (until killed)
//   download <url> <target>         one HTTP download attempt
//   hash <file> <sha256:hex>        the hash check
//   extract <archive> <dir>         the unpacking
// Each step prints "peak_kib=<peak resident memory>" and exits 0 on success.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "yat_down/extract_archive.h"
#include "yat_down/http_downloader.h"
#include "yat_down/post_process.h"

namespace {

using namespace yat::down;

// Runs a single download, hash or extract step per process and reports the process's peak resident
// memory, or acts as the loopback file server that downloads read from. The peak covers the whole
// process lifetime, which is why steps are not combined in one run. Each step reduces its outcome
// to a flag and a reason, and the shared ending prints the peak even on failure before turning the
// flag into the exit code. The server answers every connection on its own detached thread.
int finish(bool ok, const std::string& failure) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kib=%ld\n", usage.ru_maxrss);
    if (!ok) std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return ok ? 0 : 1;
}

// Answers one request and owns the client socket, which it closes on the way out.
void serve_one(int client, const std::string& dir) {
    std::string head;
    char buffer[4096];
    // Stops at the blank line that ends the head, or once 16384 bytes have come without one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string name;
    // For "GET /data.bin HTTP/1.1" the space is found at 13, so 8 characters from offset 5 give
    // "data.bin". Any other method leaves the name empty and ends in the 404.
    if (head.starts_with("GET /")) name = head.substr(5, head.find(' ', 5) - 5);
    int fd = -1;
    struct stat info {};
    // Only a plain name directly inside the folder is opened; names with a slash and ".." get the
    // 404.
    if (!name.empty() && name.find('/') == std::string::npos && name != "..") {
        fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    } else {
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) +
                            "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        off_t offset = 0;
        while (offset < info.st_size) {
            // sendfile may send less than asked and moves the offset itself, so the loop continues
            // from there. It gives up when the client is gone or the file has become shorter.
            if (::sendfile(client, fd, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0) break;
        }
    }
    if (fd >= 0) ::close(fd);
    ::close(client);
}

int serve(const std::string& dir, const std::string& port_file) {
    // sendfile has no counterpart to MSG_NOSIGNAL; without this, a client hanging up mid-transfer
    // would kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address holds port 0, so the kernel picks a free one, and getsockname writes it back
    // into the same struct.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    // Written only after listen has succeeded, so a port read from the file already accepts
    // connections.
    std::ofstream(port_file) << ntohs(address.sin_port) << "\n";
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The thread gets its own copy of the folder name.
        std::thread(serve_one, client, dir).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string step = argc > 1 ? argv[1] : "";
    // Every step takes exactly two operands, so one count check serves them all.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s serve|download|hash|extract <a> <b>\n", argv[0]);
        return 2;
    }
    if (step == "serve") return serve(argv[2], argv[3]);
    if (step == "download") {
        init_http_client();
        // Stays as the reason if the attempt ends with neither a done nor a failed event.
        std::string failure = "no closing event";
        bool ok = false;
        http_download_thread(HttpAttempt{"bench", argv[2], argv[3], 0, 0}, [&](WorkerEvent e) {
            if (std::holds_alternative<event::HttpDone>(e)) ok = true;
            if (auto* f = std::get_if<event::HttpFailed>(&e)) failure = f->reason;
        });
        return finish(ok, failure);
    }
    if (step == "hash") {
        auto s = check_sha256(argv[2], argv[3]);
        return finish(s.ok(), s.ok() ? "" : s.error());
    }
    if (step == "extract") {
        auto s = extract_archive(argv[2], argv[3]);
        return finish(s.ok(), s.ok() ? "" : s.error());
    }
    std::fprintf(stderr, "unknown step %s\n", step.c_str());
    return 2;
}
