/*
 * Checks that a settings pack holds the tuned values and nothing for unset numbers, and tries the
 * conversion helpers at their edges.
 */
#include "torrent/session_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace yat::torrent {
namespace {

TEST(SessionSettings, PackHoldsWhatWasSetAndLeavesTheRest) {
    lt::settings_pack pack = session_settings_pack({
        .listen_port = 51881,
        .enable_dht = false,
        .enable_upnp = false,
        .connections_limit = 120,
        .alert_mask = 1141,
    });
    EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), "0.0.0.0:51881,[::]:51881");
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_dht));
    // Not named in the initializer above, so this shows the struct's own default of true reaching
    // the pack.
    EXPECT_TRUE(pack.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_TRUE(pack.get_bool(lt::settings_pack::enable_incoming_utp));
    EXPECT_EQ(pack.get_int(lt::settings_pack::connections_limit), 120);
    EXPECT_EQ(pack.get_int(lt::settings_pack::alert_mask), 1141);
    EXPECT_TRUE(pack.has_val(lt::settings_pack::connections_limit));
    // has_val tells an absent setting from one set to its default, which get_int alone could not
    // show.
    EXPECT_FALSE(pack.has_val(lt::settings_pack::send_buffer_watermark));
    EXPECT_FALSE(pack.has_val(lt::settings_pack::active_seeds));
}

TEST(SessionSettings, RateLimitsHexAndExceptionText) {
    EXPECT_EQ(engine_rate_limit(0), 0);
    EXPECT_EQ(engine_rate_limit(2000000001), 2000000000);
    EXPECT_EQ(engine_rate_limit(UINT64_MAX), 2000000000);
    // The length is given because the literal starts with a zero byte; without it the view would
    // be empty.
    EXPECT_EQ(hex_lower(std::string_view("\x00\xab\xFF", 3)), "00abff");
    EXPECT_EQ(hex_lower(lt::sha1_hash()), std::string(40, '0'));
    EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
    // An int is not a std::exception, so this goes through the catch-all branch.
    EXPECT_EQ(exception_text(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace yat::torrent
