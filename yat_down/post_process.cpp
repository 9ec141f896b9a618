/*
 * Takes a finished download through locating, hash check, unpacking and deletion, in that order,
 * and stops at the first failure. The thread body sends the outcome as the Finished event.
 * Locating accepts only files whose real path lies inside save_dir and, when the job lists
 * candidates, only those, so the later steps work on nothing else.
 */
#include "yat_down/post_process.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "platform/file.h"
#include "yat_down/archive_search.h"
#include "yat_down/extract_archive.h"
#include "yat_down/names.h"

namespace yat::down {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashChunk = 131072;
constexpr std::string_view kHashPrefix = "sha256:";

// Lets unique_ptr free the context on each of the early returns.
struct DigestCloser {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Reads the file in pieces of 131072 bytes, so its size does not decide the memory used; a read of
// 0 bytes is the end. The result is lower-case hex.
Result<std::string> sha256_hex(const fs::path& file) {
    auto input = platform::File::open_read(file);
    if (!input) return Error{file.string() + ": " + input.error()};
    std::unique_ptr<EVP_MD_CTX, DigestCloser> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return Error{"sha256 digest cannot start"};
    }
    std::vector<unsigned char> buffer(kHashChunk);
    for (;;) {
        auto n = input->read(reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (!n) return Error{file.string() + ": " + n.error()};
        if (*n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives "af".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The error_code form makes a missing or unreachable path false instead of throwing.
bool leads_to_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool leads_to_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Resolves links in the part of the path that exists and normalises the rest, so a candidate not
// on disk still gets a usable spelling. Both sides of a comparison must pass through here, or one
// file could appear under two spellings.
fs::path comparable(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : out;
}

// A file reached through a link planted by an earlier archive may lie
// anywhere; only files whose real path is inside save_dir are worked on.
bool really_inside(const fs::path& file, const fs::path& real_root) {
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec) return false;
    // Compares whole components, not text: the root /d/a accepts /d/a/x but refuses /d/ab/x, and
    // refuses /d/a itself because nothing is left after the root.
    auto [root_end, file_at] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    return root_end == real_root.end() && file_at != real.end();
}

Status run(const PostProcessJob& job, const WorkerEventSink& events) {
    if (holds_nul(job.target.native()) || holds_nul(job.save_dir) ||
        (job.unzip_dir && holds_nul(*job.unzip_dir))) {
        return Error{std::string(kInvalidArgument)};
    }
    auto file = locate_download(job);
    if (!file) return Error{file.error()};
    if (job.hash) {
        if (auto s = check_sha256(*file, *job.hash); !s) return s;
    }
    if (job.unzip_dir && !job.unzip_dir->empty()) {
        send_event(events, event::Extracting{job.task_id});
        if (auto s = extract_archive(*file, *job.unzip_dir); !s) return s;
        if (job.del_zip) {
            // Reached only after the whole archive was unpacked; a failed extraction keeps the
            // archive.
            if (auto removed = platform::remove_file(*file); !removed) return Error{file->string() + ": " + removed.error()};
        }
    }
    return ok_status();
}

}  // namespace

Status check_sha256(const fs::path& file, const std::string& hash) {
    if (!hash.starts_with(kHashPrefix)) return Error{"hash must use sha256:<hex>"};
    auto actual = sha256_hex(file);
    if (!actual) return Error{actual.error()};
    // The prefix must match exactly, while the digits may be in either case. An expected value of
    // the wrong length simply counts as a mismatch.
    std::string_view expected = std::string_view(hash).substr(kHashPrefix.size());
    if (!ascii_iequals(*actual, expected)) return Error{"sha256 mismatch"};
    return ok_status();
}

Result<fs::path> locate_download(const PostProcessJob& job) {
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(job.save_dir), ec);
    if (ec) return Error{"downloaded archive not found: " + job.target.string()};
    std::shared_ptr<std::set<fs::path>> allowed;
    // Without a candidate list `allowed` stays null and sets no limit; an empty list gives an
    // empty set, which refuses every file.
    if (job.candidates) {
        allowed = std::make_shared<std::set<fs::path>>();
        for (auto& c : *job.candidates) allowed->insert(comparable(c));
    }
    ArchiveFilter accept = [allowed, root](const fs::path& p) {
        return really_inside(p, root) && (!allowed || allowed->count(comparable(p)) > 0);
    };
    // A magnet task's target names no file of its torrent: a torrent of one
    // file has that file as its download, archive or not.
    fs::path target = job.target;
    // Replaces only a target that does not exist; the sole candidate must still pass the filter
    // below.
    if (job.candidates && job.candidates->size() == 1 && !fs::exists(target, ec)) target = job.candidates->front();
    if (leads_to_file(target) && accept(target)) return target;
    if (leads_to_folder(job.target)) {
        if (auto found = find_first_archive(job.target, accept)) return *found;
    }
    if (auto found = find_first_archive(fs::path(job.save_dir), accept)) return *found;
    return Error{"downloaded archive not found: " + job.target.string()};
}

void post_process_thread(PostProcessJob job, WorkerEventSink events) {
    Status done = run(job, events);
    std::optional<std::string> failure;
    // Paths and entry names come from outside and need not be UTF-8.
    if (!done) failure = yat::utf8_lossy(done.error());
    // A Finished event without a text means success.
    send_event(events, event::Finished{job.task_id, std::move(failure)});
}

void spawn_post_process(PostProcessJob job, WorkerEventSink events) {
    // Copied before the moves below: when the thread cannot start, the lambda has already taken
    // the job and the sink, and the task still needs its Finished event.
    std::string task_id = job.task_id;
    WorkerEventSink copy = events;
    try {
        std::thread([job = std::move(job), events = std::move(events)]() mutable {
            post_process_thread(std::move(job), std::move(events));
        }).detach();
    } catch (const std::system_error& e) {
        send_event(copy, event::Finished{task_id, std::string("cannot start post-processing: ") + e.what()});
    }
}

}  // namespace yat::down
