/*
 * Pins the Windows path rules and the quoting of command-line arguments, as plain string work with
 * no file access. Path rows state several answers for one input, so rules that must agree on where
 * the prefix ends, such as absoluteness, components and host root, are checked against the same
 * spellings. The command-line rows then give the exact quoted text for single arguments and for
 * one whole line. Inputs are C++ literals, so a doubled backslash in a row is one backslash in the
 * path.
 */
#include "common/windows_path.h"
#include "common/windows_command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yat::windows_path {
namespace {

// One row per path: is it absolute, its extension, does it name an .exe.
TEST(WindowsPathRules, OneTable) {
    // An extension of nullopt means there is none. The text after the last dot keeps its case, so
    // conv.EXE gives "EXE" yet still names an exe. A name whose only dot comes first, like .html,
    // has no extension.
    struct Case {
        const char* path;
        bool absolute;
        std::optional<std::string> extension;
        bool exe;
    };
    // A drive alone does not make a path absolute: "C:page.html" is relative to the drive's
    // current folder, and "\Tools\conv.exe" has a root but no drive. Both need more context to
    // resolve, so both are false.
    const Case cases[] = {
        {"C:\\Tools\\conv.exe", true, "exe", true},
        {"c:/Tools/conv.EXE", true, "EXE", true},
        {"C:/Tools/conv.eXe", true, "eXe", true},
        {"C:\\pages\\a.html", true, "html", false},
        {"C:\\x.y\\Index.HTM", true, "HTM", false},
        {"C:\\x.y\\noext", true, std::nullopt, false},
        {"C:/dir/.html", true, std::nullopt, false},
        {"C:\\Tools\\x..exe", true, "exe", true},
        {"C:\\Tools\\.exe", true, std::nullopt, false},
        {"C:\\a.exe\\conv", true, std::nullopt, false},
        {"C:\\Tools\\conv.exe2", true, "exe2", false},
        {"C:\\Tools\\conv.ex", true, "ex", false},
        {"C:\\Tools\\conv.bat", true, "bat", false},
        // A trailing separator leaves no extension, but the folder named x.exe still reads as one.
        {"C:\\Tools\\conv.exe\\", true, std::nullopt, true},
        {"C:tools\\conv.exe", false, "exe", true},
        {"C:page.html", false, "html", false},
        {"C:", false, std::nullopt, false},
        {"\\Tools\\conv.exe", false, "exe", true},
        {"tools\\conv.exe", false, "exe", true},
        {"pages\\a.html", false, "html", false},
        {"/tmp/a.html", false, "html", false},
        {"", false, std::nullopt, false},
        // UNC: a server and a share, either separator.
        {"\\\\server\\share\\x.exe", true, "exe", true},
        {"\\\\server\\share\\a.html", true, "html", false},
        {"//server/share/x.exe", true, "exe", true},
        {"\\\\server", false, std::nullopt, false},
        {"\\\\server\\", false, std::nullopt, false},
        {"\\\\\\share", false, std::nullopt, false},
        // Verbatim and device paths carry their own root.
        {"\\\\?\\C:\\x.exe", true, "exe", true},
        {"\\\\?\\C:\\a.html", true, "html", false},
        {"\\\\.\\pipe\\x", true, std::nullopt, false},
        {"\\\\?\\", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(extension(c.path), c.extension) << c.path;
        EXPECT_EQ(names_exe(c.path), c.exe) << c.path;
    }
}

TEST(WindowsPathRules, PrefixAndHostRoot) {
    // The prefix is a count of bytes from the start of the path and leaves out the separator that
    // follows it.
    struct Case {
        const char* path;
        std::size_t prefix;
        std::optional<std::string> host_root;
    };
    // The host root lies three parent steps above the file: C:\A\B\C\x.exe goes to C:\A\B\C, then
    // C:\A\B, then C:\A. With one folder fewer the third step reaches the root, C:\. With fewer
    // still, or when a relative path runs out of names, the result is nullopt.
    const Case cases[] = {
        {"C:\\A\\B\\C\\x.exe", 2, "C:\\A"},
        {"C:\\A\\B\\x.exe", 2, "C:\\"},
        {"C:\\A\\x.exe", 2, std::nullopt},
        {"\\\\srv\\share\\A\\B\\x.exe", 11, "\\\\srv\\share\\"},
        {"\\\\?\\C:\\A\\B\\C\\x.exe", 6, "\\\\?\\C:\\A"},
        {"\\\\?\\UNC\\srv\\share\\A\\B\\x.exe", 17, "\\\\?\\UNC\\srv\\share\\"},
        {"\\\\.\\pipe\\x", 8, std::nullopt},
        {"A\\B\\C\\x.exe", 0, "A"},
        {"B\\C\\x.exe", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefix_length(c.path), c.prefix) << c.path;
        EXPECT_EQ(host_root(c.path), c.host_root) << c.path;
    }
}

// The rules the other modules take from here: the archive entries of
// yat_down, yat_p2p's task folders and the wallpaper's file URLs.
TEST(WindowsPathRules, PrefixDriveAndComponents) {
    struct Case {
        const char* path;
        std::size_t prefix;
        bool drive;
        std::vector<std::string_view> names;  // components of the whole path
    };
    // For \\server\share the prefix is 2 + 6 + 1 + 5 = 14. Splitting ignores the prefix: empty
    // names and "." are dropped, ".." is kept for the caller to judge, and "c:rel.txt" stays one
    // name because no separator follows the drive. The drive flag is true only for a letter and
    // colon at the very start, so the verbatim form gives false.
    const Case cases[] = {
        {"C:\\x\\y.txt", 2, true, {"C:", "x", "y.txt"}},
        {"c:rel.txt", 2, true, {"c:rel.txt"}},
        {"1:x", 0, false, {"1:x"}},
        {"a/./b//c\\", 0, false, {"a", "b", "c"}},
        {"../x/..", 0, false, {"..", "x", ".."}},
        {"\\\\server\\share\\u.txt", 14, false, {"server", "share", "u.txt"}},
        {"//server/share", 14, false, {"server", "share"}},
        {"\\\\?\\C:\\v.txt", 6, false, {"?", "C:", "v.txt"}},
        {"\\\\?\\UNC\\srv\\share\\w.txt", 17, false, {"?", "UNC", "srv", "share", "w.txt"}},
        // Windows reads the verbatim form's "UNC" in any case.
        {"\\\\?\\unc\\srv\\share\\w.txt", 17, false, {"?", "unc", "srv", "share", "w.txt"}},
        {"\\\\.\\pipe\\x", 8, false, {"pipe", "x"}},
        // No server: no UNC prefix.
        {"\\\\\\x", 0, false, {"x"}},
        {"", 0, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefix_length(c.path), c.prefix) << c.path;
        EXPECT_EQ(has_drive_prefix(c.path), c.drive) << c.path;
        EXPECT_EQ(components(c.path), c.names) << c.path;
    }
}

// Each argument comes back whole from the C runtime's splitting rules.
TEST(WindowsCommandLine, QuotesWhatTheSplitterWouldBreak) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"/restart", "/restart"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"a\\b c", "\"a\\b c\""},
        {"tab\there", "\"tab\there\""},
        {"视频 1", "\"视频 1\""},
    };
    for (const auto& c : cases) EXPECT_EQ(yat::windows_quoted_argument(c.argument), c.quoted) << c.argument;
    // The program path comes first and follows the same need for quotes, here because of the space
    // in "Program Files"; single spaces join the parts.
    EXPECT_EQ(yat::windows_command_line("C:\\Program Files\\yat\\x.exe", {"/restart", "a b"}),
              "\"C:\\Program Files\\yat\\x.exe\" /restart \"a b\"");
}

}  // namespace
}  // namespace yat::windows_path
