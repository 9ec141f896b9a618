#include "common/host_paths.h"

#include <gtest/gtest.h>

#include <map>

#include "common/windows_path.h"
#include "testing/fake_env.h"

namespace yat {
namespace {

namespace fs = std::filesystem;

using testkit::env_of;

TEST(PathVariables, AppPathTakesTheWindowsHostRoot) {
    EXPECT_EQ(expand_path_variables("$AppPath\\tools\\conv.exe", *windows_path::host_root("C:\\A\\B\\C\\x.exe"), {}),
              "C:\\A\\tools\\conv.exe");
}

TEST(PosixPathRules, HostRootAndExtension) {
    EXPECT_EQ(posix_host_root("/a/b/c/x"), std::optional<std::string>("/a"));
    EXPECT_EQ(posix_host_root("/a/b/x"), std::optional<std::string>("/"));
    EXPECT_EQ(posix_host_root("/a/x"), std::nullopt);
    EXPECT_TRUE(posix_names_exe("/t/conv.EXE"));
    // A backslash is an ordinary character here.
    EXPECT_FALSE(posix_names_exe("/t/conv.exe\\x"));
}

// The one host root of every program: the web-page wallpaper, the image and
// video wallpapers and the picker take it from here, each with its own
// fallback when there is none.
TEST(HostRoot, ThreeLevelsAboveTheExecutable) {
    struct Case {
        const char* exe;
        std::optional<fs::path> root;
    };
    const Case cases[] = {
        {"/opt/yat/bin/x/prog", fs::path("/opt/yat")},
        {"/a/b/c/x", fs::path("/a")},
        {"/a/b/x", fs::path("/")},
        {"/a//b/./c/x", fs::path("/a")},
        {"/a/x", std::nullopt},
        {"/x", std::nullopt},
        {"/", std::nullopt},
        {"a/b/c/x", std::nullopt},
        // The path's bytes are kept (the text form below makes them U+FFFD).
        {"/\xff/b/c/x", fs::path("/\xff")},
    };
    for (const Case& c : cases) EXPECT_EQ(host_root_of(c.exe), c.root) << c.exe;
}

TEST(HostRoot, OfTheExecutablePathAsText) {
    EXPECT_EQ(host_root_folder(fs::path("/opt/yat/bin/x/yat_web")), std::optional<std::string>("/opt/yat"));
    EXPECT_EQ(host_root_folder(fs::path("/\xff/b/c/x")), std::optional<std::string>("/\xEF\xBF\xBD"));
    EXPECT_EQ(host_root_folder(fs::path("/b/x")), std::nullopt);
    EXPECT_EQ(host_root_folder(std::nullopt), std::nullopt);
}

TEST(HostRoot, ExpandAppPathKnowsOnlyItsToken) {
    EXPECT_EQ(expand_app_path("$AppPath/a/$AppPath $TEMP $apppath", "/r"), "/r/a//r $TEMP $apppath");
    EXPECT_EQ(expand_app_path("$AppPat", "/r"), "$AppPat");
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

TEST(PathIntoString, ReplacesInvalidBytes) {
    EXPECT_EQ(path_into_string(fs::path("/a/\xff.exe")), "/a/\xEF\xBF\xBD.exe");
}

}  // namespace
}  // namespace yat
