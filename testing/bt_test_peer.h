#pragma once
// Test-side BitTorrent peer: makes v1-only torrents of generated files and
// seeds them from a second libtorrent session on loopback only (no DHT, LSD,
// UPnP or NAT-PMP), so a program under test can fetch from it (or, as a
// seeder, be fetched from) without any other network. Tests that include it
// link yat_torrent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "torrent/session_settings.h"

namespace yat::testing {

namespace fs = std::filesystem;

// Deterministic bytes, so a download can be compared with its source.
inline void write_pattern_file(const fs::path& file, std::uint64_t size, std::uint32_t seed = 1) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 16);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::uint64_t done = 0; done < size;) {
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done));
        out.write(block.data(), n);
        done += static_cast<std::uint64_t>(n);
    }
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TestTorrent {
    std::string bencoded;       // the .torrent file's bytes
    std::string info_hash_hex;  // 40 lowercase hex digits
    std::string name;           // top-level file or folder name
};

// A v1-only torrent of `content` (a file or a folder), whose parent folder is
// where a seeder finds the data.
inline TestTorrent make_test_torrent(const fs::path& content, const std::vector<std::string>& trackers = {},
                                     int piece_size = 16 * 1024) {
    lt::file_storage files;
    lt::add_files(files, content.string());
    lt::create_torrent t(files, piece_size, lt::create_torrent::v1_only);
    for (std::size_t i = 0; i < trackers.size(); ++i) t.add_tracker(trackers[i], static_cast<int>(i));
    lt::set_piece_hashes(t, content.parent_path().string());
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), t.generate());
    TestTorrent out;
    out.bencoded.assign(buf.begin(), buf.end());
    lt::torrent_info info(buf.data(), static_cast<int>(buf.size()));
    out.info_hash_hex = torrent::hex_lower(info.info_hashes().v1);
    out.name = content.filename().string();
    return out;
}

inline void write_torrent_file(const TestTorrent& torrent, const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << torrent.bencoded;
}

// A loopback address of a test peer's own: 127.x.y.z, never 127.0.0.1.
// A session keeps one peer entry per address, and 127.0.0.1 is where every
// other session of the machine comes from, the session's own included (local
// service discovery hears its own announcements): a connection to another
// test's session, or a self-connection, which bans the address, would take
// 127.0.0.1 and close the test peer's connections for the rest of the run.
inline std::string own_loopback_address() {
    std::random_device random;
    return "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
           std::to_string(1 + random() % 254);
}

// A libtorrent session bound to a loopback address of its own on an ephemeral port.
class SeedPeer {
public:
    SeedPeer() : address_(own_loopback_address()) {
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, address_ + ":0");
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_int(lt::settings_pack::alert_mask, 0);
        // A connection the program refuses while it is still adding or checking
        // its torrent would otherwise hold the next try back for a minute or more
        // (the wait grows with each failure, and three failures end the tries).
        pack.set_int(lt::settings_pack::min_reconnect_time, 1);
        pack.set_int(lt::settings_pack::max_failcount, 1000);
        session_ = std::make_unique<lt::session>(lt::session_params(pack));
        for (int i = 0; i < 200 && session_->listen_port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (session_->listen_port() == 0) throw std::runtime_error("seed peer did not listen");
    }

    // Seeds `torrent`, whose data lies in `data_parent` (skips the hash check).
    void seed(const TestTorrent& torrent, const fs::path& data_parent) {
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(torrent.bencoded.data(), static_cast<int>(torrent.bencoded.size()));
        p.save_path = data_parent.string();
        p.flags |= lt::torrent_flags::seed_mode;
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        handles_.push_back(session_->add_torrent(std::move(p)));
    }

    // Downloads `torrent` into `save_path` (from peers it is connected to).
    void fetch(const TestTorrent& torrent, const fs::path& save_path) {
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(torrent.bencoded.data(), static_cast<int>(torrent.bencoded.size()));
        p.save_path = save_path.string();
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        handles_.push_back(session_->add_torrent(std::move(p)));
    }

    // Connects every torrent of this peer to a peer on 127.0.0.1:`port`.
    void connect_to(std::uint16_t port) {
        for (auto& h : handles_)
            h.connect_peer({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    // True when every torrent of this peer has all of its data.
    bool all_seeding() const {
        for (const auto& h : handles_)
            if (!h.status().is_seeding) return false;
        return !handles_.empty();
    }

    int port() const { return session_->listen_port(); }
    const std::string& address() const { return address_; }

    std::string magnet(const TestTorrent& torrent) const {
        return "magnet:?xt=urn:btih:" + torrent.info_hash_hex + "&dn=" + torrent.name + "&x.pe=" + address_ + ":" +
               std::to_string(port());
    }

private:
    std::string address_;
    std::unique_ptr<lt::session> session_;
    std::vector<lt::torrent_handle> handles_;
};

}  // namespace yat::testing
