// The bridge script and the error page are JavaScript for a real engine: run
// them in Node (bridge_script_check.js) with small DOM stubs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "yat_web/bridge_script.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

TEST(BridgeScript, RunsInNodeAsThePageExpects) {
    yat::testkit::TempFolder temp_folder("bridge");
    std::filesystem::path dir = temp_folder.path();
    std::ofstream(dir / "bridge.js") << yat::web::page_bridge_script();
    std::ofstream(dir / "error.html") << yat::web::error_page_html();
    std::string command = "node " YAT_SOURCE_DIR "/yat_web/tests/bridge_script_check.js '" +
                          (dir / "bridge.js").string() + "' '" + (dir / "error.html").string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("not ok"), std::string::npos) << output;
}
