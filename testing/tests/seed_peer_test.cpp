#include "testing/bt_test_peer.h"

#include <gtest/gtest.h>

#include <libtorrent/alert_types.hpp>

#include "testing/eventually.h"
#include "testing/temp_folder.h"

namespace yat::testing {
namespace {

using namespace std::chrono_literals;

// A session that once connected to itself through 127.0.0.1 (local service
// discovery hands a seeder its own announcement) bans that address for the
// rest of its run; the test peer, on a loopback address of its own, still
// gets its data.
TEST(SeedPeer, ReachesASessionThatBannedLoopback) {
    yat::testkit::TempFolder temp("seed-peer");
    const auto src = temp / "origin" / "payload.bin";
    write_pattern_file(src, 100000, 21);
    const TestTorrent torrent = make_test_torrent(src);

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:0");
    // With discovery off, the only connections are those the test makes itself.
    for (auto name : {lt::settings_pack::enable_dht, lt::settings_pack::enable_lsd, lt::settings_pack::enable_upnp,
                      lt::settings_pack::enable_natpmp})
        pack.set_bool(name, false);
    // The disconnect alert awaited below belongs to the connect category and would not be posted
    // without this mask.
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::connect)));
    lt::session seeder{lt::session_params(pack)};
    // The system picks the port and the session opens it in the background, so it reads 0 until
    // then.
    ASSERT_TRUE(yat::testkit::eventually([&] { return seeder.listen_port() != 0; }));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(torrent.bencoded.data(), static_cast<int>(torrent.bencoded.size()));
    p.save_path = src.parent_path().string();
    // Seed mode takes the file as complete without hashing it first. Clearing the two flags below
    // lets the torrent start at once.
    p.flags |= lt::torrent_flags::seed_mode;
    p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    lt::torrent_handle handle = seeder.add_torrent(std::move(p));

    handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), seeder.listen_port()});
    // Kept outside the lambda because each pop drains the queue: a later poll would not see the
    // alert again.
    bool self_connected = false;
    ASSERT_TRUE(yat::testkit::eventually([&] {
        std::vector<lt::alert*> alerts;
        seeder.pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            if (auto* d = lt::alert_cast<lt::peer_disconnected_alert>(a))
                self_connected = self_connected || d->error == lt::errors::self_connection;
        return self_connected;
    }));

    SeedPeer peer;
    EXPECT_NE(peer.address(), "127.0.0.1");
    peer.fetch(torrent, temp / "fetched");
    // Asks for the connection again on each poll, so one failed attempt does not decide the test.
    EXPECT_TRUE(yat::testkit::eventually([&] {
        peer.connect_to(seeder.listen_port());
        return peer.all_seeding();
    }, 60s, 50ms));
    EXPECT_EQ(read_file(temp / "fetched" / "payload.bin"), read_file(src));
}

}  // namespace
}  // namespace yat::testing
