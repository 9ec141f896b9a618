// A loopback BitTorrent peer for the main job. Its session is bound to a
// loopback address of its own (127.x.y.z, not 127.0.0.1) only.
//
//   yat_seed_peer <file>
//       makes a v1 torrent of one file, seeds it, prints the magnet link (with
//       the peer's address) on one line, and seeds until standard input closes
//   yat_seed_peer <file> <torrent-out> <peer-port>
//       the same, also writing the .torrent file, and connecting to the peer
//       on 127.0.0.1:<peer-port> every half second (a peer with no tracker finds it so)
//   yat_seed_peer --fetch <torrent-file> <save-dir> <peer-port>
//       downloads the torrent from the peer on 127.0.0.1:<peer-port>, prints
//       "complete" and ends (after 120 s without success: exit code 1)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "testing/bt_test_peer.h"

namespace {

using namespace std::chrono_literals;

int fetch(const std::filesystem::path& torrent_file, const std::filesystem::path& save, std::uint16_t port) {
    std::ifstream in(torrent_file, std::ios::binary);
    yat::testing::TestTorrent torrent;
    torrent.bencoded.assign(std::istreambuf_iterator<char>(in), {});
    yat::testing::SeedPeer peer;
    peer.fetch(torrent, save);
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
        peer.connect_to(port);
        if (peer.all_seeding()) {
            std::cout << "complete" << std::endl;
            return 0;
        }
        std::this_thread::sleep_for(500ms);
    }
    std::cerr << "yat_seed_peer: the download did not complete\n";
    return 1;
}

int seed(const std::filesystem::path& file, const char* torrent_out, int peer_port) {
    yat::testing::SeedPeer peer;
    const yat::testing::TestTorrent torrent = yat::testing::make_test_torrent(file);
    if (torrent_out) yat::testing::write_torrent_file(torrent, torrent_out);
    peer.seed(torrent, file.parent_path());
    std::cout << peer.magnet(torrent) << std::endl;
    std::atomic<bool> done{false};
    std::thread stdin_watch([&] {
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        }
        done = true;
    });
    while (!done) {
        if (peer_port > 0) peer.connect_to(static_cast<std::uint16_t>(peer_port));
        std::this_thread::sleep_for(500ms);
    }
    stdin_watch.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "--fetch")
            return fetch(std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]), std::stoi(argv[4]));
        if (argc == 2) return seed(std::filesystem::absolute(argv[1]), nullptr, 0);
        if (argc == 4) return seed(std::filesystem::absolute(argv[1]), argv[2], std::stoi(argv[3]));
    } catch (const std::exception& e) {
        std::cerr << "yat_seed_peer: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: yat_seed_peer <file> [<torrent-out> <peer-port>] | --fetch <torrent-file> <save-dir> <peer-port>\n";
    return 1;
}
