/*
 * Passes once the test program compiles, links and starts; it checks nothing.
 */
#include <gtest/gtest.h>

TEST(AppSkeleton, Builds) { SUCCEED(); }
