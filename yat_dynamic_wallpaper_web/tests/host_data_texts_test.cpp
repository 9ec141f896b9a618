// The wallpaper's words for the host-data layer's failures and its choice of
// WorkerW: the texts that go to err.dat and standard error, byte for byte.
#include "yat_dynamic_wallpaper_web/host_data_texts.h"

#include <gtest/gtest.h>

namespace yat::wallpaper_web {
namespace {

using host_data::ConfigFailure;
using host_data::EmbedFailure;

// Hands made-up failure and choice records to the functions that word them and compares whole
// strings, with no window or file involved. A row fills in the fields that its kind's text uses
// and leaves the rest empty or zero. A change to one character of a text, full-width punctuation
// included, therefore fails its row.
TEST(HostDataTexts, EachEmbeddingFailureHasItsText) {
    using Kind = EmbedFailure::Kind;
    struct Row {
        EmbedFailure failure;
        std::string text;
    };
    // Error numbers are printed in decimal and unsigned: 4294967295, the largest 32-bit value,
    // must not come out as -1. Handles are lower-case hex, with 0 as "0x0". The monitor from -5 to
    // -5 has a width of 0, hence empty. NoTimer passes its detail on without a prefix.
    const Row rows[] = {
        {{Kind::NoNativeWindow, 0, 0, {}, "no window"}, "获取 Vantu 原生窗口失败：no window"},
        {{Kind::NoTimer, 0, 0, {}, "the event loop is gone"}, "the event loop is gone"},
        {{Kind::NoProgman}, "未找到 Progman/Program Manager 桌面窗口"},
        {{Kind::NoWorkerW}, "未找到可用于动态壁纸的 WorkerW"},
        {{Kind::NoPrimaryMonitor}, "未找到 Windows 主显示器"},
        {{Kind::MonitorUnreadable, 1461}, "读取 Windows 主显示器尺寸失败，error=1461"},
        {{Kind::EmptyMonitor, 0, 0, {-5, 0, -5, 1080}}, "Windows 主显示器尺寸无效：left=-5, top=0, right=-5, bottom=1080"},
        {{Kind::NotParented, 5, 0x1a2b}, "SetParent 嵌入 WorkerW 失败，parent=0x1a2b，error=5"},
        {{Kind::NotParented, 0, 0}, "SetParent 嵌入 WorkerW 失败，parent=0x0，error=0"},
        {{Kind::NoWorkerOrigin, 1400}, "主屏坐标转换到 WorkerW 客户区失败，error=1400"},
        {{Kind::NoWindowRect, 6}, "读取壁纸窗口外框失败，error=6"},
        {{Kind::NoClientRect, 6}, "读取壁纸窗口客户区失败，error=6"},
        {{Kind::NoClientOrigin, 4294967295u}, "转换壁纸客户区坐标失败，error=4294967295"},
        {{Kind::NoBorderCorner, 8}, "补偿隐藏边框时坐标转换失败，error=8"},
    };
    for (const Row& row : rows) EXPECT_EQ(embed_failure_text(row.failure), row.text);
}

TEST(HostDataTexts, EachConfigurationFailureHasItsText) {
    using Kind = ConfigFailure::Kind;
    const std::string path = "/ua/dynamic_wallpaper/网页.ini";
    struct Row {
        ConfigFailure failure;
        std::string text;
    };
    // Unreadable and BadJson append the reader's detail after the path; the other two have a fixed
    // text and need none.
    const Row rows[] = {
        {{Kind::Unreadable, path, "No such file or directory (os error 2)"},
         "读取配置文件失败 " + path + "：No such file or directory (os error 2)"},
        {{Kind::NotUtf8, path, {}}, "读取配置文件失败 " + path + "：stream did not contain valid UTF-8"},
        {{Kind::NoValue, path, {}}, "配置文件缺少 [config] value：" + path},
        {{Kind::BadJson, path, "expected value at line 1 column 1"},
         "解析配置 JSON 失败 " + path + "：expected value at line 1 column 1"},
    };
    for (const Row& row : rows) EXPECT_EQ(config_failure_text(row.failure), row.text);
}

TEST(HostDataTexts, TheChoiceOfWorkerWNamesItsKindPriorityHandleAndArea) {
    // The area 2073600 is 1920 x 1080. The last field is the priority, and the one before it (1
    // here, 4 below) does not appear in the text.
    EXPECT_EQ(workerw_choice_text({host_data::kProgmanChildAfterView, 0xabc, 2073600, 1, 0}),
              "选择 WorkerW：Progman child WorkerW after SHELLDLL_DefView，priority=0，hwnd=0xabc，area=2073600");
    EXPECT_EQ(workerw_choice_text({host_data::kProgmanChildFallback, 0x10, 0, 4, 3}),
              "选择 WorkerW：WorkerW child of Progman fallback，priority=3，hwnd=0x10，area=0");
}

}  // namespace
}  // namespace yat::wallpaper_web
