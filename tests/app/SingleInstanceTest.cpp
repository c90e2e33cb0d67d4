// One copy of the program per session: a second start asks the first to come to the front and
// ends. Both copies live in this test; the first hears the request, the second is told to end.
#include "desktop/SingleInstance.h"

#include "ModelFixtures.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>
#include <tuple>
#include <unistd.h>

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

    // A copy that gives its claim up while its process goes on (one that cannot end while a disk
    // does not answer) lets the next start run as the one copy, without asking it.
    first.release();
    SingleInstance fourth(setup);
    EXPECT_TRUE(fourth.claim()) << "the released claim still keeps the next start from running";
    EXPECT_EQ(raised, 2);
    EXPECT_FALSE(SingleInstance(setup).claim());
    EXPECT_EQ(raised, 2) << "the copy that gave its claim up was asked to come to the front";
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

        // Given up while the first stays connected: the next start takes the name.
        first.release();
        SingleInstance::Setup three;
        three.bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kestrix-third"));
        ASSERT_TRUE(three.bus->isConnected());
        three.runtimeDir = tmp.file("third");
        SingleInstance third(three);
        EXPECT_TRUE(third.claim()) << "the released name still keeps the next start from running";
        EXPECT_EQ(raised, 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-second"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-third"));
    bus.signal(SIGTERM);
    bus.waitForExit(30000);
}

namespace {

// /proc/<pid>/status as the kernel writes it, trimmed to the lines that matter here.
QByteArray status(const char* state, const char* sigPnd = "0000000000000000", const char* shdPnd = "0000000000000000")
{
    return QByteArray("Name:\tkestrix\nUmask:\t0022\nState:\t") + state + "\nTgid:\t4242\nPid:\t4242\nSigQ:\t1/63432\nSigPnd:\t"
           + sigPnd + "\nShdPnd:\t" + shdPnd + "\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000001000\n";
}

// A process stuck in the kernel after a kill -9: the kill is pending and will end it.
const QByteArray killedInDiskSleep = status("D (disk sleep)", "0000000000000000", "0000000000000100");

} // namespace

// Only a process that is gone, dead, a zombie or has SIGKILL pending counts as never answering
// again; a sleeping, stopped or busy one, or one with another signal pending, is still running.
TEST(SingleInstance, AProcessCountsAsEndingOnlyWhenGoneDeadOrKilled)
{
    const QList<std::tuple<const char*, std::optional<QByteArray>, bool>> cases = {
        {"no such process", std::nullopt, true},
        {"zombie", status("Z (zombie)"), true},
        {"dead", status("X (dead)"), true},
        {"SIGKILL pending for the process", killedInDiskSleep, true},
        {"SIGKILL pending for its thread", status("D (disk sleep)", "0000000000000100"), true},
        {"SIGKILL among other signals", status("S (sleeping)", "0000000000000000", "0000000000004102"), true},
        {"sleeping", status("S (sleeping)"), false},
        {"in disk sleep without a kill", status("D (disk sleep)"), false},
        {"stopped", status("T (stopped)"), false},
        {"running", status("R (running)"), false},
        {"SIGTERM pending", status("S (sleeping)", "0000000000004000", "0000000000004000"), false},
        {"SIGSTOP pending", status("S (sleeping)", "0000000000040000"), false},
        {"unreadable", QByteArray(), false},
        {"garbled masks", status("S (sleeping)", "zz", "-1"), false},
    };
    for (const auto& [name, text, ending] : cases)
        EXPECT_EQ(SingleInstance::isEnding(text), ending) << name;
    // This very process is running, and reads as such from /proc.
    const std::optional<QByteArray> own = SingleInstance::processStatus(::getpid());
    ASSERT_TRUE(own);
    EXPECT_FALSE(SingleInstance::isEnding(own));
}

// A process that holds the lock file and does not answer: while it runs, a new start ends as
// before; once it is being killed, the new start takes the lock over and is the running copy,
// which later starts reach.
TEST(SingleInstance, ALockHolderThatIsBeingKilledIsTakenOver)
{
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty()) GTEST_SKIP() << "flock is not installed";
    tarvotest::TempDir runtime;
    const QString lockFile = runtime.file("kestrix.lock");
    // Holds the lock in a process of its own that names itself in the file and never answers.
    tarvotest::Child holder;
    ASSERT_TRUE(holder.start(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("exec 9>>\"$1\"; \"$2\" -n 9 || exit 1; echo $$ >\"$1\"; exec sleep 600"),
                              QStringLiteral("sh"), lockFile, flock}));
    const auto named = [&] {
        QFile file(lockFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    ASSERT_TRUE(modeltest::waitFor([&] { return named() == QByteArray::number(holder.pid()) || !holder.running(); }));
    ASSERT_TRUE(holder.running()) << holder.how().toStdString();

    bool killed = false;
    SingleInstance::Setup setup;
    setup.runtimeDir = runtime.path();
    setup.processStatus = [&](qint64 pid) -> std::optional<QByteArray> {
        if (pid == holder.pid() && killed) return killedInDiskSleep;
        return SingleInstance::processStatus(pid);
    };

    SingleInstance whileAlive(setup);
    EXPECT_FALSE(whileAlive.claim()) << "a holder that is alive but silent was taken over";

    killed = true;
    SingleInstance first(setup);
    ASSERT_TRUE(first.claim()) << "a holder that is being killed still keeps the program from starting";
    EXPECT_EQ(named(), QByteArray::number(::getpid()));
    int raised = 0;
    QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });

    SingleInstance later(setup);
    EXPECT_FALSE(later.claim()) << "a second copy runs beside the one that took over";
    EXPECT_EQ(raised, 1);

    holder.signal(SIGKILL);
    EXPECT_TRUE(holder.waitForExit(30000));
}

// On the session bus: a holder of the name that does not answer keeps a new start out while it
// runs; once it is being killed, the new start waits in line for the name and runs, later starts
// reach it, and the name passes to it when the holder is gone.
TEST(SingleInstance, ABusNameHolderThatIsBeingKilledDoesNotKeepTheProgramFromStarting)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    tarvotest::TempDir tmp;
    tarvotest::Child bus;
    const QString out = tmp.file("bus-address");
    ASSERT_TRUE(bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                   QStringLiteral("--address=unix:tmpdir=") + tmp.path()},
                          {}, {}, out));
    QByteArray address;
    ASSERT_TRUE(modeltest::waitFor([&] {
        address = tarvotest::readFile(out);
        return address.contains('\n') || !bus.running();
    }));
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty()) << "the private session bus did not start";
    const auto connect = [&](const QString& name) {
        return QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    };

    {
        // The holder owns the name and answers nothing: no object stands behind it. No handle
        // of it is kept, so that dropping its connection ends it.
        ASSERT_TRUE(connect(QStringLiteral("kestrix-holder")).registerService(SingleInstance::busName));

        bool killed = false;
        const auto setupFor = [&](const QString& name) {
            SingleInstance::Setup s;
            s.bus = connect(name);
            s.runtimeDir = tmp.file("runtime");
            // The holder lives in this test process: its status is the one the test gives it.
            s.processStatus = [&killed](qint64 pid) -> std::optional<QByteArray> {
                if (killed) return killedInDiskSleep;
                return SingleInstance::processStatus(pid);
            };
            return s;
        };

        SingleInstance whileAlive(setupFor(QStringLiteral("kestrix-alive")));
        EXPECT_FALSE(whileAlive.claim()) << "a holder that is alive but silent was passed over";

        killed = true;
        const SingleInstance::Setup firstSetup = setupFor(QStringLiteral("kestrix-first"));
        SingleInstance first(firstSetup);
        ASSERT_TRUE(first.claim()) << "a holder that is being killed still keeps the program from starting";
        int raised = 0;
        QObject::connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });

        SingleInstance later(setupFor(QStringLiteral("kestrix-later")));
        EXPECT_FALSE(later.claim()) << "a second copy runs beside the one waiting for the name";
        EXPECT_EQ(raised, 1);

        // The holder ends at last: the name is the running copy's.
        QDBusConnection::disconnectFromBus(QStringLiteral("kestrix-holder"));
        QDBusConnectionInterface* names = firstSetup.bus->interface();
        EXPECT_TRUE(modeltest::waitFor(
            [&] { return names->serviceOwner(SingleInstance::busName).value() == firstSetup.bus->baseService(); }));
    }
    for (const char* name : {"kestrix-alive", "kestrix-first", "kestrix-later"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    bus.signal(SIGTERM);
    bus.waitForExit(30000);
}
