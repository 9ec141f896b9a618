#include "platform/processes.h"
#include "platform/system_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "common/text.h"

namespace yat::platform {
namespace fs = std::filesystem;
namespace {

std::string read_first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

std::string file_name_of(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The kernel keeps 15 bytes of the name (`comm`), which is the file the
// process was started from (a script's own name, not its interpreter's).
// A cut name is completed from the start path or the executable, whichever
// begins with it.
std::string process_name(const fs::path& dir) {
    std::string comm = read_first_line(dir / "comm");
    if (comm.size() < 15) return comm;
    std::string argv0;
    {
        std::ifstream in(dir / "cmdline", std::ios::binary);
        if (in) std::getline(in, argv0, '\0');
    }
    std::error_code ec;
    for (const std::string& candidate : {file_name_of(argv0), file_name_of(fs::read_symlink(dir / "exe", ec).native())}) {
        if (candidate.size() > comm.size() && candidate.starts_with(comm)) return candidate;
    }
    return comm;
}

bool parse_pid(const std::string& text, ProcessId& pid) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > static_cast<std::uint64_t>(INT_MAX)) return false;
    pid = static_cast<ProcessId>(value);
    return true;
}

}  // namespace

ProcessId current_process_id() { return static_cast<ProcessId>(::getpid()); }

bool process_alive(ProcessId pid) {
    // Never signal: pid 0 and -1 would address groups of processes.
    if (pid == 0 || pid > static_cast<ProcessId>(INT_MAX)) return false;
    std::string line = read_first_line("/proc/" + std::to_string(pid) + "/stat");
    auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) return false;
    char state = line[paren + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

namespace {

ProcessId parent_of(const fs::path& dir) {
    const std::string line = read_first_line(dir / "stat");
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 4 >= line.size()) return 0;
    ProcessId parent = 0;
    const auto end = line.find(' ', paren + 4);
    return parse_pid(line.substr(paren + 4, end == std::string::npos ? end : end - paren - 4), parent) ? parent : 0;
}

// Test seam where no PID namespace of its own can be had: with
// YAT_PROCESS_ROOT=<pid>, the list holds that process and its descendants only.
std::optional<ProcessId> process_root() {
    const char* text = std::getenv("YAT_PROCESS_ROOT");
    ProcessId root = 0;
    if (!text || !parse_pid(text, root)) return std::nullopt;
    return root;
}

// Calls `visit` with each process's id and /proc folder.
Status for_each_process(const std::function<void(ProcessId, const fs::path&)>& visit) {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec), end;
    if (ec) return os_error(ec);
    const std::optional<ProcessId> root = process_root();
    std::map<ProcessId, ProcessId> parents;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        ProcessId pid = 0;
        if (!parse_pid(it->path().filename().native(), pid)) continue;
        if (root)
            parents[pid] = parent_of(it->path());
        else
            visit(pid, it->path());
    }
    if (!root) return ok_status();
    for (const auto& [pid, parent] : parents) {
        bool inside = pid == *root;
        // Ids only climb towards the root; a loop is cut by the step count.
        ProcessId up = parent;
        for (std::size_t steps = 0; !inside && up != 0 && steps < parents.size(); ++steps) {
            inside = up == *root;
            auto next = parents.find(up);
            up = next == parents.end() ? 0 : next->second;
        }
        if (inside) visit(pid, fs::path("/proc") / std::to_string(pid));
    }
    return ok_status();
}

}  // namespace

Result<std::vector<RunningProcess>> running_processes() {
    std::vector<RunningProcess> list;
    auto st = for_each_process([&](ProcessId pid, const fs::path& dir) {
        std::string name = process_name(dir);
        if (!name.empty()) list.push_back({pid, std::move(name)});  // empty: gone meanwhile
    });
    if (!st) return st.failure();
    return list;
}

Result<std::vector<ProcessId>> find_processes_named(std::string_view name) {
    auto all = running_processes();
    if (!all) return Error{all.error()};
    std::vector<ProcessId> found;
    for (const RunningProcess& p : *all) {
        if (ascii_iequals(p.name, name)) found.push_back(p.pid);
    }
    return found;
}

Result<std::vector<ProcessId>> find_processes_of_executable(const fs::path& exe) {
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(exe, ec);
    if (ec) return os_error(ec);
    std::vector<ProcessId> found;
    auto st = for_each_process([&](ProcessId pid, const fs::path& dir) {
        std::error_code link_ec;
        if (fs::read_symlink(dir / "exe", link_ec) == wanted && !link_ec && process_alive(pid)) found.push_back(pid);
    });
    if (!st) return st.failure();
    return found;
}

}  // namespace yat::platform
