#pragma once
// What the status window shows and sends, apart from its controls: the cell
// texts of a row, the status label, the layout after a resize, the text of
// the network-test box, the list update of one timer tick, and the folder
// opener of a row.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/opener.h"
#include "yat_p2p/run_state.h"

namespace yat::p2p {

inline constexpr std::size_t kColumnCount = 11;
using RowTexts = std::array<std::string, kColumnCount>;

struct Column {
    const char* title;
    int width;
};
inline constexpr std::array<Column, kColumnCount> kColumns = {{
    {"文件名", 130}, {"状态", 110}, {"上传速度", 95}, {"下载速度", 95}, {"上传量", 95}, {"下载量", 95},
    {"文件大小", 150}, {"Tracker", 100}, {"节点", 120}, {"保存路径", 220}, {"错误信息", 280},
}};

std::string format_size(std::uint64_t bytes);
std::string format_speed(std::uint64_t bytes_per_second);
std::string state_text(SeedState state, float progress);
RowTexts row_texts(const TaskView& row);
std::string status_label(const RunState& state);
// The network-test box: nothing when the run state could not be read at once.
std::string network_test_text(std::optional<std::optional<bool>> reachability);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
struct Layout {
    Rect label, list, log;
    bool operator==(const Layout&) const = default;
};
Layout layout_for_client(int width, int height);

// One tick's change to the list: everything again when the row count
// changed, else the cells whose text changed.
struct CellChange {
    std::size_t row = 0, column = 0;
    std::string text;
};
struct ListUpdate {
    bool rebuild = false;
    std::vector<CellChange> cells;
};
ListUpdate list_update(const std::vector<RowTexts>& shown, const std::vector<RowTexts>& fresh);

// Opens a row's folder with the desktop's opener; an empty path opens nothing.
Status open_task_folder(platform::Opener& opener, const std::filesystem::path& folder);

}  // namespace yat::p2p
