/*
 * Turns the program text a page sends into the canonical path of an existing regular .exe file.
 * Path tokens are expanded first, the trimmed result then passes the checks on its text, and the
 * file system is asked last; the first step that fails picks the refusal. The one-argument
 * overload runs the same steps on the live executable path and environment.
 */
#include "yat_web/path_vars.h"

#include <system_error>

#include "common/text.h"
#include "platform/process_path.h"

namespace yat::web {
namespace {

std::optional<std::string> read_exe_path() {
    auto path = platform::executable_path();
    if (!path) return std::nullopt;
    return path->native();
}

}  // namespace

ProgramPathContext live_program_path_context() {
    ProgramPathContext context;
    context.exe_path = read_exe_path();
    context.env = process_environment();
    return context;
}

std::optional<std::string> host_root_folder() {
    return yat::host_root_folder(live_program_path_context().exe_path);
}

Result<std::string> resolve_program_path(const std::string& text, const ProgramPathContext& context) {
    // The host root is settled first, even for a text without $AppPath.
    std::optional<std::string> root =
        context.exe_path ? yat::host_root_folder(std::filesystem::path(*context.exe_path)) : std::nullopt;
    if (!root) return make_error(std::string(kNoAppPath));

    // Any token still found after expansion is one that expansion left in place, and the refusal
    // ends with it.
    std::string expanded = expand_path_variables(text, *root, context.env);
    if (std::optional<std::string> unknown = find_path_variable(expanded))
        return make_error(std::string(kUnsupportedVariable) + *unknown);

    std::string trimmed(trim_white_space(expanded));
    if (trimmed.empty() || trimmed.front() != '/') return make_error(std::string(kNotAbsolute));
    if (!posix_names_exe(trimmed)) return make_error(std::string(kNotExe));

    std::error_code ec;
    std::filesystem::path path(trimmed);
    // Given an error_code, status does not throw: a missing file yields another type and is
    // refused here.
    if (std::filesystem::status(path, ec).type() != std::filesystem::file_type::regular)
        return make_error(std::string(kNoSuchFile));
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return make_error(std::string(kNotResolvable));
    return path_into_string(canonical);
}

Result<std::string> resolve_program_path(const std::string& text) {
    return resolve_program_path(text, live_program_path_context());
}

}  // namespace yat::web
