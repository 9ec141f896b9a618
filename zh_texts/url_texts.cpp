/*
 * Wraps the shared URL parser so that a failure is worded in Chinese. The wrapper receives the
 * fault through an out-parameter, looks up its text and builds a new error from it; a successfully
 * parsed URL is returned as it came.
 */
#include "zh_texts/url_texts.h"

namespace yat::zh {

std::string_view url_fault_text(UrlFault fault) {
    switch (fault) {
        case UrlFault::MissingScheme: return "缺少协议名";
        case UrlFault::MissingHost: return "缺少主机名";
        case UrlFault::BadPort: return "端口号无效";
        case UrlFault::PortOutOfRange: return "端口号超出范围";
        case UrlFault::TooManyIpv4Parts: return "IPv4 地址的段数过多";
        case UrlFault::BadIpv4Number: return "IPv4 地址的数字无效";
        case UrlFault::Ipv4NumberOutOfRange: return "IPv4 地址的数字超出范围";
        case UrlFault::BadIpv6Address: return "IPv6 地址无效";
        case UrlFault::Ipv6MissingBracket: return "IPv6 地址缺少右方括号";
        case UrlFault::ForbiddenHostCharacter: return "主机名含有不允许的字符";
        case UrlFault::BadDomain: return "域名无效";
        case UrlFault::EmptyDomain: return "域名为空";
        case UrlFault::DomainConversionUnavailable: return "无法初始化域名转换";
    }
    // Reached only for a value that has no case above.
    return "网址无效";
}

Result<Url> parse_url(std::string_view input) {
    UrlFault fault{};
    auto url = yat::parse_url(input, &fault);
    // Only the text is replaced; the error kind is carried over, so callers can still branch on
    // it.
    if (!url) return make_error(std::string(url_fault_text(fault)), url.failure().kind);
    return url;
}

}  // namespace yat::zh
