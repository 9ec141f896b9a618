#pragma once
// The host application's data folder `user_asset`: the one under the user's
// application-data folder when the host keeps its database there, else the
// one in the host root folder. Resolved once at start; nothing is created.
#include <filesystem>
#include <optional>
#include <string>

namespace yat::host_data {

// Its inputs come from the running program: APPDATA (process_environment()
// of common/host_paths.h) and the host root (host_root_of there, with the
// program's own stand-in when there is none).

// <appdata>/yat/user_asset, the value taken as it is.
std::filesystem::path appdata_user_asset(const std::string& appdata);

// db/yat.db under `user_asset` is an entry that is not a folder (links
// followed; only its attributes are read). Any failure counts as absent.
bool has_host_database(const std::filesystem::path& user_asset);

// The folder: the APPDATA candidate when it holds the database, else
// <host_root>/user_asset, or ./user_asset when there is no host root.
std::filesystem::path resolve_user_asset(const std::optional<std::string>& appdata,
                                         const std::optional<std::filesystem::path>& host_root);

}  // namespace yat::host_data
