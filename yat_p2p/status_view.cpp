/*
 * Turns run state into the texts and positions a status window shows, without touching the window
 * itself. Each TaskView becomes a row of column texts through row_texts(), and list_update()
 * compares those rows with the ones on display to find the cells to change. The label, test and
 * layout functions depend on their arguments alone; only open_task_folder() acts on the system,
 * through the opener it is given.
 */
#include "yat_p2p/status_view.h"

#include <cstdio>

namespace yat::p2p {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1,572,864 bytes are 1536 KiB, and one more division gives 1.5 MiB. TiB is the last unit, so
    // larger values just grow in front of it.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string format_speed(std::uint64_t bytes_per_second) { return format_size(bytes_per_second) + "/s"; }

std::string state_text(SeedState state, float progress) {
    switch (state) {
        case SeedState::Checking: return "校验中";
        case SeedState::Downloading: {
            char text[64];
            // progress is a fraction, so 0.257 shows as 25.7%.
            std::snprintf(text, sizeof text, "下载中 %.1f%%", static_cast<double>(progress) * 100.0);
            return text;
        }
        case SeedState::Seeding: return "做种中";
        case SeedState::SkippedForSpace: return "空间不足，已跳过";
        case SeedState::Failed: return "错误";
        case SeedState::Waiting: break;
    }
    return "等待中";
}

// The order of these texts is the column order, and list_update() reports cells by the same index.
RowTexts row_texts(const TaskView& row) {
    const std::string count = std::to_string(row.tracker_count);
    return RowTexts{
        row.name,
        state_text(row.state, row.progress),
        format_speed(row.upload_rate),
        format_speed(row.download_rate),
        format_size(row.uploaded),
        format_size(row.downloaded),
        format_size(row.total_done) + " / " + format_size(row.total_wanted),
        row.tracker_count == 0 ? "无 Tracker" : row.tracker_working ? "可用 (" + count + ")" : "已配置 (" + count + ")",
        "Peer " + std::to_string(row.peers) + " / Seed " + std::to_string(row.seeds),
        row.save_path.string(),
        row.error,
    };
}

std::string status_label(const RunState& s) {
    const char* verdict = !s.reachability ? "公网检测中" : *s.reachability ? "公网可连入" : "公网暂不可连入";
    return std::string(verdict) + "  |  上传 " + format_speed(s.upload_rate) + "  下载 " + format_speed(s.download_rate) +
           "  |  累计上传 " + format_size(s.total_uploaded) + "  累计下载 " + format_size(s.total_downloaded);
}

std::string network_test_text(std::optional<std::optional<bool>> reachability) {
    // Both an empty outer value and an empty inner one mean that there is no verdict yet.
    if (!reachability || !*reachability) return "正在等待端口映射或公网入站连接结果，请稍后再次查看。";
    return **reachability ? "已检测到公网入站连接或端口映射成功。"
                          : "暂未确认外网可以连入，程序会继续使用 DHT、Tracker 和 HTTP Seed。";
}

Layout layout_for_client(int width, int height) {
    // The floors keep the list usable in a small window, where the controls may reach past its
    // edge. A 1000 by 600 client gives a 970 by 318 list and a log from 380 to 570, leaving 30
    // below.
    const int list_width = std::max(width - 30, 870);
    const int list_height = std::max(height - 282, 238);
    return Layout{
        .label = {460, 14, std::max(width - 480, 420), 24},
        .list = {10, 52, list_width, list_height},
        .log = {10, list_height + 62, list_width, 190},
    };
}

ListUpdate list_update(const std::vector<RowTexts>& shown, const std::vector<RowTexts>& fresh) {
    ListUpdate update;
    // Rows are matched by position, so a different row count asks for a full rebuild and lists no
    // cells.
    if (shown.size() != fresh.size()) {
        update.rebuild = true;
        return update;
    }
    for (std::size_t r = 0; r < fresh.size(); ++r)
        for (std::size_t c = 0; c < kColumnCount; ++c)
            if (shown[r][c] != fresh[r][c]) update.cells.push_back({r, c, fresh[r][c]});
    return update;
}

Status open_task_folder(platform::Opener& opener, const std::filesystem::path& folder) {
    // A row without a folder is not an error; nothing is opened.
    if (folder.empty()) return ok_status();
    auto opened = opener.open(folder.string());
    if (!opened) return Error{"无法打开目录: " + folder.string(), {opened.error()}};
    return ok_status();
}

}  // namespace yat::p2p
