#pragma once
// A scratch folder with converter-like programs: small executable scripts
// named with ".exe" that record their arguments beside themselves
// ("<program>.args", one per line), print lines on both streams and exit with
// a chosen code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/temp_folder.h"

namespace yat::web::testing {

namespace fs = std::filesystem;

class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) : temp_(tag), path_(fs::canonical(temp_.path())) {}
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    std::string file(const std::string& name, const std::string& content = "data") const {
        fs::path p = path_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    // A converter whose output is `body` (shell lines) after recording its arguments.
    std::string converter(const std::string& name, const std::string& body, int exit_code = 0) const {
        std::string script = "#!/bin/sh\n: > \"$0.args\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\n" +
                             body + "\nexit " + std::to_string(exit_code) + "\n";
        std::string p = file(name, script);
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return p;
    }

private:
    yat::testkit::TempFolder temp_;
    fs::path path_;
};

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls `done` for up to 30 s (generous for a loaded machine).
inline bool eventually(const std::function<bool()>& done) {
    return yat::testkit::eventually(done, yat::testkit::patience, std::chrono::milliseconds(20));
}

}  // namespace yat::web::testing
