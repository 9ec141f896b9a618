// A loopback BitTorrent seeder for the main job: makes a v1 torrent of one
// file, seeds it from a session bound to 127.0.0.1 only, prints the magnet
// link (with the peer's address) on one line, and seeds until standard input
// closes.
//
//   yat_seed_peer <file>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "testing/bt_test_peer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: yat_seed_peer <file>\n";
        return 1;
    }
    try {
        const std::filesystem::path file = std::filesystem::absolute(argv[1]);
        yat::testing::SeedPeer peer;
        const yat::testing::TestTorrent torrent = yat::testing::make_test_torrent(file);
        peer.seed(torrent, file.parent_path());
        std::cout << peer.magnet(torrent) << std::endl;
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        }
    } catch (const std::exception& e) {
        std::cerr << "yat_seed_peer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
