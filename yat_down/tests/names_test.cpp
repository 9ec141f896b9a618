/*
 * Checks how a download's file name is cut from a path or URL and joined to the save folder. Slash
 * and backslash both separate, and a text that yields no usable name gives torrent-download, which
 * keeps the target directly inside the save folder.
 */
#include "yat_down/names.h"

#include <gtest/gtest.h>

namespace yat::down {
namespace {

// Nothing is trimmed: two blanks are kept as a name, while a dot component or a byte that is not
// valid UTF-8 falls back.
TEST(Names, LastComponentFallsBackForNamesThatAreNoFile) {
    struct Case {
        std::string text;
        std::string name;
    } cases[] = {
        {"game.zip", "game.zip"},
        {"C:\\dl\\game.zip", "game.zip"},
        {"a/b\\c.tar.gz", "c.tar.gz"},
        {"", "torrent-download"},
        {"dir/", "torrent-download"},
        {"..", "torrent-download"},
        {"a/..", "torrent-download"},
        {"a\\.", "torrent-download"},
        {"bad\xff", "torrent-download"},
        {"  ", "  "},
    };
    for (auto& c : cases) EXPECT_EQ(last_name_component(c.text), c.name) << c.text;
}

TEST(Names, TargetPathNeverLeavesSaveDir) {
    EXPECT_EQ(task_target_path("/dl", "game.zip"), std::filesystem::path("/dl/game.zip"));
    EXPECT_EQ(task_target_path("/dl", "../../etc/passwd"), std::filesystem::path("/dl/passwd"));
    EXPECT_EQ(task_target_path("/dl", ".."), std::filesystem::path("/dl/torrent-download"));
}

TEST(Names, FileNameFromUrl) {
    struct Case {
        std::string url;
        std::string name;
    } cases[] = {
        {"http://h/files/game.zip?sig=1", "game.zip"},
        {"http://h/files/", "torrent-download"},
        {"http://h/files/..", "torrent-download"},
        {"http://h/a\\b.zip", "b.zip"},
        {"plain.bin", "plain.bin"},
    };
    for (auto& c : cases) EXPECT_EQ(file_name_from_url(c.url), c.name) << c.url;
}

TEST(Names, NulIsDetected) {
    // The length 3 keeps the NUL and the b; from the bare literal the string would end at a.
    EXPECT_TRUE(holds_nul(std::string("a\0b", 3)));
    EXPECT_FALSE(holds_nul("ab"));
}

}  // namespace
}  // namespace yat::down
