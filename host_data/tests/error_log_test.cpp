// The err.dat lines and the silence of the log about its own failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_data/error_log.h"

namespace fs = std::filesystem;
using namespace yat::host_data;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "CST-8", 1);  // a fixed zone eight hours east of UTC, no tz database needed
        ::tzset();
        dir_ = fs::temp_directory_path() / ("error_log_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// 2025-03-07 01:05:01 UTC
constexpr std::chrono::system_clock::time_point kMorning{std::chrono::seconds(1741309501) +
                                                         std::chrono::milliseconds(999)};

TEST_F(ErrorLogTest, LinesCarryTheLocalTimeAndStartTheFileInANewFolder) {
    append_error_log(dir_ / "ua", "first", kMorning);
    append_error_log(dir_ / "ua", "two\nlines", kMorning + std::chrono::hours(24 * 300));
    EXPECT_EQ(read(dir_ / "ua" / "log" / "err.dat"),
              "2025-03-07 09:05:01 first\n2026-01-01 09:05:01 two\nlines\n");
}

TEST_F(ErrorLogTest, LogErrorAppendsAndEchoesTheContextLine) {
    std::ostringstream echo;
    log_error(dir_, "轮播切换网址失败", "E", echo);
    EXPECT_EQ(echo.str(), "[轮播切换网址失败] E\n");
    std::string line = read(dir_ / "log" / "err.dat");
    EXPECT_EQ(line.substr(19), " [轮播切换网址失败] E\n");
}

TEST_F(ErrorLogTest, AnUnwritableLogLosesTheLineSilently) {
    // A file where the log folder should be: the folder cannot be made.
    std::ofstream(dir_ / "log") << "x";
    std::ostringstream echo;
    log_error(dir_, "c", "lost", echo);
    EXPECT_EQ(read(dir_ / "log"), "x");
    EXPECT_EQ(echo.str(), "[c] lost\n");  // the echo still goes out
    // A folder where err.dat should be.
    fs::create_directories(dir_ / "other" / "log" / "err.dat");
    append_error_log(dir_ / "other", "lost");
    EXPECT_TRUE(fs::is_empty(dir_ / "other" / "log" / "err.dat"));
}

}  // namespace
