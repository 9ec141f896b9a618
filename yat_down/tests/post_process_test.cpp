/*
 * Drives the work that follows a finished download: find the file, check its SHA-256, unpack it
 * and delete the archive. The fixture builds jobs inside a temp folder and runs them on the test's
 * own thread with a recorder as event sink, so the events are in when the call returns. The tests
 * of the search call locate_download and find_first_archive directly. The last test goes through
 * the spawned thread instead and has to wait for its Finished event.
 */
#include "yat_down/post_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "archive_builder.h"
#include "event_recorder.h"
#include "yat_down/archive_search.h"
#include "yat_down/extract_archive.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;
using namespace yat::down::testing;

namespace yat::down {
namespace {

// SHA-256 of "hello world".
constexpr const char* kHelloDigest = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

// A file that cannot be opened reads as an empty text, so a match with non-empty content also
// proves that the file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PostProcessTest : public ::testing::Test {
protected:

    // Leaves hash, unzip_dir, del_zip and candidates at their defaults; a test sets those it is
    // about.
    PostProcessJob job(const std::string& file_name) {
        PostProcessJob j;
        j.task_id = "t1";
        j.save_dir = save_.string();
        j.target = save_ / file_name;
        return j;
    }

    // Runs on this thread; returns the Finished failure ("" when none) and
    // whether Extracting came first.
    std::pair<std::string, bool> run(PostProcessJob j) {
        EventRecorder recorder;
        post_process_thread(std::move(j), recorder.sink());
        auto events = recorder.events();
        EXPECT_FALSE(events.empty());
        // EXPECT does not leave the function, and back() on an empty list would be undefined.
        if (events.empty()) return {"<no event>", false};
        auto& finished = std::get<event::Finished>(events.back());
        EXPECT_EQ(finished.task_id, "t1");
        // {Extracting, Finished} gives true and {Finished} alone gives false.
        bool extracting = events.size() == 2 && std::holds_alternative<event::Extracting>(events[0]);
        EXPECT_LE(events.size(), 2u);
        // No failure and a failure with an empty text look the same here; the last test compares
        // with nullopt itself.
        return {finished.failure.value_or(""), extracting};
    }

    yat::testkit::TempFolder temp_{"post"};
    // Must stay below temp_: members are initialised in order of declaration, and this one reads
    // temp_.
    fs::path save_ = temp_.path();
};

// The prefix must match exactly, the hex digits in either case. Nothing is trimmed, so a trailing
// blank or newline is a mismatch, as is a prefix with no digits.
TEST_F(PostProcessTest, HashCheck) {
    write_file(save_ / "file.bin", "hello world");
    std::string upper = kHelloDigest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string hash;
        std::string failure;
    } cases[] = {
        {std::string("sha256:") + kHelloDigest, ""},
        {"sha256:" + upper, ""},
        {"sha256:" + std::string(64, '0'), "sha256 mismatch"},
        {std::string("sha256:") + kHelloDigest + " ", "sha256 mismatch"},
        {std::string("sha256:") + kHelloDigest + "\n", "sha256 mismatch"},
        {"sha256:", "sha256 mismatch"},
        {std::string("SHA256:") + kHelloDigest, "hash must use sha256:<hex>"},
        {std::string(" sha256:") + kHelloDigest, "hash must use sha256:<hex>"},
        {std::string("md5:") + kHelloDigest, "hash must use sha256:<hex>"},
        {"", "hash must use sha256:<hex>"},
    };
    for (auto& c : cases) {
        auto j = job("file.bin");
        j.hash = c.hash;
        j.del_zip = true;  // nothing is unpacked, so nothing is deleted
        auto [failure, extracting] = run(j);
        EXPECT_EQ(failure, c.failure) << c.hash;
        EXPECT_FALSE(extracting);
        EXPECT_TRUE(fs::exists(save_ / "file.bin"));
    }
}

TEST_F(PostProcessTest, LocatesTargetFolderOrSaveDirOrFails) {
    // Has to run while the save folder is still empty: once found.tar exists below, the same job
    // finds that instead.
    auto plain = run(job("missing.zip"));
    EXPECT_EQ(plain.first, "downloaded archive not found: " + (save_ / "missing.zip").string());

    write_file(save_ / "other" / "deep" / "found.tar", "x");
    auto from_save_dir = locate_download(job("missing.zip"));
    ASSERT_TRUE(from_save_dir.ok());
    EXPECT_EQ(*from_save_dir, save_ / "other" / "deep" / "found.tar");

    // found.tar is still in the save folder, so this also shows that the target folder is searched
    // first; the extension matches in any case.
    write_file(save_ / "multi" / "readme.txt", "r");
    write_file(save_ / "multi" / "sub" / "Data.TGZ", "x");
    auto in_target = locate_download(job("multi"));
    ASSERT_TRUE(in_target.ok());
    EXPECT_EQ(*in_target, save_ / "multi" / "sub" / "Data.TGZ");

    // A target that is a file is taken as it is, whatever its extension and whatever archives lie
    // beside it.
    write_file(save_ / "single.bin", "s");
    EXPECT_EQ(*locate_download(job("single.bin")), save_ / "single.bin");
}

TEST_F(PostProcessTest, CandidatesKeepOtherArchivesUntouched) {
    write_file(save_ / "unrelated.zip", build_archive(Format::Zip, {{"u.txt", "u"}}));
    write_file(save_ / "movie" / "part1.mkv", "m");
    auto j = job("movie");
    // The candidates are the download's own files. None of them is an archive yet, so the job must
    // fail rather than take unrelated.zip, which del_zip would then remove.
    j.candidates = std::vector<fs::path>{save_ / "movie" / "part1.mkv"};
    j.unzip_dir = (save_ / "out").string();
    j.del_zip = true;
    auto [failure, extracting] = run(j);
    EXPECT_EQ(failure, "downloaded archive not found: " + (save_ / "movie").string());
    EXPECT_FALSE(extracting);
    EXPECT_TRUE(fs::exists(save_ / "unrelated.zip"));

    write_file(save_ / "movie" / "extras.zip", build_archive(Format::Zip, {{"e.txt", "e"}}));
    // Paths compare by component, so movie/./extras.zip does not equal movie/extras.zip; the dot
    // checks that a candidate spelled this way is still accepted.
    j.candidates->push_back(save_ / "movie" / "." / "extras.zip");
    auto second = run(j);
    EXPECT_EQ(second.first, "");
    EXPECT_TRUE(second.second);
    EXPECT_EQ(read_file(save_ / "out" / "e.txt"), "e");
    EXPECT_FALSE(fs::exists(save_ / "movie" / "extras.zip"));
    EXPECT_TRUE(fs::exists(save_ / "unrelated.zip"));
}

TEST_F(PostProcessTest, SearchTestsFilesFirstThenLastListedFolderDepthFirst) {
    fs::create_directories(save_ / "p");
    fs::create_directories(save_ / "q");
    fs::create_directories(save_ / "decoy.zip");  // a folder is entered, never taken
    std::vector<std::string> listed;
    // The order of a directory listing is unspecified, so it is read first and the archives are
    // then placed to suit it.
    for (auto& e : fs::directory_iterator(save_)) {
        if (e.path().filename() != "decoy.zip") listed.push_back(e.path().filename().string());
    }
    // front() and back() below need to be two different folders.
    ASSERT_EQ(listed.size(), 2u);
    // The first listed folder holds an archive at once, the last one only deeper
    // down: depth first from the last listed still finds the deeper one.
    write_file(save_ / listed.front() / "shallow.zip", "x");
    write_file(save_ / listed.back() / "sub" / "deep.tar", "x");
    EXPECT_EQ(find_first_archive(save_), save_ / listed.back() / "sub" / "deep.tar");

    // Files of a folder are tested before any of its subfolders is entered.
    write_file(save_ / "top.tgz", "x");
    EXPECT_EQ(find_first_archive(save_), save_ / "top.tgz");
}

TEST_F(PostProcessTest, SearchEndsOnFolderLinkCycles) {
    fs::create_directories(save_ / "a" / "b");
    // One link leads back to the search root and the other to a folder above itself, so a search
    // that followed both without noting where it had been would not end.
    fs::create_directory_symlink(save_, save_ / "a" / "b" / "back");
    fs::create_directory_symlink(save_ / "a", save_ / "a" / "b" / "again");
    // With no archive to stop at, the search has to go through the whole tree, links included.
    EXPECT_EQ(find_first_archive(save_), std::nullopt);
    write_file(save_ / "a" / "b" / "x.tar.gz", "x");
    EXPECT_EQ(find_first_archive(save_), save_ / "a" / "b" / "x.tar.gz");
    // A start folder that does not exist gives no result instead of an exception.
    EXPECT_EQ(find_first_archive(save_ / "no-such-folder"), std::nullopt);
}

TEST_F(PostProcessTest, UnpacksThenDeletesArchiveOnlyWhenAsked) {
    std::string zip = build_archive(Format::Zip, {{"dir/a.txt", "alpha"}});
    write_file(save_ / "Pack.ZIP", zip);

    // An empty unzip_dir means no unpacking: Extracting is not reported, and del_zip then has no
    // effect.
    auto empty_dir = job("Pack.ZIP");
    empty_dir.unzip_dir = "";
    empty_dir.del_zip = true;
    EXPECT_EQ(run(empty_dir), std::make_pair(std::string(), false));
    EXPECT_TRUE(fs::exists(save_ / "Pack.ZIP"));

    auto keep = job("Pack.ZIP");
    keep.unzip_dir = (save_ / "keep").string();
    keep.del_zip = false;
    EXPECT_EQ(run(keep), std::make_pair(std::string(), true));
    EXPECT_EQ(read_file(save_ / "keep" / "dir" / "a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(save_ / "Pack.ZIP"));

    auto remove = job("Pack.ZIP");
    remove.unzip_dir = (save_ / "gone").string();
    remove.del_zip = true;
    // The hash is checked before unpacking, so a mismatch neither creates the output folder nor
    // deletes the archive; the second run, with the hash removed, still finds it.
    remove.hash = "sha256:" + std::string(64, 'f');
    EXPECT_EQ(run(remove).first, "sha256 mismatch");
    EXPECT_FALSE(fs::exists(save_ / "gone"));
    remove.hash.reset();
    EXPECT_EQ(run(remove), std::make_pair(std::string(), true));
    EXPECT_EQ(read_file(save_ / "gone" / "dir" / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(save_ / "Pack.ZIP"));

    write_file(save_ / "pack.rar", "rar");
    auto unsupported = job("pack.rar");
    unsupported.unzip_dir = (save_ / "rar").string();
    unsupported.del_zip = true;
    // The format is refused only after Extracting was reported, and the failed unpacking leaves
    // the file in place despite del_zip.
    EXPECT_EQ(run(unsupported), std::make_pair(std::string(kUnsupportedArchive), true));
    EXPECT_TRUE(fs::exists(save_ / "pack.rar"));
}

TEST_F(PostProcessTest, NulInPathsFailsAsInvalidArgument) {
    write_file(save_ / "f.zip", build_archive(Format::Zip, {{"a", "a"}}));
    auto j = job("f.zip");
    // The length 2 keeps the NUL and the x. Cut at the NUL, the path would name the valid folder u
    // and the job would pass.
    j.unzip_dir = (save_ / "u").string() + std::string("\0x", 2);
    EXPECT_EQ(run(j).first, "Invalid argument");
    // Five characters, the NUL and four more make 10. Cut at the NUL, this would name the existing
    // f.zip; with no hash or unzip_dir set, the failure can come only from the target.
    auto k = job(std::string("f.zip\0.txt", 10));
    EXPECT_EQ(run(k).first, "Invalid argument");
}

TEST_F(PostProcessTest, SpawnedRunReportsFromItsThread) {
    write_file(save_ / "file.bin", "hello world");
    auto j = job("file.bin");
    j.hash = std::string("sha256:") + kHelloDigest;
    EventRecorder recorder;
    spawn_post_process(j, recorder.sink());
    // The recorder is a local that the other thread reports into, so the test must not leave
    // before the last event, Finished, has come.
    ASSERT_TRUE(recorder.wait_for<event::Finished>());
    EXPECT_EQ(recorder.all<event::Finished>().at(0).failure, std::nullopt);
}

}  // namespace
}  // namespace yat::down
