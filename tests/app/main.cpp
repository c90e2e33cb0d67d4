// The application's tests need a GUI application on the main thread (view models post to it,
// windows are shown offscreen or under Xvfb): this program has its own main.
#include "support/TestHome.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tarvotest::useOwnHome();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
