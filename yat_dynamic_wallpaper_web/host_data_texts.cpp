/*
 * Puts failure records and the WorkerW choice into the Chinese lines that users and logs see. Each
 * failure function switches on the kind and reads just the fields that kind's text needs, so
 * whoever reports a failure must fill those fields. The two small helpers format window handles
 * and system error numbers.
 */
#include "yat_dynamic_wallpaper_web/host_data_texts.h"

#include <cstdio>

namespace yat::wallpaper_web {
namespace {

// The longest result, "0x" with 16 digits and the end mark, takes 19 characters, so 24 suffice. A
// handle of 6699 prints as "0x1a2b".
std::string hex_handle(platform::WindowHandle h) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(h));
    return text;
}

// The number follows directly, so text must already end in "error="; code 1400 then gives
// "error=1400".
std::string with_code(const char* text, const host_data::EmbedFailure& failure) {
    return text + std::to_string(failure.os_error);
}

}  // namespace

std::string config_failure_text(const host_data::ConfigFailure& failure) {
    using Kind = host_data::ConfigFailure::Kind;
    // There is no default case, which lets a compiler warn when a new kind lacks its text; the
    // return after the switch covers a value outside the list.
    switch (failure.kind) {
        case Kind::Unreadable: return "读取配置文件失败 " + failure.path + "：" + failure.reason;
        case Kind::NotUtf8: return "读取配置文件失败 " + failure.path + "：stream did not contain valid UTF-8";
        case Kind::NoValue: return "配置文件缺少 [config] value：" + failure.path;
        case Kind::BadJson: return "解析配置 JSON 失败 " + failure.path + "：" + failure.reason;
    }
    return failure.reason;
}

std::string embed_failure_text(const host_data::EmbedFailure& failure) {
    using Kind = host_data::EmbedFailure::Kind;
    switch (failure.kind) {
        case Kind::NoNativeWindow: return "获取 Vantu 原生窗口失败：" + failure.cause;
        // The cause is already a full sentence here and goes out without a prefix.
        case Kind::NoTimer: return failure.cause;
        case Kind::NoProgman: return "未找到 Progman/Program Manager 桌面窗口";
        case Kind::NoWorkerW: return "未找到可用于动态壁纸的 WorkerW";
        case Kind::NoPrimaryMonitor: return "未找到 Windows 主显示器";
        case Kind::MonitorUnreadable: return with_code("读取 Windows 主显示器尺寸失败，error=", failure);
        case Kind::EmptyMonitor: {
            // All four edges are printed, so the line shows which pair leaves no area, for example
            // left=0 with right=0.
            const platform::Rect& r = failure.monitor;
            return "Windows 主显示器尺寸无效：left=" + std::to_string(r.left) + ", top=" + std::to_string(r.top) +
                   ", right=" + std::to_string(r.right) + ", bottom=" + std::to_string(r.bottom);
        }
        case Kind::NotParented:
            return "SetParent 嵌入 WorkerW 失败，parent=" + hex_handle(failure.parent) +
                   "，error=" + std::to_string(failure.os_error);
        case Kind::NoWorkerOrigin: return with_code("主屏坐标转换到 WorkerW 客户区失败，error=", failure);
        case Kind::NoWindowRect: return with_code("读取壁纸窗口外框失败，error=", failure);
        case Kind::NoClientRect: return with_code("读取壁纸窗口客户区失败，error=", failure);
        case Kind::NoClientOrigin: return with_code("转换壁纸客户区坐标失败，error=", failure);
        case Kind::NoBorderCorner: return with_code("补偿隐藏边框时坐标转换失败，error=", failure);
    }
    return failure.cause;
}

std::string workerw_choice_text(const host_data::WorkerWCandidate& chosen) {
    // The priority is widened to int so that it prints as a number; the braces would reject a type
    // that does not fit.
    return "选择 WorkerW：" + std::string(chosen.label) + "，priority=" + std::to_string(int{chosen.priority}) +
           "，hwnd=" + hex_handle(chosen.hwnd) + "，area=" + std::to_string(chosen.area);
}

}  // namespace yat::wallpaper_web
