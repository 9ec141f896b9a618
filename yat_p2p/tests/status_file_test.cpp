/*
 * Follows the status document through printing, parsing, reading from disk, writing to disk and
 * merging with the running state. StatusDocument is the data that goes into status.json, and
 * StatusBook wraps one together with the running totals and the per-file bytes of the session. The
 * writer fills status.json.tmp first and then puts it in place of the old file, so several tests
 * put obstacles at one of those two names or kill the writer midway. Expected failures are
 * compared by their text, which has a short message and a longer form that adds the cause.
 */
#include "yat_p2p/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <random>

#include "planted_files.h"
#include "temp_dir.h"

namespace yat::p2p {
namespace {

FileStatus entry(std::string hash, std::uint8_t downed = 0) {
    FileStatus e;
    e.file.name = "n-" + hash;
    e.file.hash = hash;
    e.file.torrent = "http://t/" + hash + ".torrent";
    e.downed = downed;
    return e;
}

TEST(StatusFile, PrettyForm) {
    StatusDocument d;
    // Unset optional totals are left out of the text altogether, and an empty list stays on one
    // line.
    EXPECT_EQ(status_text(d), "{\n  \"version\": 1,\n  \"updated_at\": 0,\n  \"file_list\": []\n}");
    d.updated_at = 17;
    d.uploaded = 5;
    d.downed = 6;
    // The quote in the hash also lands in the name and the torrent URL, so one value checks
    // escaping in three fields.
    FileStatus e = entry("h\"1");
    // Characters outside ASCII are printed as they are, while the line break must come out as a
    // backslash and an n.
    e.file.remark = "中\n";
    e.file.order = -2;
    // The second entry leaves this unset, so the expected text has uploaded_bytes in the first
    // entry and no such key in the second.
    e.uploaded_bytes = 9;
    d.file_list = {e, entry("h2", 1)};
    EXPECT_EQ(status_text(d),
              "{\n"
              "  \"version\": 1,\n"
              "  \"updated_at\": 17,\n"
              "  \"file_list\": [\n"
              "    {\n"
              "      \"name\": \"n-h\\\"1\",\n"
              "      \"hash\": \"h\\\"1\",\n"
              "      \"torrent\": \"http://t/h\\\"1.torrent\",\n"
              "      \"dir\": \"\",\n"
              "      \"url\": \"\",\n"
              "      \"file_size\": 0,\n"
              "      \"min_disk\": 0,\n"
              "      \"remark\": \"中\\n\",\n"
              "      \"order\": -2,\n"
              "      \"downed\": 0,\n"
              "      \"file_path\": \"\",\n"
              "      \"uploaded_bytes\": 9\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"n-h2\",\n"
              "      \"hash\": \"h2\",\n"
              "      \"torrent\": \"http://t/h2.torrent\",\n"
              "      \"dir\": \"\",\n"
              "      \"url\": \"\",\n"
              "      \"file_size\": 0,\n"
              "      \"min_disk\": 0,\n"
              "      \"remark\": \"\",\n"
              "      \"order\": 0,\n"
              "      \"downed\": 1,\n"
              "      \"file_path\": \"\"\n"
              "    }\n"
              "  ],\n"
              "  \"uploaded\": 5,\n"
              "  \"downed\": 6\n"
              "}");
    // What was printed must parse back to an equal document, with the escapes undone and the
    // negative order kept.
    auto back = parse_status_text(status_text(d));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, d);
}

TEST(StatusFile, ReadingRules) {
    test::TempDir dir;
    // A missing file is not a failure: the reader hands back a default document, as on a first
    // run.
    auto missing = read_status_file(dir / "status.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, StatusDocument{});

    // The closing brace is left off on purpose, so that each use can add more fields before it
    // closes the object.
    const std::string e = R"({"name":"a","hash":"h","torrent":"t","downed":1,"file_path":"a")";
    // Covers what the reader tolerates: surrounding blanks, an unknown key, null for an optional
    // number, and no version, which then reads as 1.
    auto ok = parse_status_text(" {\"uploaded\": null, \"zz\": [1], \"file_list\": [" + e + ", \"downloaded_bytes\": null}]} \n");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->version, 1u);
    EXPECT_FALSE(ok->uploaded);

    // Each refusal and the fragment of the reader's text that names it.
    const std::pair<std::string, std::string> bad[] = {
        {" \n ", "EOF while parsing a value"},
        {"{},", "trailing characters"},
        {"{\"file_list\": [" + e + "}],}", "trailing comma"},
        {R"({"file_list": [{"name":"a","hash":"h","torrent":"t","downed":256,"file_path":""}]})", "integer `256`, expected downed"},
        {R"({"file_list": [{"name":"a","hash":"h","torrent":"t","downed":-1,"file_path":""}]})", "negative value for `downed`"},
        {R"({"file_list": [{"name":"a","hash":"h","torrent":"t","downed":0}]})", "missing field `file_path`"},
        {R"({"version": 1, "version": 1})", "duplicate field `version`"},
        {R"({"version": null})", "invalid type: null, expected version"},
    };
    // The short message is the same for every kind of bad content; the particular cause shows up
    // in full_text(). The rows include a downed of 256, one more than a uint8_t can hold, and a
    // null version, which is refused although a null uploaded is accepted.
    for (const auto& [text, fragment] : bad) {
        test::write_text(dir / "status.json", text);
        auto got = read_status_file(dir / "status.json");
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.failure().message, "status.json 格式无效") << text;
        EXPECT_NE(got.failure().full_text().find(fragment), std::string::npos) << text << " -> " << got.failure().full_text();
    }
    using yat::testkit::Planted;
    const auto path = dir / "status.json";
    for (Planted kind : yat::testkit::kEveryPlanted) {
        const char* reason = yat::testkit::planted_reason(kind);
        yat::testkit::plant(kind, path, "{}");
        // Two results are nested here: the outer one is empty if the read hung, and the inner one
        // is the reader's own answer, which must be a refusal giving the reason for that kind.
        auto got = yat::testkit::without_blocking(path, [&] { return read_status_file(path); });
        ASSERT_TRUE(got) << planted_name(kind) << " blocked the reader";
        ASSERT_FALSE(*got) << planted_name(kind);
        EXPECT_EQ(got->failure().full_text(), std::string("无法读取 status.json: ") + reason) << planted_name(kind);
    }
}

TEST(StatusBook, RestoresTotalsAndRebuildsEntries) {
    StatusBook book;
    FileStatus a = entry("a", 1);
    a.uploaded_bytes = 5;
    a.file_path = "n-a";
    FileStatus b = entry("b");
    b.uploaded_bytes = 7;
    b.downloaded_bytes = std::numeric_limits<std::uint64_t>::max();
    // The document has no stored totals yet, so restore() adds up the entries: 5 + 7 = 12
    // uploaded. An entry without a byte count adds nothing, which leaves the downloaded sum at the
    // maximum.
    book.document.file_list = {a, b};
    book.restore();
    EXPECT_EQ(book.base_total_uploaded, 12u);
    EXPECT_EQ(book.base_total_downloaded, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(book.written_total_uploaded, 12u);

    // A stored total wins over the sum of the entries, so the base becomes 3 and not 12.
    book.document.uploaded = 3;
    book.restore();
    EXPECT_EQ(book.base_total_uploaded, 3u);

    // Session bytes are added to what the entry had stored: 7 + 1 = 8. The download count is
    // already at the maximum and must stay there, as a wrapped sum would show 0.
    book.session_file_bytes["b"] = {1, 1};
    TaskView row;
    row.key = "b";
    book.apply_transfer_totals(row);
    EXPECT_EQ(row.uploaded, 8u);
    EXPECT_EQ(row.downloaded, std::numeric_limits<std::uint64_t>::max());

    FileConfig changed = a.file;
    changed.remark = "new";
    // The rebuilt list follows the order of the new configuration. The new file c starts with
    // downed 0, a keeps its downed and file_path but takes the changed remark, and b is dropped
    // because it is no longer listed.
    book.rebuild_entries({entry("c").file, changed});
    ASSERT_EQ(book.document.file_list.size(), 2u);
    EXPECT_EQ(book.document.file_list[0].downed, 0);
    EXPECT_EQ(book.document.file_list[1].downed, 1);
    EXPECT_EQ(book.document.file_list[1].file_path, "n-a");
    EXPECT_EQ(book.document.file_list[1].file.remark, "new");
}

TEST(StatusBook, WritesByFlagsAndForce) {
    test::TempDir dir;
    const auto path = dir / "status.json";
    StatusBook book;
    FileStatus kept = entry("kept");
    kept.uploaded_bytes = 4;
    book.document.file_list = {entry("seed"), kept};
    SharedGuarded<RunState> state;
    TaskView row;
    // The key equals the hash of the first entry, which ties this row to it. The entry "kept" gets
    // no row, so its stored 4 bytes must survive the write.
    row.key = "seed";
    row.state = SeedState::Seeding;
    row.uploaded = 11;
    (*state.write())->tasks = {row};
    AppConfig config = default_app_config();
    config.write_file_transfer_bytes = true;

    ASSERT_TRUE(write_status_if_needed(book, config, state, path, false, 100));
    EXPECT_FALSE(std::filesystem::exists(path));  // totals unchanged, not forced
    // The forced write copies the row into its entry: seeding turns downed into 1 and fills
    // file_path. The document's uploaded stays 0 although the row has 11, because the total comes
    // from the run state and not from adding up rows.
    ASSERT_TRUE(write_status_if_needed(book, config, state, path, true, 100));
    auto doc = read_status_file(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->updated_at, 100);
    EXPECT_EQ(doc->uploaded, 0u);
    EXPECT_EQ(doc->file_list[0].downed, 1);
    EXPECT_EQ(doc->file_list[0].file_path, "n-seed");
    EXPECT_EQ(doc->file_list[0].uploaded_bytes, 11u);
    EXPECT_EQ(doc->file_list[1].uploaded_bytes, 4u);  // no row: kept

    // With the flags off the optional numbers vanish from the file, even the 4 bytes that were
    // stored before.
    config.write_file_transfer_bytes = false;
    config.write_total_uploaded = false;
    config.write_total_downloaded = false;
    (*state.write())->total_uploaded = 1;
    // No force is needed this time: the total moved from 0 to 1, which is enough to trigger a
    // write even though the total itself is not stored.
    ASSERT_TRUE(write_status_if_needed(book, config, state, path, false, 101));
    doc = read_status_file(path);
    EXPECT_FALSE(doc->uploaded);
    EXPECT_FALSE(doc->downed);
    EXPECT_FALSE(doc->file_list[1].uploaded_bytes);
    EXPECT_EQ(book.written_total_uploaded, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "status.json.tmp"));

    // A poisoned state lock must come back as an error, even when the write is forced.
    state.poison();
    EXPECT_EQ(write_status_if_needed(book, config, state, path, true, 102).error(), "运行状态锁已损坏");
}

TEST(StatusFile, WriteFailuresNameTheirStep) {
    test::TempDir dir;
    // A directory sitting at the temporary name makes the first file operation fail.
    std::filesystem::create_directories(dir / "status.json.tmp");
    EXPECT_EQ(write_status_file({}, dir / "status.json").failure().message, "无法创建 status.json 临时文件");
    test::TempDir other;
    // Here the temporary file can be made, but a file cannot replace a directory, so the last step
    // fails.
    std::filesystem::create_directories(other / "status.json" / "inner");
    EXPECT_EQ(write_status_file({}, other / "status.json").failure().message, "无法提交新的 status.json");
    // The parent of the target is a regular file, so the folder cannot be created.
    test::write_text(other / "file", "x");
    EXPECT_EQ(write_status_file({}, other / "file" / "status.json").failure().message, "无法创建 status.json 所在目录");
}

// A link or a FIFO planted at the temporary name is replaced, not written
// through or waited on.
TEST(StatusFile, APlantedTemporaryIsNotFollowed) {
    test::TempDir dir;
    test::write_text(dir / "outside", "keep");
    std::filesystem::create_symlink(dir / "outside", dir / "status.json.tmp");
    ASSERT_TRUE(write_status_file({}, dir / "status.json"));
    EXPECT_EQ(test::read_text(dir / "outside"), "keep");
    EXPECT_TRUE(read_status_file(dir / "status.json"));
    // mkfifo fails if the name exists, so success here also shows that the first write left no
    // temporary behind.
    ASSERT_EQ(::mkfifo((dir / "status.json.tmp").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, and there is none, so a writer that opened it
    // would hang the test.
    ASSERT_TRUE(write_status_file({}, dir / "status.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "status.json.tmp"));
}

// A writer killed at random moments leaves the old or the new file, whole.
TEST(StatusFile, SurvivesKillsWhileWriting) {
    test::TempDir dir;
    const auto path = dir / "status.json";
    std::vector<StatusDocument> states;
    // The four documents hold 50, 100, 150 and 200 entries and differ in updated_at, so a mixture
    // of two of them equals none of them.
    for (int i = 0; i < 4; ++i) {
        StatusDocument d;
        d.updated_at = i;
        for (int k = 0; k < 50 * (i + 1); ++k) d.file_list.push_back(entry(std::to_string(i) + "-" + std::to_string(k)));
        states.push_back(d);
    }
    // The file has to exist before the first kill. A missing file reads as an empty document,
    // which is not among the states.
    ASSERT_TRUE(write_status_file(states[0], path));
    // The fixed seed repeats the same series of delays, though not the same points of
    // interruption.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run the parent's remaining test code
            // or remove the shared temporary folder.
            for (std::size_t i = 0;; ++i) write_status_file(states[i % states.size()], path);
        }
        ::usleep(200 + random() % 3000);
        ::kill(child, SIGKILL);
        // Waiting for the child's end ensures that nothing is still writing when the file is read.
        // The delay before the kill was between 200 and 3199 microseconds.
        int status = 0;
        ::waitpid(child, &status, 0);
        auto read = read_status_file(path);
        ASSERT_TRUE(read) << "round " << round << ": " << read.failure().full_text();
        EXPECT_NE(std::find(states.begin(), states.end(), *read), states.end()) << "round " << round;
    }
}

}  // namespace
}  // namespace yat::p2p
