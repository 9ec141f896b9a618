/*
 * Runs the file layer against real files in a temporary folder: open File objects, whole-file
 * helpers, and links and identity. Expected errors are compared as exact text, and they differ by
 * layer: the whole-file helpers append the error number, while opening and removing give the
 * system's words alone. Planted files go through a helper that detects blocking, so a call that
 * hangs shows up as a failed check.
 */
#include "platform/file.h"
#include "platform/profile.h"
#include "testing/planted_files.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace yat::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    // Reads with the standard library and not the code under test, in binary mode so that zero
    // bytes and line ends arrive unchanged.
    static std::string content(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Must stay declared before dir_, which is initialized from it; members are built in
    // declaration order.
    yat::testkit::TempFolder temp_{"file"};
    fs::path dir_ = temp_.path();
};

TEST_F(FileTest, WriteSeekTruncateAndReadBack) {
    fs::path p = dir_ / "f";
    auto out = File::create(p);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write_all("hello", 5));
    // "hello" fills bytes 0 to 4, the seek leaves 5 to 7 as zeros, "!" lands at 8, and truncating
    // to 12 extends the file with zeros at 9 to 11.
    ASSERT_TRUE(out->seek(8));  // a hole between
    ASSERT_TRUE(out->write_all("!", 1));
    ASSERT_TRUE(out->truncate(12));
    out->close();
    // The explicit length is needed because the literal contains zero bytes, at the first of which
    // the string would otherwise end.
    EXPECT_EQ(content(p), std::string("hello\0\0\0!\0\0\0", 12));

    auto in = File::open_read(p);
    ASSERT_TRUE(in) << in.error();
    EXPECT_EQ(in->size().value(), 12u);
    char buf[4] = {};
    // Four bytes from offset 1 of "hello" are "ello".
    EXPECT_EQ(in->read_at(1, buf, 4).value(), 4u);
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(in->read(buf, 2).value(), 2u);  // the position was left at 0
    EXPECT_EQ(std::string(buf, 2), "he");
    // Offset 12 is the end of the file: the read succeeds with a count of 0 and is not an error.
    EXPECT_EQ(in->read_at(12, buf, 4).value(), 0u);
    EXPECT_TRUE(in->is_regular().value());

    EXPECT_EQ(File::open_read(dir_ / "missing").error(), "No such file or directory");
}

TEST_F(FileTest, WholeFileReadsWithCodedErrors) {
    std::ofstream(dir_ / "f", std::ios::binary) << std::string(20000, 'x');
    EXPECT_EQ(read_file(dir_ / "f").value(), std::string(20000, 'x'));
    EXPECT_EQ(read_file(dir_).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir_ / "missing").error(), "No such file or directory (os error 2)");

    // The optional second argument receives the number and the words separately, so callers need
    // not parse the message.
    SystemError why;
    EXPECT_FALSE(read_file(dir_ / "missing", &why));
    EXPECT_EQ(why.code, 2u);
    EXPECT_EQ(why.text, "No such file or directory");

    // The limit itself is still read.
    std::ofstream(dir_ / "limit", std::ios::binary) << std::string(kWholeFileLimit, 'y');
    // The limit is inclusive: a file of exactly kWholeFileLimit bytes is returned whole.
    EXPECT_EQ(read_file(dir_ / "limit").value().size(), kWholeFileLimit);
}

TEST_F(FileTest, WholeFileReadsRefusePlantedFilesAtOnce) {
    using yat::testkit::Planted;
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const char* text = yat::testkit::planted_reason(kind);
        const fs::path at = dir_ / "planted";
        yat::testkit::plant(kind, at, "[config]\nvalue=x\n");
        // The result has two layers: the outer one is empty if the call blocked, the inner one is
        // what read_file itself returned.
        auto read = yat::testkit::without_blocking(at, [&] { return read_file(at); });
        ASSERT_TRUE(read) << planted_name(kind) << " blocked the reader";
        ASSERT_FALSE(*read) << planted_name(kind);
        EXPECT_EQ(read->error(), text) << planted_name(kind);
        // The profile reader finds no keys in it, as in a missing file.
        auto value = yat::testkit::without_blocking(
            at, [&] { return read_profile_string(at.string(), "config", "value", "{}", 65536); });
        // The fallback "blocked" differs from the default "{}", so a reader that hung cannot pass
        // for one that found no key.
        EXPECT_EQ(value.value_or("blocked"), "{}") << planted_name(kind);
    }
    // A device is refused outright, although reading this one would just give an empty file.
    EXPECT_EQ(read_file("/dev/null").error(), "Invalid argument (os error 22)");
}

TEST_F(FileTest, WholeFileWritesReplaceRegularFilesAndRefuseTheRestAtOnce) {
    const fs::path file = dir_ / "state.txt";
    ASSERT_TRUE(write_file(file, "a longer first content"));
    // The second text is shorter on purpose: if the old content were not cut off, its tail would
    // remain after "ab".
    ASSERT_TRUE(write_file(file, "ab"));
    ASSERT_TRUE(append_file(file, "c"));
    EXPECT_EQ(content(file), "abc");
    fs::create_symlink(file, dir_ / "link");
    // Writing through the link changes its target, so the link is followed and not replaced by a
    // new file.
    ASSERT_TRUE(write_file(dir_ / "link", "through"));
    EXPECT_EQ(content(file), "through");
    EXPECT_EQ(write_file(dir_ / "missing" / "f", "x").error(), "No such file or directory (os error 2)");

    using yat::testkit::Planted;
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const fs::path at = dir_ / "planted";
        yat::testkit::plant(kind, at, "old");
        // The three calls share one planted file and depend on their order: for the huge one,
        // "new" replaces the content, "!" is added, and the last open writes nothing, which leaves
        // "new!".
        auto wrote = yat::testkit::without_blocking(at, [&] { return write_file(at, "new"); });
        auto added = yat::testkit::without_blocking(at, [&] { return append_file(at, "!"); });
        auto opened = yat::testkit::without_blocking(at, [&] { return File::open_append(at).ok(); });
        ASSERT_TRUE(wrote && added && opened) << planted_name(kind) << " blocked the writer";
        if (kind == Planted::Huge) {  // a regular file, only a large one
            EXPECT_TRUE(*wrote && *added && *opened) << wrote->error();
            EXPECT_EQ(content(at), "new!");
            continue;
        }
        EXPECT_EQ(wrote->error(), yat::testkit::planted_reason(kind)) << planted_name(kind);
        EXPECT_EQ(added->error(), yat::testkit::planted_reason(kind)) << planted_name(kind);
        EXPECT_FALSE(*opened) << planted_name(kind);
    }
    EXPECT_EQ(write_file("/dev/null", "x").error(), "Invalid argument (os error 22)");
}

TEST_F(FileTest, AppendCreatesThenAddsAtTheEnd) {
    fs::path p = dir_ / "log";
    for (const char* line : {"a\n", "b\n"}) {
        // The file object ends with each pass, so the second pass opens an existing file and shows
        // that opening for append keeps "a\n".
        auto f = File::open_append(p);
        ASSERT_TRUE(f) << f.error();
        ASSERT_TRUE(f->write_all(line, 2));
    }
    EXPECT_EQ(content(p), "a\nb\n");
}

TEST_F(FileTest, LinksIdentityAndWhereAnOpenFileLies) {
    fs::path real = dir_ / "real";
    std::ofstream(real) << "x";
    fs::create_symlink(real, dir_ / "link");
    fs::create_hard_link(real, dir_ / "hard");

    // With no_follow a link as the last path component makes the open fail; the plain open below
    // follows it.
    EXPECT_FALSE(File::open_read(dir_ / "link", {.no_follow = true}));
    auto through_link = File::open_read(dir_ / "link");
    ASSERT_TRUE(through_link);
    // The expected path is made canonical because the temporary folder may itself lie behind a
    // link.
    EXPECT_EQ(through_link->final_path().value(), fs::canonical(real));
    // Moved after opening: the open file knows its new place.
    fs::rename(real, dir_ / "moved");
    EXPECT_EQ(through_link->final_path().value(), fs::canonical(dir_ / "moved"));

    // A hard link and the renamed file are two names of one file, so their identities match, also
    // when asked through the handle opened before the move.
    EXPECT_EQ(file_identity(dir_ / "hard").value(), file_identity(dir_ / "moved").value());
    EXPECT_EQ(through_link->identity().value(), file_identity(dir_ / "moved").value());
    EXPECT_NE(file_identity(dir_).value(), file_identity(dir_ / "moved").value());
    EXPECT_EQ(platform::file_size(dir_ / "hard").value(), 1u);

    // A folder is not a file to remove; a link is removed, not its target.
    EXPECT_FALSE(remove_file(dir_));
    fs::create_symlink(dir_ / "moved", dir_ / "link2");
    EXPECT_TRUE(remove_file(dir_ / "link2"));
    EXPECT_TRUE(fs::exists(dir_ / "moved"));
    // The first removal took the link itself, so the second finds nothing there, while the target
    // checked above still exists.
    EXPECT_EQ(remove_file(dir_ / "link2").error(), "No such file or directory");
}

}  // namespace
}  // namespace yat::platform
