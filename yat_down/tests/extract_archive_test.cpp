/*
 * Checks archive extraction end to end: tests build ZIP, tar and gzip bytes in memory, save them
 * in a temporary folder, unpack them with extract_archive and compare the files on disk and the
 * error texts. Path splitting and kind detection are tested on their own, without the fixture. The
 * fixture puts the unpack folder two levels deep beside a folder named outside, so an entry or
 * link that leads out lands where a test can look. Tests that need an unusual ZIP directory cut a
 * finished archive into parts, edit the raw bytes and join them again.
 */
#include "yat_down/extract_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive_builder.h"
#include "yat_down/entry_path.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using namespace yat::down::testing;

namespace yat::down {
namespace {

// A file that is missing or can't be opened reads as an empty string, so a comparison with
// non-empty text also proves that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}


// A ZIP split into its parts, so tests can reorder and rewrite the central
// directory the way odd writers do.
struct ZipParts {
    // Stays byte for byte as built, so the local header offsets held in the records remain right
    // however the records are ordered.
    std::string body;  // local headers and data
    std::vector<std::string> records;
    std::string end;

    // Reads a little-endian number by starting at its last byte: 50 4b 05 06 becomes 0x06054b50.
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
    // bits. The result holds at most four bytes.
    static std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
        return v;
    }
    // Overwrites bytes in place, lowest first, and does not grow the string, so at + bytes must
    // lie within it. Higher bits of v that don't fit are dropped.
    static void put(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    static std::string bytes(std::uint64_t v, int n) {
        std::string s(n, '\0');
        put(s, 0, v, n);
        return s;
    }

    // Takes the directory's size and offset from the end record and cuts the directory into
    // records. The offset is used as a position in the string, so the archive must begin at byte 0
    // with nothing in front, and its figures must not be zip64 placeholders.
    explicit ZipParts(const std::string& zip) {
        // Searches from the back because the end record closes the archive; entry data could
        // contain the same four bytes earlier.
        std::size_t e = zip.rfind(std::string("PK\x05\x06", 4));
        std::size_t size = le(zip, e + 12, 4), offset = le(zip, e + 16, 4);
        body = zip.substr(0, offset);
        end = zip.substr(e);
        for (std::size_t at = offset; at < offset + size;) {
            // A central record is 46 fixed bytes followed by name, extra field and comment, whose
            // lengths stand at 28, 30 and 32. A record for a.txt without the last two takes 46 + 5
            // = 51 bytes.
            std::size_t length = 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
            records.push_back(zip.substr(at, length));
            at += length;
        }
    }

    // Recomputes the entry counts, directory size and directory offset in a copy of the end
    // record, so tests may reorder or resize records freely. The other fields of the end record
    // pass through, which lets a test change the disk number at offset 4 and still find it in the
    // result.
    std::string join() const {
        std::string directory;
        for (auto& r : records) directory += r;
        std::string e = end;
        put(e, 8, records.size(), 2);
        put(e, 10, records.size(), 2);
        put(e, 12, directory.size(), 4);
        put(e, 16, body.size(), 4);
        return body + directory + e;
    }

    // Moves every size and offset of the first record into a zip64 extra
    // field and the directory's figures into a zip64 end record.
    std::string join_zip64() {
        // Works on the stored record itself, not on a copy, so call this once per object: a second
        // call would read the 0xFFFFFFFF placeholders as the real figures. There must be at least
        // one record.
        std::string& r = records[0];
        std::uint32_t csize = le(r, 20, 4), usize = le(r, 24, 4), offset = le(r, 42, 4);
        std::size_t name = le(r, 28, 2), extra = le(r, 30, 2);
        // A field of all ones tells the reader to take the value from the zip64 extra field
        // instead. The real values were read above, before they are overwritten here.
        put(r, 20, 0xFFFFFFFF, 4);
        put(r, 24, 0xFFFFFFFF, 4);
        put(r, 42, 0xFFFFFFFF, 4);
        // The new field goes behind the name and any existing extra data but before the comment.
        // It has id 1, a payload length of 24 and three 8-byte values in the fixed order
        // uncompressed size, compressed size, offset: 4 + 24 = 28 bytes, the amount added to the
        // extra length below.
        r.insert(46 + name + extra, bytes(1, 2) + bytes(24, 2) + bytes(usize, 8) + bytes(csize, 8) + bytes(offset, 8));
        put(r, 30, extra + 28, 2);
        std::string directory;
        for (auto& rec : records) directory += rec;
        // Computed after the insertion, so the directory size already includes the 28 added bytes.
        // The zip64 end record starts right behind the directory.
        std::uint64_t end64_at = body.size() + directory.size();
        // The length field leaves out the signature and itself: the record has 56 bytes, and 56 -
        // 12 = 44.
        std::string end64 = bytes(0x06064b50, 4) + bytes(44, 8) + bytes(45, 2) + bytes(45, 2) + bytes(0, 4) +
                            bytes(0, 4) + bytes(records.size(), 8) + bytes(records.size(), 8) +
                            bytes(directory.size(), 8) + bytes(body.size(), 8);
        // The locator stands directly before the classic end record and gives the position of the
        // zip64 one, so a reader that works from the back of the file can find it.
        std::string locator = bytes(0x07064b50, 4) + bytes(0, 4) + bytes(end64_at, 8) + bytes(1, 4);
        std::string e = end;
        put(e, 8, 0xFFFF, 2);
        put(e, 10, 0xFFFF, 2);
        put(e, 12, 0xFFFFFFFF, 4);
        put(e, 16, 0xFFFFFFFF, 4);
        return body + directory + end64 + locator + e;
    }
};

// Both slash kinds separate names, and drive letters, UNC server and share, and device prefixes
// vanish. A ".." is dropped and reported through climbs, but it does not cancel the name before
// it: a\..\b gives a and b, not b alone.
TEST(EntryPath, DropsPrefixesRootsAndDots) {
    struct Case {
        std::string name;
        std::vector<std::string> names;
        bool climbs;
    } cases[] = {
        {"dir/a.txt", {"dir", "a.txt"}, false},
        {"../../evil.txt", {"evil.txt"}, true},
        {"C:/x/y.txt", {"x", "y.txt"}, false},
        {"c:rel.txt", {"rel.txt"}, false},
        {"/abs/./f", {"abs", "f"}, false},
        {"\\\\server\\share\\u.txt", {"u.txt"}, false},
        {"\\\\?\\C:\\v.txt", {"v.txt"}, false},
        {"//?/UNC/srv/share/w.txt", {"w.txt"}, false},
        {"\\\\?\\unc\\srv\\share\\w.txt", {"w.txt"}, false},
        {"\\\\.\\dev\\x", {"x"}, false},
        {"///x", {"x"}, false},
        {"a\\..\\b", {"a", "b"}, true},
        {"dir/", {"dir"}, false},
        {"..", {}, true},
        {"", {}, false},
    };
    for (auto& c : cases) {
        EntryPath p = split_entry_path(c.name);
        EXPECT_EQ(p.names, c.names) << c.name;
        EXPECT_EQ(p.climbs, c.climbs) << c.name;
    }
    // With the second argument set to true, ".." stays in the list of names.
    EXPECT_EQ(split_entry_path("../x", true).names, (std::vector<std::string>{"..", "x"}));
}

// The refused names cover a bare .gz without .tar, a cut-off suffix, a name without a dot, and a
// .zip name holding the byte 0xff, which is not valid UTF-8.
TEST(ArchiveKind, ByNameSuffixIgnoringAsciiCase) {
    EXPECT_EQ(archive_kind("/d/Pack.ZIP"), ArchiveKind::Zip);
    EXPECT_EQ(archive_kind("/d/p.tar"), ArchiveKind::Tar);
    EXPECT_EQ(archive_kind("/d/p.TAR.GZ"), ArchiveKind::TarGz);
    EXPECT_EQ(archive_kind("/d/p.tgz"), ArchiveKind::TarGz);
    for (const char* name : {"/d/pack.gz", "/d/pack.rar", "/d/.zi", "/d/zip", "/d/bad\xff.zip"}) {
        EXPECT_EQ(archive_kind(name), std::nullopt) << name;
    }
}

// Gives each test a fresh temporary folder with two places in it: outside, which extraction must
// not touch, and unpack/deep, the target.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base_ / "outside");
        // The target is not created here, because extraction has to do that. Two levels matter:
        // from unpack/deep, ../evil.txt would land in unpack and ../../evil.txt in the base
        // folder, and tests look in both.
        out_ = base_ / "unpack" / "deep";
    }

    // Archives are stored in the base folder, beside the target and not in it, so clearing the
    // target leaves them alone.
    fs::path save(const std::string& name, const std::string& bytes) {
        write_file(base_ / name, bytes);
        return base_ / name;
    }
    // Everything that exists under base_ but outside the unpack folder.
    bool outside_untouched() const {
        // Notices added files by name only. A change to the content of keep.txt has to be checked
        // separately, as the callers do.
        for (auto& e : fs::recursive_directory_iterator(base_ / "outside")) {
            if (e.path().filename() != "keep.txt") return false;
        }
        return true;
    }

    yat::testkit::TempFolder temp_{"extract"};
    // Initialised from temp_, so it must stay declared after it.
    fs::path base_ = temp_.path();
    fs::path out_;
};

// For ZIP, a climbing entry is not skipped: its ".." parts are dropped and the rest is written
// inside the target, so ../../evil.txt becomes evil.txt. A symlink entry turns into a plain file
// that holds the link's target as text.
TEST_F(ExtractTest, ZipEntriesStayInsideAndLinksBecomeFiles) {
    auto zip = save("Pack.ZIP", build_archive(Format::Zip, {
        {"dir/", "", Entry::Folder},
        {"dir/a.txt", "alpha"},
        {"../../evil.txt", "evil"},
        {"C:/x/y.txt", "drive"},
        {"/abs.txt", "root"},
        {"link", "/etc/hostname", Entry::Symlink},
        {"empty/", "", Entry::Folder},
        {"\xe4\xb8\xad.txt", "utf8"},
    }));
    ASSERT_TRUE(extract_archive(zip, out_).ok());
    EXPECT_EQ(read_file(out_ / "dir/a.txt"), "alpha");
    EXPECT_EQ(read_file(out_ / "evil.txt"), "evil");
    EXPECT_EQ(read_file(out_ / "x/y.txt"), "drive");
    EXPECT_EQ(read_file(out_ / "abs.txt"), "root");
    EXPECT_FALSE(fs::is_symlink(out_ / "link"));
    EXPECT_EQ(read_file(out_ / "link"), "/etc/hostname");
    EXPECT_TRUE(fs::is_directory(out_ / "empty"));
    EXPECT_EQ(read_file(out_ / "\xe4\xb8\xad.txt"), "utf8");
    EXPECT_FALSE(fs::exists(base_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(base_ / "unpack" / "evil.txt"));
}

// A link at the entry's own place is replaced by a new file. A link used as a parent folder, as in
// escape/x.txt, makes the extraction fail, for ZIP and tar alike. In both cases the link's target
// keeps its content.
TEST_F(ExtractTest, ExistingLinksAreReplacedOrRefusedNeverWrittenThrough) {
    write_file(base_ / "outside/keep.txt", "keep");
    fs::create_directories(out_);
    fs::create_symlink(base_ / "outside/keep.txt", out_ / "note.txt");
    fs::create_symlink(base_ / "outside", out_ / "escape");

    auto zip = save("a.zip", build_archive(Format::Zip, {{"note.txt", "new"}}));
    ASSERT_TRUE(extract_archive(zip, out_).ok());
    EXPECT_FALSE(fs::is_symlink(out_ / "note.txt"));
    EXPECT_EQ(read_file(out_ / "note.txt"), "new");

    auto through_zip = save("b.zip", build_archive(Format::Zip, {{"escape/x.txt", "x"}}));
    auto zip_result = extract_archive(through_zip, out_);
    EXPECT_FALSE(zip_result.ok());
    auto through_tar = save("b.tar", build_archive(Format::Tar, {{"escape/x.txt", "x"}}));
    EXPECT_FALSE(extract_archive(through_tar, out_).ok());

    EXPECT_EQ(read_file(base_ / "outside/keep.txt"), "keep");
    EXPECT_TRUE(outside_untouched());
}

// Unlike ZIP, tar leaves out an entry whose path contains a climbing "..", and the extraction
// still succeeds. Hard links and symlinks become real links, and the modification time is
// restored.
TEST_F(ExtractTest, TarSkipsClimbingEntriesAndKeepsLinksAndTimes) {
    auto tar = save("p.tar", build_archive(Format::Tar, {
        {"./top.txt", "top", Entry::File, 1'500'000'000},
        {"../evil.txt", "evil"},
        {"d/../../evil2.txt", "evil"},
        {"/abs.txt", "root"},
        {"d/", "", Entry::Folder},
        {"d/inner.txt", "inner"},
        {"d/same.txt", "d/inner.txt", Entry::Hardlink},
        {"d/up", "../..", Entry::Symlink},
        {"d/rel", "inner.txt", Entry::Symlink},
    }));
    // The second extraction in the message runs only if the assertion fails, to obtain the error
    // text.
    ASSERT_TRUE(extract_archive(tar, out_).ok()) << extract_archive(tar, out_).error();
    EXPECT_EQ(read_file(out_ / "top.txt"), "top");
    // The entry's time is in Unix seconds, while file times use a clock of their own, so the
    // expected value is converted before comparing.
    EXPECT_EQ(fs::last_write_time(out_ / "top.txt").time_since_epoch(),
              (fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1'500'000'000)))
                  .time_since_epoch());
    EXPECT_EQ(read_file(out_ / "abs.txt"), "root");
    EXPECT_FALSE(fs::exists(out_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(base_ / "unpack" / "evil.txt"));
    EXPECT_FALSE(fs::exists(out_ / "evil2.txt"));
    EXPECT_TRUE(fs::equivalent(out_ / "d/same.txt", out_ / "d/inner.txt"));
    // Seen from deep/d, this link leads to the folder above the target. Creating such a link is
    // allowed and its text is kept as given; the next test covers writing through one.
    EXPECT_EQ(fs::read_symlink(out_ / "d/up"), "../..");
    EXPECT_EQ(read_file(out_ / "d/rel"), "inner");
}

// Each archive first plants a link, or uses a hard link directly, and then tries to reach through
// it. ../../outside leads from unpack/deep to the outside folder, so a followed link would hit
// keep.txt or add new.txt. The cycles check that resolving a link that leads back to itself ends
// with an error.
TEST_F(ExtractTest, TarLinksLeadingOutsideOrInCirclesFail) {
    write_file(base_ / "outside/keep.txt", "keep");
    struct Case {
        const char* label;
        std::vector<Entry> entries;
    } cases[] = {
        {"folder link out", {{"up", "../../outside", Entry::Symlink}, {"up/new.txt", "x"}}},
        {"absolute folder link", {{"abs", (base_ / "outside").string(), Entry::Symlink}, {"abs/keep.txt", "x"}}},
        {"hard link out", {{"h.txt", "../../outside/keep.txt", Entry::Hardlink}}},
        {"hard link through symlink", {{"s", "../../outside", Entry::Symlink}, {"h.txt", "s/keep.txt", Entry::Hardlink}}},
        {"link cycle", {{"loop", "loop", Entry::Symlink}, {"loop/x.txt", "x"}}},
        {"two-link cycle", {{"a", "b", Entry::Symlink}, {"b", "a", Entry::Symlink}, {"a/x.txt", "x"}}},
    };
    for (auto& c : cases) {
        // Links left by the previous case would change the result of this one. remove_all deletes
        // the links themselves and does not follow them.
        fs::remove_all(base_ / "unpack");
        auto tar = save("case.tar", build_archive(Format::Tar, c.entries));
        auto result = extract_archive(tar, out_);
        EXPECT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(read_file(base_ / "outside/keep.txt"), "keep") << c.label;
        EXPECT_TRUE(outside_untouched()) << c.label;
    }
}

TEST_F(ExtractTest, GzipReadsOnlyTheFirstMemberAndChecksItsTrailer) {
    // Without an end marker the tar data simply stops where the first gzip member ends. A reader
    // that went on into the second member would find b.txt there and unpack it.
    std::string first = gzip(build_archive(Format::Tar, {{"a.txt", "first"}}, /*end_marker=*/false));
    std::string second = gzip(build_archive(Format::Tar, {{"b.txt", "second"}}));
    auto tgz = save("p.tgz", first + second);
    ASSERT_TRUE(extract_archive(tgz, out_).ok()) << extract_archive(tgz, out_).error();
    EXPECT_EQ(read_file(out_ / "a.txt"), "first");
    EXPECT_FALSE(fs::exists(out_ / "b.txt"));

    std::string whole = gzip(build_archive(Format::Tar, {{"c.txt", "third"}}));
    auto good = save("good.tar.gz", whole);
    ASSERT_TRUE(extract_archive(good, out_).ok());
    EXPECT_EQ(read_file(out_ / "c.txt"), "third");

    std::string bad_crc = whole;
    // The last eight bytes are the trailer: four of CRC-32, then four of length. Six from the end
    // lies in the CRC, two from the end in the length, so each check is broken alone.
    bad_crc[bad_crc.size() - 6] ^= 0x5a;
    EXPECT_FALSE(extract_archive(save("crc.tar.gz", bad_crc), out_).ok());
    std::string bad_length = whole;
    bad_length[bad_length.size() - 2] ^= 0x01;
    EXPECT_FALSE(extract_archive(save("length.tar.gz", bad_length), out_).ok());
    EXPECT_FALSE(extract_archive(save("cut.tar.gz", whole.substr(0, whole.size() / 2)), out_).ok());
    // The name decides the format, so a plain tar called .tar.gz is treated as gzip and fails.
    EXPECT_FALSE(extract_archive(save("plain.tar.gz", build_archive(Format::Tar, {{"d.txt", "x"}})), out_).ok());
}

// A comment in the gzip header moves the trailer across the 256 KiB reads
// of the file at each of its bytes; the trailer is checked all the same.
TEST_F(ExtractTest, GzipTrailerSplitAcrossReadsIsChecked) {
    const std::string whole = gzip(build_archive(Format::Tar, {{"t.txt", "trailer"}}));
    // The file is 256 KiB + split bytes long, so the last split bytes fall into the second read.
    // With split 3, five trailer bytes end the first read and three start the next.
    for (std::size_t split = 1; split < 8; ++split) {
        std::string commented = whole.substr(0, 10);
        commented[3] |= 0x10;  // FCOMMENT
        // The comment goes behind the 10-byte header and ends with a zero byte. Its length makes
        // the sum come out: 10 + (256 KiB + split - size - 1) + 1 + (size - 10) = 256 KiB + split.
        // This needs a header without other optional fields and an archive shorter than 256 KiB.
        commented += std::string((256 << 10) + split - whole.size() - 1, 'c') + '\0' + whole.substr(10);
        ASSERT_EQ(commented.size(), (256u << 10) + split);
        // Otherwise t.txt from the previous round could satisfy the check below.
        fs::remove_all(out_);
        auto good = extract_archive(save("split.tgz", commented), out_);
        ASSERT_TRUE(good.ok()) << split << ": " << good.error();
        EXPECT_EQ(read_file(out_ / "t.txt"), "trailer") << split;
        for (std::size_t back : {2, 6}) {  // in the length, in the check value
            std::string bad = commented;
            bad[bad.size() - back] ^= 0x01;
            EXPECT_FALSE(extract_archive(save("split-bad.tgz", bad), out_).ok()) << split << " " << back;
        }
    }
}

// Inflating runs ahead of the writing: an archive of many blocks arrives
// whole, and an extraction that stops midway, for the archive's fault or an
// entry's, ends at once with the reason.
TEST_F(ExtractTest, GzipOfManyBlocksArrivesWholeAndAStopMidwayEndsIt) {
    // Pseudo-random bytes hardly compress, so the gzip data stays about 3 MiB long and spans many
    // reads. The fixed seed makes every run equal; it must not be zero, since the shifts and XORs
    // would then yield zeros forever.
    std::string noise(3 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::string whole = gzip(build_archive(Format::Tar, {{"noise.bin", noise}, {"end.txt", "end"}}));
    ASSERT_TRUE(extract_archive(save("big.tgz", whole), out_).ok());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of noise.
    EXPECT_TRUE(read_file(out_ / "noise.bin") == noise);
    EXPECT_EQ(read_file(out_ / "end.txt"), "end");

    // Nine tenths of the data ends within noise.bin, so the input runs out while that entry is
    // being written.
    auto cut = extract_archive(save("cut.tgz", whole.substr(0, whole.size() * 9 / 10)), out_);
    ASSERT_FALSE(cut.ok());
    EXPECT_NE(cut.error().find("gzip data ends early"), std::string::npos) << cut.error();

    write_file(base_ / "outside/keep.txt", "keep");
    // The refused hard link stands between two large entries: extraction has to stop there with
    // much input still to come, and after.bin must not appear.
    auto refused = extract_archive(
        save("refused.tgz", gzip(build_archive(Format::Tar, {{"noise.bin", noise},
                                                             {"h.txt", "../../outside/keep.txt", Entry::Hardlink},
                                                             {"after.bin", noise}}))),
        out_);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(read_file(base_ / "outside/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(out_ / "after.bin"));
}

// The target folder is created even when the format is refused by its name.
TEST_F(ExtractTest, UnsupportedOrDamagedArchivesFailAfterCreatingTheFolder) {
    for (const char* name : {"pack.gz", "pack.rar"}) {
        fs::remove_all(base_ / "unpack");
        auto result = extract_archive(save(name, "data"), out_);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "unzip_dir only supports .zip, .tar, .tar.gz, .tgz");
        EXPECT_TRUE(fs::is_directory(out_)) << name;
    }
    EXPECT_FALSE(extract_archive(save("junk.zip", std::string(5000, 'j')), out_).ok());
    // Stored without compression, the 3000 bytes of data lie as they are behind a short local
    // header, so byte 1500 is content. Flipping one bit there damages nothing but the checksum
    // match.
    std::string zip = build_archive(Format::Zip, {{"a.txt", std::string(3000, 'a')}}, true, /*zip_store=*/true);
    zip[1500] ^= 0x01;  // inside the stored data: the CRC check fails
    EXPECT_FALSE(extract_archive(save("crc.zip", zip), out_).ok());

    // The explicit length 3 keeps the zero byte within the folder name; a plain literal would end
    // at u.
    auto nul = extract_archive(save("ok.zip", build_archive(Format::Zip, {{"a", "a"}})),
                               base_ / std::string("u\0v", 3));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "Invalid argument");
}

// Entries are unpacked in the order of the central directory, not in the order their data lies in
// the file, so for a repeated name the last record decides.
TEST_F(ExtractTest, ZipFollowsTheCentralDirectory) {
    std::string zip = build_archive(Format::Zip, {{"same.txt", "first"}, {"same.txt", "second"}, {"c.txt", "c"}});
    ASSERT_TRUE(extract_archive(save("as-written.zip", zip), out_).ok());
    EXPECT_EQ(read_file(out_ / "same.txt"), "second");

    ZipParts reversed(zip);
    // The order becomes c.txt, second, first, while the data in the body stays where it was.
    std::reverse(reversed.records.begin(), reversed.records.end());
    ASSERT_TRUE(extract_archive(save("reversed.zip", reversed.join()), out_).ok());
    EXPECT_EQ(read_file(out_ / "same.txt"), "first");  // last in directory order wins

    fs::remove_all(out_);
    // With 1000 bytes in front, every offset in the archive is 1000 too small, as in
    // self-extracting files. The reader has to make up for the shift.
    ASSERT_TRUE(extract_archive(save("stub.zip", std::string(1000, 'S') + zip), out_).ok());
    EXPECT_EQ(read_file(out_ / "c.txt"), "c");

    std::string stored = build_archive(Format::Zip, {{"big.bin", std::string(5000, 'b')}}, true, true);
    ZipParts wide(stored);
    auto zip64 = extract_archive(save("wide.zip", wide.join_zip64()), out_);
    ASSERT_TRUE(zip64.ok()) << zip64.error();
    EXPECT_EQ(read_file(out_ / "big.bin"), std::string(5000, 'b'));
}

// Each case alters one field of the central directory or the end record and leaves the local
// headers alone, so the refusal must come from the directory's statement. Offset 8 holds the
// flags, 10 the method, 16 the CRC-32 and 42 the local header's position; 7 points into the middle
// of the first header.
TEST_F(ExtractTest, ZipRefusesEncryptedOtherMethodsAndSplitArchives) {
    std::string zip = build_archive(Format::Zip, {{"a.txt", "alpha"}});
    struct Case {
        const char* label;
        std::function<void(ZipParts&)> change;
        const char* text;
    } cases[] = {
        {"encrypted", [](ZipParts& z) { z.records[0][8] |= 1; }, "encrypted"},
        {"bzip2", [](ZipParts& z) { ZipParts::put(z.records[0], 10, 12, 2); }, "unsupported compression method 12"},
        {"second disk", [](ZipParts& z) { ZipParts::put(z.end, 4, 1, 2); }, "multi-disk"},
        {"bad crc", [](ZipParts& z) { z.records[0][16] ^= 1; }, "CRC-32 mismatch"},
        {"bad offset", [](ZipParts& z) { ZipParts::put(z.records[0], 42, 7, 4); }, "damaged"},
    };
    for (auto& c : cases) {
        // Cut afresh for each case, so the changes do not add up.
        ZipParts parts(zip);
        c.change(parts);
        auto result = extract_archive(save("case.zip", parts.join()), out_);
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_NE(result.error().find(c.text), std::string::npos) << c.label << ": " << result.error();
    }
}

}  // namespace
}  // namespace yat::down

namespace yat::down {
namespace {

// Entries larger than one piece of data come out whole; a central directory
// that states a wrong size is refused whatever the piece sizes (an entry said
// to be empty included).
TEST_F(ExtractTest, ZipEntriesOfManyPiecesAndFalseSizes) {
    std::string content;
    // Varied text, so that a lost or repeated piece shows up in the comparison. It takes roughly
    // 120,000 rounds, and i * 7919 then stays just under a billion, within the range of int.
    for (int i = 0; content.size() < 700 * 1024; ++i) content += std::to_string(i * 7919 % 100003) + ",";
    for (bool store : {true, false}) {
        const std::string zip = build_archive(Format::Zip, {{"big.txt", content}, {"empty.txt", ""}}, true, store);
        fs::remove_all(out_);
        auto whole = extract_archive(save("whole.zip", zip), out_);
        ASSERT_TRUE(whole.ok()) << whole.error();
        EXPECT_EQ(read_file(out_ / "big.txt"), content) << store;
        EXPECT_EQ(fs::file_size(out_ / "empty.txt"), 0u);
        // The false sizes cover none, one byte short, one byte long and a figure in the middle of
        // the data. Offset 24 is the uncompressed size in the central record; the data and its
        // CRC-32 stay right, so the size alone has to cause the error.
        for (std::uint64_t said : {std::uint64_t{0}, std::uint64_t{content.size() - 1}, std::uint64_t{content.size() + 1},
                                   std::uint64_t{300 * 1024}}) {
            ZipParts parts(zip);
            ZipParts::put(parts.records[0], 24, said, 4);
            auto result = extract_archive(save("lying.zip", parts.join()), out_);
            ASSERT_FALSE(result.ok()) << store << " " << said;
            EXPECT_NE(result.error().find("size of big.txt does not match"), std::string::npos) << result.error();
        }
    }
}

}  // namespace
}  // namespace yat::down
