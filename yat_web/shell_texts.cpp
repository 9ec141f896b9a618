/*
 * Gives two error kinds fixed wording and passes the message of others through unchanged.
 */
#include "yat_web/shell_texts.h"

namespace yat::web {

std::string shell_error_text(const Error& error) {
    switch (error.kind) {
        case ErrorKind::Unavailable: return "事件循环已结束";
        case ErrorKind::Refused: return "模拟桌面拒绝构建窗口外壳";
        default: return error.message;
    }
}

}  // namespace yat::web
