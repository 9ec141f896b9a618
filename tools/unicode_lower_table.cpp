// Writes the Unicode lower-case table of the ICU this machine has, as C++:
// each code point whose default lower-case mapping is not itself, and the
// Cased and Case_Ignorable ranges that the final-sigma rule looks at. Builds
// without ICU (the Windows one) lower-case by this table and agree with ICU.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8_of(const UChar* s, int32_t n) {
    std::string out(static_cast<std::size_t>(n) * 4 + 4, '\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, s, n, &status);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

void write_ranges(std::FILE* f, const char* name, UProperty property) {
    std::fprintf(f, "inline constexpr CodeRange %s[] = {\n", name);
    UChar32 start = -1;
    for (UChar32 c = 0; c <= 0x110000; ++c) {
        const bool in = c <= 0x10FFFF && u_hasBinaryProperty(c, property);
        if (in && start < 0) start = c;
        if (!in && start >= 0) {
            std::fprintf(f, "    {0x%X, 0x%X},\n", start, c - 1);
            start = -1;
        }
    }
    std::fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unicode_lower_table OUT.inc\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) return 1;
    std::fprintf(f, "// Generated from ICU %s by tools/unicode_lower_table.cpp.\n", U_ICU_VERSION);
    std::fprintf(f, "inline constexpr LowerMapping kLowerMappings[] = {\n");
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar in[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(in, n, c);
        UChar out[16];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t m = u_strToLower(out, 16, in, n, "", &status);
        if (U_FAILURE(status)) return 1;
        if (m == n && u_memcmp(in, out, n) == 0) continue;
        std::fprintf(f, "    {0x%X, \"", c);
        for (unsigned char b : utf8_of(out, m)) std::fprintf(f, "\\x%02X", b);
        std::fprintf(f, "\"},\n");
    }
    std::fprintf(f, "};\n");
    write_ranges(f, "kCased", UCHAR_CASED);
    write_ranges(f, "kCaseIgnorable", UCHAR_CASE_IGNORABLE);
    return std::fclose(f) == 0 ? 0 : 1;
}
