/*
 * Runs real programs, mostly /bin/sh, through the harness and checks what it brings back: exit
 * code or signal, captured output, files left in the folder, and a test failure when a sanitizer
 * report shows up on stderr. The port tests hold a listener open in this process, so the expected
 * holder is known. Where the harness is meant to fail a test, gtest's own failure-catching macro
 * turns that failure into the expected result.
 */
#include "testing/blackbox.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

namespace yat::blackbox {
namespace {

TEST(Blackbox, RunsInItsOwnFolderAndCapturesOutput) {
    Sandbox box("/bin/sh");
    box.write_file("in.txt", "data");
    // `cat` prints "data" with no newline, so the echo of X goes on in the same line. The code 3
    // shows that the shell's own status comes through.
    auto out = box.run({.args = {"-c", "cat in.txt; echo err >&2; pwd > where; echo $X; exit 3"},
                        .env = {{"X", "from-env"}}});
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.out, "datafrom-env\n");
    EXPECT_EQ(out.err, "err\n");
    EXPECT_EQ(box.read_file("where").value(), box.dir().string() + "\n");
    EXPECT_TRUE(fs::exists(box.exe()));
}

TEST(Blackbox, TimeLimitKills) {
    Sandbox box("/bin/sleep");
    auto out = box.run({.args = {"30"}, .time_limit = Millis{200}});
    EXPECT_TRUE(out.timed_out);
    // 9 is SIGKILL, which a program can neither catch nor ignore.
    EXPECT_EQ(out.signal, 9);
}

TEST(Blackbox, LoopbackExchangeAndListener) {
    Listener listener;
    // Each side waits for the other's message, so the exchange needs a thread of its own.
    std::thread peer([&] { EXPECT_EQ(loopback_exchange(listener.port(), "ping").reply, "pong"); });
    EXPECT_EQ(listener.accept_and_read(Millis{10000}, "pong").value(), "ping");
    peer.join();
    EXPECT_FALSE(port_is_free(listener.port()));
}

TEST(Blackbox, PortHoldersNameTheListenerAndItsProcess) {
    Listener listener;
    const std::string holders = port_holders(listener.port());
    EXPECT_NE(holders.find("LISTEN"), std::string::npos) << holders;
    // The " (" after the number keeps pid 12 from matching pid 123.
    EXPECT_NE(holders.find("pid " + std::to_string(::getpid()) + " ("), std::string::npos) << holders;
    auto waited = port_becomes_free(listener.port(), Millis{50});
    EXPECT_FALSE(waited);
    EXPECT_NE(std::string(waited.message()).find(" busy: " + holders), std::string::npos) << waited.message();
}

// Ports for programs under test come from outside the kernel's ephemeral
// range, where a test's bind to port 0 or outgoing connection beside it could
// take one before the program binds it.
TEST(Blackbox, UnusedPortsLieOutsideTheEphemeralRangeAndAreNeverRepeated) {
    unsigned low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    // If the range could not be read, both stay 0 and the test stops here.
    ASSERT_GT(high, low);
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 200; ++i) {
        const std::uint16_t port = unused_port();
        EXPECT_TRUE(port < low || port > high) << port;
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
    }
    Listener held(unused_port());  // free when handed out
    EXPECT_FALSE(port_is_free(held.port()));
}

TEST(Blackbox, SanitizerReportInTheProgramFailsTheTest) {
    Sandbox box("/bin/sh");
    const char* report = "echo '==7==ERROR: LeakSanitizer: detected memory leaks' >&2";
    // The shell itself exits with 0, so only the text on stderr can cause this failure. The macro
    // wants exactly one nonfatal failure holding the given text.
    EXPECT_NONFATAL_FAILURE(box.run({.args = {"-c", report}}), "LeakSanitizer: detected memory leaks");
    // Started and left to the destructor, the same.
    EXPECT_NONFATAL_FAILURE(
        {
            auto p = box.start({.args = {"-c", report}});
            EXPECT_TRUE(eventually([&] { return !p.running(); }));
        },
        "sanitizer report");
    EXPECT_EQ(sanitizer_report("x.cpp:3:5: warning: runtime errors are fine in texts\n"), std::nullopt);
    // A data race that ThreadSanitizer reports and lets the program go on.
    EXPECT_EQ(sanitizer_report("a\nWARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 8\n"),
              "WARNING: ThreadSanitizer: data race (pid=7)\n  Write of size 8\n");
}

TEST(Blackbox, SanitizedProgramsFaultsReachTheHarness) {
#ifndef YAT_SANITIZED
    GTEST_SKIP() << "a plain build: the probe carries no sanitizer";
#else
    Sandbox box(built_program("yat_sanitizer_probe", "testing"));
    for (const char* mode : {"leak", "overflow"}) {
        SCOPED_TRACE(mode);
        Outcome out;
        EXPECT_NONFATAL_FAILURE(out = box.run({.args = {mode}}), "sanitizer report");
        // The probe returns 0 from both modes, so a nonzero code comes from the sanitizer's
        // runtime.
        EXPECT_NE(out.exit_code, 0);
    }
    EXPECT_EQ(box.run({.args = {"clean"}}).exit_code, 0);
#endif
}

}  // namespace
}  // namespace yat::blackbox
