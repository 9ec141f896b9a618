#pragma once
// A built program of the simulated desktop in a sandbox of its own, the start
// of the wallpapers' and the picker's black-box fixtures: the host data folder
// appdata/yat/user_asset (APPDATA points at appdata), the desktop's control
// socket and a named-mutex folder inside the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blackbox.h"
#include "sim_desktop_client.h"

namespace yat::testing {

class DesktopProgram : public ::testing::Test {
protected:
    using Env = std::vector<std::pair<std::string, std::string>>;

    explicit DesktopProgram(std::string_view program) : box(blackbox::built_program(program)) {}

    std::filesystem::path user_asset() const { return box.dir() / "appdata" / "yat" / "user_asset"; }
    // The host's database file, which makes the APPDATA folder the one taken.
    void with_host_database() const { write_asset("db/yat.db", ""); }
    void write_asset(const std::string& relative, std::string_view text) const {
        box.write_file("appdata/yat/user_asset/" + relative, text);
    }
    // The file's text, or nothing when it is missing.
    std::string read_asset(const std::string& relative) const {
        return box.read_file("appdata/yat/user_asset/" + relative).value_or("");
    }
    std::string error_log() const { return read_asset("log/err.dat"); }

    // The program's own settings for every start (timings, mostly).
    virtual Env program_env() const { return {}; }
    // The sandbox's folders, then program_env(), then `extra`.
    blackbox::Launch launch(Env extra = {}) const {
        blackbox::Launch l;
        l.env = {{"APPDATA", (box.dir() / "appdata").string()},
                 {"YAT_MUTEX_DIR", box.dir().string()},
                 {"YAT_SIM_DESKTOP", socket}};
        Env own = program_env();
        l.env.insert(l.env.end(), own.begin(), own.end());
        l.env.insert(l.env.end(), extra.begin(), extra.end());
        return l;
    }
    // Starts the program and connects `desk` to its desktop.
    blackbox::Process start(Env extra = {}) {
        auto program = box.start(launch(std::move(extra)));
        EXPECT_TRUE(desk.connect(socket));
        return program;
    }

    blackbox::Sandbox box;
    const std::string socket = (box.dir() / "desk.sock").string();
    SimDesktopClient desk;
};

}  // namespace yat::testing
