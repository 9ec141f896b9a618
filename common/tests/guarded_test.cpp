/*
 * Checks that a value whose lock holder leaves by an exception is marked broken and hands out no
 * further locks, for the plain and the shared guard.
 */
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace yat {
namespace {

TEST(Guarded, FailureUnderTheLockMarksItBroken) {
    Guarded<int> g(1);
    {
        auto l = g.lock();
        ASSERT_TRUE(l);
        **l = 2;
    }
    try {
        // Unwinding destroys l while the exception is in flight; that marks g before the handler
        // runs.
        auto l = g.lock();
        **l = 3;
        throw std::runtime_error("fails while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(g.poisoned());
    EXPECT_FALSE(g.lock());
    EXPECT_FALSE(g.lock());  // and stays so; the mutex was released each time
}

TEST(Guarded, ExceptionOutsideTheLockLeavesItWhole) {
    Guarded<int> g;
    try {
        throw std::runtime_error("before");
    } catch (const std::runtime_error&) {
        auto l = g.lock();  // taken during handling, released normally
        ASSERT_TRUE(l);
    }
    EXPECT_FALSE(g.poisoned());
}

TEST(SharedGuarded, ReadersShareAndTryReadRefusesWhileWritten) {
    SharedGuarded<int> g(1);
    {
        auto a = g.read();
        auto b = g.try_read();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(**b, 1);
    }
    auto w = g.write();
    ASSERT_TRUE(w);
    **w = 2;
    EXPECT_FALSE(g.try_read());
}

TEST(SharedGuarded, FailureUnderTheWriteLockMarksItBroken) {
    SharedGuarded<int> g;
    try {
        auto w = g.write();
        throw std::runtime_error("fails while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(g.read());
    EXPECT_FALSE(g.try_read());
    // A failed writer shuts out readers and writers alike, since the value may be left half
    // changed.
    EXPECT_FALSE(g.write());
}

}  // namespace
}  // namespace yat
