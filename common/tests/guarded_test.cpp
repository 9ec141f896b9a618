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

}  // namespace
}  // namespace yat
