// One copy of the program per session: a second start asks the first to come to the front and
// ends. Both copies live in this test; the first hears the request, the second is told to end.
#include "desktop/SingleInstance.h"

#include "ModelFixtures.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

using tarvoapp::SingleInstance;

TEST(SingleInstance, WithoutASessionBusTheLockFileAndSocketKeepOneCopy)
{
    tarvotest::TempDir runtime;
    SingleInstance::Setup setup;
    setup.runtimeDir = runtime.path();
    SingleInstance first(setup);
    ASSERT_TRUE(first.claim());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });

    SingleInstance second(setup);
    EXPECT_FALSE(second.claim()) << "a second copy runs beside the first";
    EXPECT_EQ(raised, 1) << "the first copy was not asked to come to the front";

    SingleInstance third(setup);
    EXPECT_FALSE(third.claim());
    EXPECT_EQ(raised, 2);
}

TEST(SingleInstance, OnTheSessionBusTheNameKeepsOneCopy)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    tarvotest::TempDir tmp;
    tarvotest::Child bus;
    const QString out = tmp.file("bus-address");
    ASSERT_TRUE(bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                   QStringLiteral("--address=unix:tmpdir=") + tmp.path()},
                          {}, {}, out));
    // The daemon writes its address once it listens.
    QByteArray address;
    ASSERT_TRUE(modeltest::waitFor([&] {
        address = tarvotest::readFile(out);
        return address.contains('\n') || !bus.running();
    }));
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty()) << "the private session bus did not start";

    {
        SingleInstance::Setup one;
        one.bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kestrix-first"));
        ASSERT_TRUE(one.bus->isConnected());
        one.runtimeDir = tmp.file("first");
        SingleInstance first(one);
        ASSERT_TRUE(first.claim());
        int raised = 0;
        QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });

        SingleInstance::Setup two;
        two.bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kestrix-second"));
        ASSERT_TRUE(two.bus->isConnected());
        two.runtimeDir = tmp.file("second");  // not the lock file: the bus decides
        SingleInstance second(two);
        EXPECT_FALSE(second.claim());
        EXPECT_EQ(raised, 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-second"));
    bus.signal(SIGTERM);
    bus.waitForExit(30000);
}
