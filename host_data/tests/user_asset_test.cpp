// Where the host's data folder is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_data/user_asset.h"

namespace fs = std::filesystem;
using yat::host_data::resolve_user_asset;

namespace {

// Builds both candidate folders for each test but no database, so a test adds just the entry it is
// about. The process id in the folder name keeps test programs running at the same time apart.
class UserAssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("user_asset_test_" + std::to_string(::getpid()));
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir_);
        root_ = dir_ / "App";
        fs::create_directories(appdata_db());
        fs::create_directories(root_ / "user_asset");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path appdata_db() const { return dir_ / "appdata" / "yat" / "user_asset" / "db"; }

    fs::path dir_;
    fs::path root_;
};

TEST_F(UserAssetTest, DatabaseFileUnderAppdataWinsOverTheHostRoot) {
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // folder is resolved.
    std::ofstream(appdata_db() / "yat.db") << "not read";
    EXPECT_EQ(resolve_user_asset((dir_ / "appdata").string(), root_), dir_ / "appdata" / "yat" / "user_asset");
}

// The steps share one tree and run in order: each entry is removed before the next takes its name.
TEST_F(UserAssetTest, AnythingButADatabaseFileFallsBackToTheHostRoot) {
    // No database at all.
    EXPECT_EQ(resolve_user_asset((dir_ / "appdata").string(), root_), root_ / "user_asset");
    // A folder of that name.
    fs::create_directory(appdata_db() / "yat.db");
    EXPECT_EQ(resolve_user_asset((dir_ / "appdata").string(), root_), root_ / "user_asset");
    // A link whose target is missing.
    fs::remove(appdata_db() / "yat.db");
    // The link itself exists, but its target does not, and the target decides.
    fs::create_symlink(dir_ / "nowhere", appdata_db() / "yat.db");
    EXPECT_EQ(resolve_user_asset((dir_ / "appdata").string(), root_), root_ / "user_asset");
    // APPDATA not set.
    EXPECT_EQ(resolve_user_asset(std::nullopt, root_), root_ / "user_asset");
}

// Counterpart of the dangling link above: here the target is a file.
TEST_F(UserAssetTest, LinkToADatabaseFileCounts) {
    std::ofstream(dir_ / "real.db") << "x";
    fs::create_symlink(dir_ / "real.db", appdata_db() / "yat.db");
    EXPECT_EQ(resolve_user_asset((dir_ / "appdata").string(), root_), dir_ / "appdata" / "yat" / "user_asset");
}

TEST_F(UserAssetTest, NoHostRootMeansTheCurrentFolder) {
    EXPECT_EQ(resolve_user_asset(std::nullopt, std::nullopt), fs::path(".") / "user_asset");
}

}  // namespace
