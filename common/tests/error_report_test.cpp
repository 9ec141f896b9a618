/*
 * Pins the printed form of an error: a single cause is listed bare, while two or more are numbered
 * from 0.
 */
#include "common/error_report.h"

#include <gtest/gtest.h>

namespace yat {
namespace {

TEST(ErrorReport, BlockByNumberOfCauses) {
    EXPECT_EQ(error_report(Error{"a"}), "Error: a\n");
    EXPECT_EQ(error_report(caused_by("a", "b")), "Error: a\n\nCaused by:\n    b\n");
    Error chain = caused_by("a", caused_by("b", "c"));
    EXPECT_EQ(chain.full_text(), "a: b: c");
    EXPECT_EQ(error_report(chain), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

}  // namespace
}  // namespace yat
