/*
 * Tests the engine at two levels. events_of_poll is a plain function here, fed with hand-made poll
 * results and a task map, so the mapping and order of events are checked without a session. The
 * other tests run a real LibtorrentSession inside SessionRig, with payloads and .torrent files
 * made in a temporary folder, and look at queue positions, polled events and failures. The last
 * one plants symbolic links in the save folder and expects a refusal whenever a data file would
 * resolve outside files.
 */
#include "yat_p2p/libtorrent_engine.h"

#include <gtest/gtest.h>

#include <functional>

#include "temp_dir.h"
#include "bt_test_peer.h"

namespace yat::p2p {
namespace {

TEST(LibtorrentEngine, PollTurnsIntoEvents) {
    std::unordered_map<std::string, SeedTask> tasks;
    tasks["a"] = SeedTask{.key = "a", .save_dir = "/save/a"};
    PollResult r;
    SeedStatus s;
    s.key = "a";
    s.name = "first";
    // A negative count must come out as 0; converted straight to the unsigned field of the row it
    // would become a huge number.
    s.peers = -3;
    s.seeds = 2;
    s.is_seeding = true;
    // Set together with is_seeding to show which flag wins: the row below must say Seeding.
    s.is_checking = true;
    r.statuses = {s};
    r.logs = {"l1", "l2"};
    r.tracker_failures = {{"u", "m"}};
    r.reachability = 0;
    r.session_error = "boom";
    auto events = events_of_poll(r, tasks);
    ASSERT_TRUE(events);
    // One status, two logs, one tracker failure, the reachability and the session error make six,
    // and the indexes below rely on that order.
    ASSERT_EQ(events->size(), 6u);
    const TaskView& row = std::get<engine_event::Status>((*events)[0]).row;
    EXPECT_EQ(row.state, SeedState::Seeding);
    EXPECT_EQ(row.peers, 0u);
    EXPECT_EQ(row.seeds, 2u);
    // The status carries no folder; the path is looked up in the task map by key.
    EXPECT_EQ(row.save_path, "/save/a");
    EXPECT_EQ(std::get<engine_event::Log>((*events)[2]).text, "l2");
    EXPECT_EQ(std::get<engine_event::TrackerFailure>((*events)[3]).url, "u");
    EXPECT_FALSE(std::get<engine_event::Reachability>((*events)[4]).reachable);
    EXPECT_EQ(std::get<engine_event::SessionError>((*events)[5]).text, "boom");

    // An error outranks is_seeding, and a status with no flag set counts as downloading.
    const std::pair<SeedStatus, SeedState> states[] = {
        {SeedStatus{.key = "a", .is_seeding = true, .error = "e"}, SeedState::Failed},
        {SeedStatus{.key = "a", .is_checking = true}, SeedState::Checking},
        {SeedStatus{.key = "a"}, SeedState::Downloading},
    };
    for (const auto& [status, state] : states) {
        PollResult one;
        one.statuses = {status};
        EXPECT_EQ(std::get<engine_event::Status>(events_of_poll(one, tasks)->at(0)).row.state, state);
    }
    // A result left at its defaults yields nothing, so reachability is reported only once it has
    // been given a value, 0 included.
    PollResult none;
    EXPECT_TRUE(events_of_poll(none, tasks)->empty());
    PollResult stranger;
    // One key missing from the map fails the whole poll, although the second status belongs to a
    // known task.
    stranger.statuses = {SeedStatus{.key = "zz"}, s};
    EXPECT_EQ(events_of_poll(stranger, tasks).error(), "libtorrent 返回未知任务: zz");
}

// A real session with its files in one temporary folder. The engine stays null when the session
// can't be created, so a test must assert it before use. Members are destroyed in reverse order,
// which ends the engine before the folder object.
struct SessionRig {
    test::TempDir dir;
    std::unique_ptr<LibtorrentEngine> engine;
    SessionRig() {
        auto session = LibtorrentSession::create_session(0, 6);
        if (session) engine = std::make_unique<LibtorrentEngine>(std::move(*session));
    }
    // A .torrent of a one-file payload; returns its path.
    std::filesystem::path torrent(const std::string& name, std::uint32_t seed = 1) {
        // The payload is kept in a src- folder apart from the save folders, so a task added from
        // this torrent starts without its data.
        const auto src = dir / ("src-" + name) / name;
        testing::write_pattern_file(src, 20000, seed);
        const auto path = dir / (name + ".torrent");
        test::write_text(path, testing::make_test_torrent(src).bencoded);
        return path;
    }
    SeedTask task(const std::string& key, const std::filesystem::path& torrent, std::int64_t order,
                  const std::string& name = "data.bin") {
        // files_dir is the whole temporary folder here, so any save folder made below it counts as
        // inside files.
        return SeedTask{.key = key, .torrent_path = torrent, .save_dir = dir / "save" / key, .files_dir = dir.path(),
                        .name = name, .order = order};
    }
};

TEST(LibtorrentEngine, QueueOrderAndRepeatedAdds) {
    SessionRig rig;
    ASSERT_TRUE(rig.engine);
    // A higher order goes nearer the front, and equal orders keep the sequence in which they were
    // added: 5, 5, 3, 1 although k1 came first.
    const std::pair<std::string, std::int64_t> adds[] = {{"k1", 1}, {"k5a", 5}, {"k5b", 5}, {"k3", 3}};
    std::uint32_t seed = 1;
    for (const auto& [key, order] : adds) ASSERT_TRUE(rig.engine->add_torrent(rig.task(key, rig.torrent(key, seed++), order)));
    using P = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(rig.engine->session().queue_positions(), (P{{"k5a", 0}, {"k5b", 1}, {"k3", 2}, {"k1", 3}}));

    // The same key again: the torrent stays, the stored task is replaced.
    SeedTask again = rig.task("k1", rig.dir / "missing.torrent", 100, "other-name");
    again.save_dir = rig.dir / "elsewhere";
    // The add succeeds although missing.torrent doesn't exist, so a held key doesn't need its
    // torrent file again. The order of 100 doesn't move it forward either: k1 is still last.
    ASSERT_TRUE(rig.engine->add_torrent(again));
    EXPECT_EQ(rig.engine->session().queue_positions().back().first, "k1");
    auto events = rig.engine->poll();
    ASSERT_TRUE(events);
    bool seen = false;
    for (const auto& e : *events)
        if (auto* s = std::get_if<engine_event::Status>(&e); s && s->row.key == "k1") {
            seen = true;
            // The name is still the one the torrent was added with, while the save path follows
            // the replaced task.
            EXPECT_EQ(s->row.name, "data.bin");
            EXPECT_EQ(s->row.save_path, rig.dir / "elsewhere");
        }
    EXPECT_TRUE(seen);
}

TEST(LibtorrentEngine, FailuresCarryTheirContext) {
    SessionRig rig;
    ASSERT_TRUE(rig.engine);
    auto bad = rig.engine->add_torrent(rig.task("k", rig.dir / "missing.torrent", 0, "n"));
    ASSERT_FALSE(bad);
    // The message is the outer context with the task's name; the reason beneath it is kept as a
    // separate cause. full_text joins the two with a colon, as the retry below shows.
    EXPECT_EQ(bad.failure().message, "添加种子失败: n");
    EXPECT_EQ(bad.failure().causes.size(), 1u);
    auto retry = rig.engine->retry_torrent("nope");
    EXPECT_EQ(retry.failure().full_text(), "重试 libtorrent 任务失败: nope: 找不到需要重试的种子任务: nope");
    EXPECT_TRUE(rig.engine->shutdown_session());
    // Shutting down a session that is already down counts as success, so callers need not remember
    // whether they did it.
    EXPECT_TRUE(rig.engine->shutdown_session());
}

TEST(LibtorrentEngine, OneFileTorrentSavedUnderTheTaskName) {
    SessionRig rig;
    ASSERT_TRUE(rig.engine);
    const auto src = rig.dir / "src" / "original.bin";
    testing::write_pattern_file(src, 50000);
    test::write_text(rig.dir / "a.torrent", testing::make_test_torrent(src).bencoded);
    // The payload already sits in the save folder under the task's name.
    std::filesystem::create_directories(rig.dir / "save");
    // With the data in place and no peer connected, the task can reach seeding only if the engine
    // checks the file under the task's name rather than the one in the torrent.
    std::filesystem::copy_file(src, rig.dir / "save" / "renamed.bin");
    SeedTask task{.key = "a", .torrent_path = rig.dir / "a.torrent", .save_dir = rig.dir / "save", .files_dir = rig.dir.path(),
                  .name = "renamed.bin"};
    ASSERT_TRUE(rig.engine->add_torrent(task));
    bool seeding = false;
    // Checking runs in the background, so the state is polled: at most 500 rounds of 20 ms, about
    // ten seconds. A single task is held, so the last status seen is the one that counts.
    for (int i = 0; i < 500 && !seeding; ++i) {
        auto events = rig.engine->poll();
        ASSERT_TRUE(events);
        for (const auto& e : *events)
            if (auto* s = std::get_if<engine_event::Status>(&e)) seeding = s->row.state == SeedState::Seeding;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seeding);
    // Had the rename been missed, the engine would look for the data under the torrent's own name
    // and might create it there.
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "save" / "original.bin"));
    ASSERT_TRUE(rig.engine->remove_torrent("a"));
    // Status events lead the list, so an empty poll or a front event of another type shows that
    // the removed task is no longer reported.
    EXPECT_TRUE(rig.engine->poll()->empty() || !std::holds_alternative<engine_event::Status>(rig.engine->poll()->front()));
}

// A data file, or a folder on its way, that links out of the files folder is
// refused before the torrent is added, and for a held key on a later add and
// on a retry; a link that stays inside files is fine.
TEST(LibtorrentEngine, DataFilesLinkedOutOfFilesAreRefused) {
    namespace fs = std::filesystem;
    SessionRig rig;
    ASSERT_TRUE(rig.engine);
    // files_dir is this subfolder here, not the whole temporary folder, which lets outside lie
    // beside it and count as out of bounds.
    const fs::path files = rig.dir / "files";
    const fs::path outside = rig.dir / "outside";
    test::write_text(outside / "x.bin", "x");
    test::write_text(files / "store" / "in.bin", "in");
    const fs::path pack = rig.dir / "src-pack" / "pack";
    testing::write_pattern_file(pack / "one.bin", 20000, 3);
    testing::write_pattern_file(pack / "sub" / "two.bin", 20000, 4);
    test::write_text(rig.dir / "pack.torrent", testing::make_test_torrent(pack).bencoded);

    struct Row {
        const char* what;
        // Sets up the links in the task's save folder before the add. The lambdas refer to the
        // paths above, which outlive the table.
        std::function<void(const fs::path& save)> plant;
        bool several_files;
        bool refused;
    };
    // Relative links resolve from the save folder. From files/k11, "../../outside/x.bin" climbs to
    // the temporary folder and ends outside, whereas "../store/in.bin" from files/k14 climbs one
    // level and stays inside files.
    const Row rows[] = {
        {"a link to an outside file", [&](const fs::path& save) { fs::create_symlink(outside / "x.bin", save / "data.bin"); },
         false, true},
        {"a relative link out", [&](const fs::path& save) { fs::create_symlink("../../outside/x.bin", save / "data.bin"); },
         false, true},
        {"a dangling link out", [&](const fs::path& save) { fs::create_symlink(outside / "none.bin", save / "data.bin"); },
         false, true},
        {"a link to a link out",
         [&](const fs::path& save) {
             // hop.bin itself lies inside files, so looking at the first link's target alone would
             // accept it; the whole chain has to be followed.
             fs::create_symlink(outside / "x.bin", files / "store" / "hop.bin");
             fs::create_symlink(files / "store" / "hop.bin", save / "data.bin");
         },
         false, true},
        {"a link inside files", [&](const fs::path& save) { fs::create_symlink("../store/in.bin", save / "data.bin"); },
         false, false},
        {"a folder of several files linked out",
         [&](const fs::path& save) {
             fs::create_directories(save / "pack");
             // The link is a folder on the way to two.bin, not the data file, so each part of the
             // path matters.
             fs::create_directory_symlink(outside, save / "pack" / "sub");
         },
         true, true},
        {"one of several files linked out",
         [&](const fs::path& save) {
             fs::create_directories(save / "pack" / "sub");
             fs::create_symlink(outside / "x.bin", save / "pack" / "sub" / "two.bin");
         },
         true, true},
        {"several files, no link", [](const fs::path&) {}, true, false},
    };
    std::uint32_t seed = 10;
    for (const Row& row : rows) {
        // The number makes both the key and the payload distinct. It is raised only after
        // rig.torrent has used it for the same row.
        const std::string key = "k" + std::to_string(seed);
        const fs::path save = files / key;
        fs::create_directories(save);
        row.plant(save);
        // For several files the data lies under the torrent's own folder, save/pack, and the
        // task's name doesn't rename it. Three rows share pack.torrent, but the first two are
        // refused, so it enters the session once.
        SeedTask task{.key = key,
                      .torrent_path = row.several_files ? rig.dir / "pack.torrent" : rig.torrent(key, seed),
                      .save_dir = save,
                      .files_dir = files,
                      .name = "data.bin"};
        ++seed;
        auto added = rig.engine->add_torrent(task);
        EXPECT_EQ(!added, row.refused) << row.what << ": " << (added ? "" : added.failure().full_text());
        // The kind is checked besides the failure itself, since a missing torrent file would also
        // fail the add.
        if (!added) EXPECT_EQ(added.failure().kind, ErrorKind::Refused) << row.what;
    }

    // A link planted after the add.
    const fs::path save = files / "held";
    fs::create_directories(save);
    ASSERT_TRUE(rig.engine->add_torrent(SeedTask{
        .key = "held", .torrent_path = rig.torrent("held", 99), .save_dir = save, .files_dir = files, .name = "data.bin"}));
    // Creating a link fails where a file already exists, so whatever the engine may have put there
    // goes first. Removing a path that doesn't exist is no error.
    fs::remove(save / "data.bin");
    fs::create_symlink(outside / "x.bin", save / "data.bin");
    // The torrent file written for the first add is used again. The key is held, so this goes down
    // the path that replaces the stored task, and the link check has to run there as well.
    auto again = rig.engine->add_torrent(SeedTask{
        .key = "held", .torrent_path = rig.dir / "held.torrent", .save_dir = save, .files_dir = files, .name = "data.bin"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.failure().kind, ErrorKind::Refused);
    EXPECT_EQ(again.failure().full_text(),
              "添加种子失败: data.bin: 数据文件不在 files 目录内: " + (save / "data.bin").string());
    // A retry resumes work on the same files, so it repeats the check and keeps the Refused kind
    // through its own context.
    auto retried = rig.engine->retry_torrent("held");
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.failure().kind, ErrorKind::Refused);

    EXPECT_EQ(test::read_text(outside / "x.bin"), "x");
    // The target of the dangling link must still be absent: opening such a link for writing would
    // have created it.
    EXPECT_FALSE(fs::exists(outside / "none.bin"));
}

}  // namespace
}  // namespace yat::p2p
