/*
 * Checks free disk space, modification times and random bytes against the running system. The
 * expected values come from the standard library or are set beforehand through a POSIX call, and a
 * missing path must give an error instead of a value.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/random.h"
#include "testing/temp_folder.h"

namespace yat::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, FreeSpaceAndModificationTime) {
    yat::testkit::TempFolder temp_folder("files");
    std::filesystem::path dir = temp_folder.path();
    fs::path file = dir / "f";
    std::ofstream(file) << "x";

    auto free = free_disk_space(dir);
    ASSERT_TRUE(free) << free.error();
    auto expected = fs::space(dir).available;
    // Others write to the same disk meanwhile.
    EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 64.0 * 1024 * 1024);

    // 250'000'000 ns are 250 ms, so the count expected below is 1'600'000'000 * 1000 + 250: the
    // fraction of the second must survive.
    const timespec times[2] = {{1'600'000'000, 250'000'000}, {1'600'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto when = modification_time(file);
    ASSERT_TRUE(when) << when.error();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count(),
              1'600'000'000'250);

    EXPECT_EQ(modification_time(dir / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(free_disk_space(dir / "missing"));
}

TEST(RandomTest, DrawsDiffer) {
    std::array<std::uint8_t, 32> a{}, b{};
    random_bytes(a);
    random_bytes(b);
    // Two honest draws of 32 bytes are equal with odds of 1 in 2^256, so this does not fail by
    // chance.
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](std::uint8_t x) { return x != 0; }));
    random_bytes(std::span<std::uint8_t>());  // nothing asked, nothing done
}

}  // namespace
}  // namespace yat::platform
