#include "yat_p2p/status_view.h"

#include <gtest/gtest.h>

namespace yat::p2p {
namespace {

TEST(StatusView, SizesAndSpeeds) {
    // The unit changes at an exact power of 1024 and not after rounding, so 1048575 shows as
    // 1024.0 KiB. TiB is the largest unit: 2^50 stays 1024.0 TiB, and 2^64 / 2^40 gives 16777216.
    const std::pair<std::uint64_t, std::string> rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1048575, "1024.0 KiB"},
        {1048576, "1.0 MiB"},
        {1ull << 50, "1024.0 TiB"},
        {UINT64_MAX, "16777216.0 TiB"},
    };
    for (const auto& [n, text] : rows) EXPECT_EQ(format_size(n), text) << n;
    EXPECT_EQ(format_speed(1023), "1023 B/s");
}

TEST(StatusView, RowTexts) {
    TaskView row;
    row.name = "a.bin";
    row.state = SeedState::Downloading;
    row.progress = 0.5f;
    row.total_done = 2048;
    row.total_wanted = 4096;
    row.tracker_count = 3;
    row.peers = 2;
    row.seeds = 1;
    row.save_path = "/files/sub";
    row.error = "e";
    EXPECT_EQ(row_texts(row), (RowTexts{"a.bin", "下载中 50.0%", "0 B/s", "0 B/s", "0 B", "0 B", "2.0 KiB / 4.0 KiB",
                                        "已配置 (3)", "Peer 2 / Seed 1", "/files/sub", "e"}));
    row.tracker_working = true;
    EXPECT_EQ(row_texts(row)[7], "可用 (3)");
    // Having no trackers takes precedence over tracker_working, which is still true here.
    row.tracker_count = 0;
    EXPECT_EQ(row_texts(row)[7], "无 Tracker");
    // The value 9 matches no state and must fall back to the waiting text.
    const std::pair<SeedState, std::string> states[] = {
        {SeedState::Waiting, "等待中"},          {SeedState::Checking, "校验中"},
        {SeedState::Seeding, "做种中"},          {SeedState::SkippedForSpace, "空间不足，已跳过"},
        {SeedState::Failed, "错误"},             {static_cast<SeedState>(9), "等待中"},
    };
    for (const auto& [state, text] : states) EXPECT_EQ(state_text(state, 0.0f), text);
}

TEST(StatusView, LabelAndNetworkTestTexts) {
    RunState s;
    s.upload_rate = 1024;
    s.total_downloaded = 5;
    EXPECT_EQ(status_label(s), "公网检测中  |  上传 1.0 KiB/s  下载 0 B/s  |  累计上传 0 B  累计下载 5 B");
    // Reachability has three cases: unset means still testing, as above, and false means not
    // reachable.
    s.reachability = false;
    EXPECT_TRUE(status_label(s).starts_with("公网暂不可连入  |"));
    const std::string waiting = "正在等待端口映射或公网入站连接结果，请稍后再次查看。";
    EXPECT_EQ(network_test_text(std::nullopt), waiting);
    EXPECT_EQ(network_test_text(std::optional<bool>()), waiting);
    EXPECT_EQ(network_test_text(std::optional<bool>(true)), "已检测到公网入站连接或端口映射成功。");
}

TEST(StatusView, LayoutAfterResize) {
    // Small clients get a minimum layout. At 1384 by 721 the right edge is 460 + 904 = 1364, 20
    // short of the width, and the bottom is 501 + 190 = 691, 30 short of the height. At 800 by 400
    // the edges are 880 and 490, which is what 900 by 520 would give.
    EXPECT_EQ(layout_for_client(800, 400), (Layout{{460, 14, 420, 24}, {10, 52, 870, 238}, {10, 300, 870, 190}}));
    EXPECT_EQ(layout_for_client(1384, 721), (Layout{{460, 14, 904, 24}, {10, 52, 1354, 439}, {10, 501, 1354, 190}}));
}

TEST(StatusView, ListUpdates) {
    RowTexts a{"a"}, b{"b"};
    // A different number of rows forces a rebuild; with equal counts, just the changed cells are
    // listed.
    EXPECT_TRUE(list_update({a}, {a, b}).rebuild);
    ListUpdate same = list_update({a, b}, {a, b});
    EXPECT_FALSE(same.rebuild);
    EXPECT_TRUE(same.cells.empty());
    RowTexts b2 = b;
    b2[1] = "做种中";
    ListUpdate one = list_update({a, b}, {a, b2});
    ASSERT_EQ(one.cells.size(), 1u);
    EXPECT_EQ(one.cells[0].row, 1u);
    EXPECT_EQ(one.cells[0].column, 1u);
}

// Notes each target and reports success, so the test sees what would have been opened.
struct RecordingOpener : platform::Opener {
    std::vector<std::string> opened;
    Status open(const std::string& target) override {
        opened.push_back(target);
        return ok_status();
    }
};

TEST(StatusView, FolderOpenerSkipsAnEmptyPath) {
    RecordingOpener opener;
    // An empty path counts as success but must not reach the opener, as the list below shows.
    EXPECT_TRUE(open_task_folder(opener, ""));
    EXPECT_TRUE(open_task_folder(opener, "/files/a b"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"/files/a b"});
}

}  // namespace
}  // namespace yat::p2p
