// A hand-over start must not load libcurl: the built program names no
// libcurl among its needed libraries (the HTTP client loads it on first use).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(LinkedLibraries, YatWebNeedsNoLibcurl) {
    const std::string dynamic = run("readelf -d " YAT_BUILD_DIR "/yat_web/yat_web 2>&1");
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;  // the tool read the program
    EXPECT_EQ(dynamic.find("libcurl"), std::string::npos) << dynamic;
}

}  // namespace
