// The main of the test programs that need nothing but Google Test: the program takes a home of
// its own before anything runs.
#include "support/TestHome.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tarvotest::useOwnHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
