#pragma once
// An environment for tests of path variables: the given variables and no others.
#include <map>
#include <optional>
#include <string>

#include "common/host_paths.h"

namespace yat::testkit {

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace yat::testkit
