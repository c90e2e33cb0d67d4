// The sleep inhibitor against a fake logind on a private bus, and without any bus.

#include "platform/SleepInhibitor.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

using namespace tarvo;

namespace {

// Answers Inhibit with the write end of a pipe: the lock is held while any copy of it is open,
// so the read end sees end-of-file exactly when the client let go.
class FakeLogind : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        {
            std::lock_guard g(lock);
            calls.append(m.member() + " " + m.arguments().value(0).toString() + " " + m.arguments().value(2).toString() +
                         " " + m.arguments().value(3).toString());
            readEnd = fds[0];
        }
        connection.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
        ::close(fds[1]);
        return true;
    }
    std::mutex lock;
    QStringList calls;
    int readEnd = -1;
};

// End-of-file on the read end: every copy of the lock is closed. Waits up to `ms` for it (the
// bus libraries may close their own copies of the descriptor a little later).
bool released(int readEnd, int ms)
{
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

} // namespace

TEST(SleepInhibitorChild, HoldsTheLogindLockUntilReleased)
{
    if (qgetenv("KESTRIX_TEST_FAKE_LOGIND").isEmpty())
        GTEST_SKIP() << "runs only as the child of SleepInhibitor.TakesAndReleasesTheLogindLock";
    int argc = 1;
    char name[] = "test_job";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QThread serviceThread;
    serviceThread.start();
    FakeLogind fake;
    fake.moveToThread(&serviceThread);
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), "fake-logind");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/login1", &fake));
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));

    QStringList logged;
    auto lock = SleepInhibitor::take("Offloading camera card", [&](const QString& l) { logged.append(l); });
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(logged.isEmpty());
    int readEnd;
    {
        std::lock_guard g(fake.lock);
        EXPECT_EQ(fake.calls, QStringList{"Inhibit sleep:idle Offloading camera card block"});
        readEnd = fake.readEnd;
    }
    EXPECT_FALSE(released(readEnd, 0));
    lock->release();
    EXPECT_TRUE(released(readEnd, 10000));
    ::close(readEnd);

    QDBusConnection::disconnectFromBus("fake-logind");
    serviceThread.quit();
    serviceThread.wait();
}

TEST(SleepInhibitor, TakesAndReleasesTheLogindLock)
{
    SKIP_WITHOUT_TOOL("dbus-daemon");
    const auto child = tarvotest::runOnPrivateSystemBus("SleepInhibitorChild.*", "KESTRIX_TEST_FAKE_LOGIND");
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}

TEST(SleepInhibitor, WithoutLogindTheJobGoesOnAndSaysSoOnce)
{
    // This machine has no system bus (a private one without logind in CI behaves the same).
    if (SleepInhibitor::systemBusReachable())
        GTEST_SKIP() << "a system bus is present; the no-logind path is not reachable here";
    QStringList logged;
    auto lock = SleepInhibitor::take("Rendering proxies", [&](const QString& l) { logged.append(l); });
    EXPECT_FALSE(lock->held());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("Rendering proxies"));
    lock->release();
}
