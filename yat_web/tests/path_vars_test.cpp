/*
 * Checks how a configured program path becomes a canonical path to an existing .exe file, or an
 * error. The fixture builds a small folder tree and a context holding the running program's path
 * and a fake environment, and each test resolves text against them. The host root comes from the
 * program's path, and without one even a plain absolute path is refused. The last test checks the
 * real root of the running test binary.
 */
#include "yat_web/path_vars.h"
#include "testing/temp_folder.h"
#include "testing/fake_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace yat::web {
namespace {

namespace fs = std::filesystem;

using testkit::env_of;

class ResolveProgramPath : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "B" / "C");
        // A folder with an .exe name passes the suffix check and must then fail as no file.
        fs::create_directories(dir_ / "tools" / "x.exe");
        std::ofstream(dir_ / "tools" / "conv.exe") << "#!/bin/sh\n";
        std::ofstream(dir_ / "tools" / "conv.bat") << "";
        fs::create_symlink(dir_ / "tools" / "conv.exe", dir_ / "link.exe");
        // Results are canonical, so expected paths need a root with its own links resolved too.
        root_ = fs::canonical(dir_).string();
        // Three levels above this path is dir_, which is what $AppPath stands for in the tests.
        // The program file itself is not created.
        context_.exe_path = (dir_ / "B" / "C" / "yat_web").string();
        context_.env = env_of({{"TEMP", root_ + "/tools"}});
    }

    std::string resolve(const std::string& text) {
        auto r = resolve_program_path(text, context_);
        return r ? "ok:" + r.value() : r.error();
    }

    yat::testkit::TempFolder temp_{"path-vars"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path dir_ = temp_.path();
    std::string root_;
    ProgramPathContext context_;
};

TEST_F(ResolveProgramPath, AcceptsAndCanonicalises) {
    std::string conv = "ok:" + root_ + "/tools/conv.exe";
    EXPECT_EQ(resolve("$AppPath/tools/conv.exe"), conv);
    EXPECT_EQ(resolve("$TEMP/conv.exe"), conv);
    EXPECT_EQ(resolve(" \t" + root_ + "/tools/./conv.exe\n"), conv);
    EXPECT_EQ(resolve(root_ + "/link.exe"), conv);
}

TEST_F(ResolveProgramPath, RefusesInStepOrder) {
    std::string unsupported(kUnsupportedVariable);
    EXPECT_EQ(resolve("$apppath/tools/conv.exe"), unsupported + "$apppath");
    EXPECT_EQ(resolve("$TMP/conv.exe"), unsupported + "$TMP");
    EXPECT_EQ(resolve("tools/conv.exe"), kNotAbsolute);
    EXPECT_EQ(resolve("C:\\Tools\\conv.exe"), kNotAbsolute);
    EXPECT_EQ(resolve("$AppPath/tools/conv.bat"), kNotExe);
    // No such file exists either, so this error shows that the suffix is checked before existence.
    EXPECT_EQ(resolve("$AppPath/tools/conv"), kNotExe);
    EXPECT_EQ(resolve("$AppPath/tools/x.exe"), kNoSuchFile);
    EXPECT_EQ(resolve("$AppPath/tools/missing.exe"), kNoSuchFile);
}

TEST_F(ResolveProgramPath, NoHostRootRefusesEverything) {
    // Only two levels lie above this program, one short of a host root.
    context_.exe_path = "/B/yat_web";
    EXPECT_EQ(resolve(root_ + "/tools/conv.exe"), kNoAppPath);
    context_.exe_path.reset();
    EXPECT_EQ(resolve(root_ + "/tools/conv.exe"), kNoAppPath);
}

TEST(HostRootFolder, ThreeLevelsAboveTheRunningTest) {
    // This test runs as <build>/yat_web/<test>, so the root is the build tree's parent.
    EXPECT_EQ(host_root_folder(), fs::canonical(YAT_BUILD_DIR).parent_path().string());
}

}  // namespace
}  // namespace yat::web
