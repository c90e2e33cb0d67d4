// The reports' test program: printing to PDF needs a GUI application on the main thread, so this
// program makes one (headless) before the tests run.
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    tarvotest::useOwnHome();
    // Run by hand as well as under ctest: no display, and the engine's sandbox cannot run as root.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Pages of the last prints are deleted from the event loop; let that happen before the
    // engine's profile goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
