/*
 * Maps platform errors to yat_web's wording by their kind, falling back to the error's own message
 * for other kinds.
 */
#include "yat_web/platform_texts.h"

namespace yat::web {

std::string shell_error_text(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Unavailable: return "事件循环已结束";
        case ErrorKind::Refused: return "模拟桌面拒绝构建窗口外壳";
        default: return error.message;
    }
}

std::string net_error_text(const Error& error) {
    return error.kind == ErrorKind::Timeout ? "操作超时" : error.message;
}

}  // namespace yat::web
