#include "torrent/status_reading.h"

#include <gtest/gtest.h>

namespace yat::torrent {
namespace {

// Both programs skip a torrent that left the session between their list
// and the query: the reading says so instead of throwing.
TEST(StatusReading, ATorrentThatLeftGivesNothing) {
    EXPECT_FALSE(read_status(lt::torrent_handle{}));
}

}  // namespace
}  // namespace yat::torrent
