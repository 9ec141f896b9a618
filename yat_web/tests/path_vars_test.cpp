#include "yat_web/path_vars.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace yat::web {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(WindowsPathRules, HostRootIsThreeLevelsAboveTheExecutable) {
    EXPECT_EQ(windows_host_root("C:\\A\\B\\C\\x.exe"), std::optional<std::string>("C:\\A"));
    EXPECT_EQ(windows_host_root("C:\\A\\B\\x.exe"), std::optional<std::string>("C:\\"));
    EXPECT_EQ(windows_host_root("C:\\A\\x.exe"), std::nullopt);
    EXPECT_EQ(windows_host_root("\\\\srv\\share\\A\\B\\x.exe"), std::optional<std::string>("\\\\srv\\share\\"));
    EXPECT_EQ(windows_host_root("\\\\?\\C:\\A\\B\\C\\x.exe"), std::optional<std::string>("\\\\?\\C:\\A"));
    EXPECT_EQ(expand_path_variables("$AppPath\\tools\\conv.exe", *windows_host_root("C:\\A\\B\\C\\x.exe"), {}),
              "C:\\A\\tools\\conv.exe");
}

TEST(WindowsPathRules, Absoluteness) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Tools\\conv.exe", true},     {"c:/Tools/conv.exe", true},
        {"\\\\server\\share\\x.exe", true}, {"\\\\?\\C:\\x.exe", true},
        {"\\\\.\\pipe\\x", true},           {"tools\\conv.exe", false},
        {"C:tools\\conv.exe", false},       {"\\Tools\\conv.exe", false},
        {"", false},
    };
    for (auto [path, absolute] : cases) EXPECT_EQ(windows_is_absolute(path), absolute) << path;
}

TEST(WindowsPathRules, ExeExtension) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Tools\\conv.exe", true},  {"C:\\Tools\\conv.EXE", true}, {"C:/Tools/conv.eXe", true},
        {"C:\\Tools\\x..exe", true},    {"C:\\Tools\\conv.bat", false}, {"C:\\Tools\\conv", false},
        {"C:\\Tools\\.exe", false},     {"C:\\a.exe\\conv", false},     {"C:\\Tools\\conv.exe2", false},
        {"C:\\Tools\\conv.ex", false},
    };
    for (auto [path, exe] : cases) EXPECT_EQ(windows_names_exe(path), exe) << path;
}

TEST(PosixPathRules, HostRootAndExtension) {
    EXPECT_EQ(posix_host_root("/a/b/c/x"), std::optional<std::string>("/a"));
    EXPECT_EQ(posix_host_root("/a/b/x"), std::optional<std::string>("/"));
    EXPECT_EQ(posix_host_root("/a/x"), std::nullopt);
    EXPECT_TRUE(posix_names_exe("/t/conv.EXE"));
    // A backslash is an ordinary character here.
    EXPECT_FALSE(posix_names_exe("/t/conv.exe\\x"));
}

TEST(PathVariables, TableOrderAndEnvironment) {
    auto env = env_of({{"APPDATA", "/ad"},
                       {"USERPROFILE", "/up"},
                       {"LOCALAPPDATA", "/lad"},
                       {"TEMP", "/temp"},
                       {"TMP", "/tmp2"},
                       {"PROGRAMDATA", "/pd"},
                       {"PROGRAMFILES(X86)", "/pf86"},
                       {"PROGRAMFILES", "/pf"},
                       {"SystemRoot", "/sr"},
                       {"windir", "/wd"},
                       {"PUBLIC", "/pub"}});
    EXPECT_EQ(expand_path_variables("$AppPath|$APPDATA|$USERPROFILE|$LOCALAPPDATA|$TEMP|$TMP|$PROGRAMDATA|"
                                    "$PROGRAMFILES_X86|$PROGRAMFILES|$SYSTEMROOT|$WINDIR|$PUBLIC",
                                    "/root", env),
              "/root|/ad|/up|/lad|/temp|/tmp2|/pd|/pf86|/pf|/sr|/wd|/pub");

    // Without PROGRAMFILES(X86) the shorter token takes the front of the longer one.
    EXPECT_EQ(expand_path_variables("$PROGRAMFILES_X86/x/y.exe", "/r", env_of({{"PROGRAMFILES", "/pf"}})),
              "/pf_X86/x/y.exe");
    // Letter case counts; unset and non-UTF-8 values leave the token.
    EXPECT_EQ(expand_path_variables("$apppath $TEMP $TMP", "/r", env_of({{"TMP", "\xff"}})),
              "$apppath $TEMP $TMP");
    // A value put in by an earlier row is expanded by the later rows.
    EXPECT_EQ(expand_path_variables("$APPDATA/x", "/r", env_of({{"APPDATA", "$TEMP"}, {"TEMP", "/t"}})), "/t/x");
}

TEST(PathVariables, FindsTheFirstUnknownVariable) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"C:\\$Foo-1\\x.exe", "$Foo"},
        {"$apppath\\x.exe", "$apppath"},
        {"C:\\Tools$\\conv.exe", std::nullopt},
        {"a$1$", std::nullopt},
        {"$$_x9y z", "$_x9y"},
        {"/t/x$", std::nullopt},
    };
    for (const auto& [text, found] : cases) EXPECT_EQ(find_path_variable(text), found) << text;
}

class ResolveProgramPath : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("yat_path_vars_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "B" / "C");
        fs::create_directories(dir_ / "tools" / "x.exe");
        std::ofstream(dir_ / "tools" / "conv.exe") << "#!/bin/sh\n";
        std::ofstream(dir_ / "tools" / "conv.bat") << "";
        fs::create_symlink(dir_ / "tools" / "conv.exe", dir_ / "link.exe");
        root_ = fs::canonical(dir_).string();
        context_.exe_path = (dir_ / "B" / "C" / "yat_web").string();
        context_.env = env_of({{"TEMP", root_ + "/tools"}});
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string resolve(const std::string& text) {
        auto r = resolve_program_path(text, context_);
        return r ? "ok:" + r.value() : r.error();
    }

    fs::path dir_;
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
    EXPECT_EQ(resolve("$AppPath/tools/conv"), kNotExe);
    EXPECT_EQ(resolve("$AppPath/tools/x.exe"), kNoSuchFile);
    EXPECT_EQ(resolve("$AppPath/tools/missing.exe"), kNoSuchFile);
}

TEST_F(ResolveProgramPath, NoHostRootRefusesEverything) {
    context_.exe_path = "/B/yat_web";
    EXPECT_EQ(resolve(root_ + "/tools/conv.exe"), kNoAppPath);
    context_.exe_path.reset();
    EXPECT_EQ(resolve(root_ + "/tools/conv.exe"), kNoAppPath);
}

TEST(HostRootFolder, ThreeLevelsAboveTheRunningTest) {
    // This test runs as <build>/yat_web/<test>, so the root is the build tree's parent.
    EXPECT_EQ(host_root_folder(), fs::canonical(YAT_BUILD_DIR).parent_path().string());
}

TEST(PathIntoString, ReplacesInvalidBytes) {
    EXPECT_EQ(path_into_string(fs::path("/a/\xff.exe")), "/a/\xEF\xBF\xBD.exe");
}

}  // namespace
}  // namespace yat::web
