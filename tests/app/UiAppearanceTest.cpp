// The desktop's colour scheme, read from a fake xdg-desktop-portal on a private session bus.
#include "desktop/Appearance.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using tarvoapp::PortalAppearance;

namespace {

// Qt exports the slots under the interface named in the class info, so a call to the portal's
// interface reaches Read. It answers from the thread it lives in, which has to run its event loop.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 0;
    int reads = 0;
public Q_SLOTS:
    QDBusVariant Read(const QString& ns, const QString& key)
    {
        // Counted before the key is looked at, so a read of some other key would also break the
        // test's count of one.
        ++reads;
        if (ns != PortalAppearance::nameSpace || key != PortalAppearance::key) return QDBusVariant(QVariant(0u));
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
    }
};

// A session bus of the test's own, so the desktop's real portal has no part in the result. Where
// the daemon is missing or fails, ok() stays false and the test skips.
class PrivateBus {
public:
    PrivateBus()
    {
        if (!tarvotest::hasTool(QStringLiteral("dbus-daemon"))) return;
        // The daemon forks into the background and tells its address and its process id.
        const tarvotest::RunResult daemon = tarvotest::run(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
             QStringLiteral("--print-pid=2")});
        // Output that is not a plain number turns into 0 here and is refused below; "4711\n" gives
        // 4711.
        const pid_t pid = QString::fromUtf8(daemon.err).trimmed().toInt();
        if (daemon.exitCode != 0 || pid <= 0) return;
        pid_ = pid;
        address_ = QString::fromUtf8(daemon.out).trimmed();
    }
    ~PrivateBus()
    {
        // The connections are closed before the daemon is stopped, so none of them loses its bus
        // while open.
        for (const QString& n : names_) QDBusConnection::disconnectFromBus(n);
        // The check matters: kill with the initial -1 would signal every process this user may
        // signal.
        if (pid_ > 0) ::kill(pid_, SIGTERM);  // our own daemon, by the id it gave
    }
    bool ok() const { return !address_.isEmpty(); }
    // Qt keeps connections by name for the whole process, so each caller passes a different name.
    QDBusConnection connect(const QString& name)
    {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    pid_t pid_ = -1;
    QString address_;
    QStringList names_;
};

// Waits by running the event loop, which delivers the D-Bus messages. The condition is called once
// more after the loop, even after a success, so one with side effects must bear the repeat.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) QTest::qWait(20);
    return done();
}

void emitChanged(QDBusConnection& bus, const QString& ns, uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(PortalAppearance::path, PortalAppearance::interface,
                                                     QStringLiteral("SettingChanged"));
    // The value has one variant layer here but two in Read's reply, so the client meets both
    // forms.
    signal << ns << PortalAppearance::key << QVariant::fromValue(QDBusVariant(QVariant(value)));
    bus.send(signal);
}

} // namespace

// Only the unsigned 1 means dark, however many variants wrap it; 0, 2, an unknown number, text and
// an invalid value all mean not dark.
TEST(UiAppearance, PortalValues)
{
    EXPECT_TRUE(PortalAppearance::isDarkValue(QVariant(1u)));
    EXPECT_FALSE(PortalAppearance::isDarkValue(QVariant(0u)));
    EXPECT_FALSE(PortalAppearance::isDarkValue(QVariant(2u)));
    EXPECT_FALSE(PortalAppearance::isDarkValue(QVariant(7u)));
    EXPECT_FALSE(PortalAppearance::isDarkValue(QVariant(QStringLiteral("1"))));
    EXPECT_FALSE(PortalAppearance::isDarkValue(QVariant()));
    EXPECT_TRUE(PortalAppearance::isDarkValue(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))))));
}

TEST(UiAppearance, FollowsTheFakePortalLive)
{
    // Declared first and so destroyed last, after the portal and the client that use its
    // connections.
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    QDBusConnection serviceBus = bus.connect(QStringLiteral("ui-fake-portal"));
    ASSERT_TRUE(serviceBus.isConnected());
    FakePortal portal;
    portal.scheme = 1;
    // The object is registered before the service name, so whoever sees the name also finds the
    // object.
    ASSERT_TRUE(serviceBus.registerObject(PortalAppearance::path, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(PortalAppearance::service));

    PortalAppearance appearance(bus.connect(QStringLiteral("ui-appearance-client")));
    std::vector<bool> seen;
    QObject::connect(&appearance, &PortalAppearance::systemDarkChanged, [&](bool d) { seen.push_back(d); });
    ASSERT_TRUE(waitFor([&] { return appearance.answered(); }));
    EXPECT_TRUE(appearance.systemDark());
    EXPECT_EQ(portal.reads, 1);

    // The client's match rule reaches the bus on its own schedule: the change is sent again until
    // it is seen (a repeated value changes nothing).
    const auto changeUntil = [&](uint value, bool dark) {
        return waitFor([&] {
            emitChanged(serviceBus, PortalAppearance::nameSpace, value);
            QTest::qWait(100);
            return appearance.systemDark() == dark;
        });
    };
    ASSERT_TRUE(changeUntil(2, false));  // prefers light
    // Key and value are those of a change to dark; only the namespace differs, so a client that
    // ignored it would turn dark here.
    emitChanged(serviceBus, QStringLiteral("org.gnome.desktop.interface"), 1);  // another setting
    QTest::qWait(200);
    EXPECT_FALSE(appearance.systemDark());
    ASSERT_TRUE(changeUntil(1, true));
    // The first answer gives true, the 2 gives false and the 1 gives true again; repeats and the
    // foreign setting add no entry.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(UiAppearance, LightWhereNoPortalAnswers)
{
    PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    PortalAppearance appearance(bus.connect(QStringLiteral("ui-appearance-lonely")));
    // Silence cannot be waited for as a condition, hence a fixed pause.
    QTest::qWait(300);  // give a (missing) portal the chance to answer
    EXPECT_FALSE(appearance.systemDark());
    EXPECT_FALSE(appearance.answered());

    // No connection was ever opened under this name, so the object has to cope with a disconnected
    // bus from its construction on.
    PortalAppearance noBus{QDBusConnection(QStringLiteral("not-connected"))};
    EXPECT_FALSE(noBus.systemDark());
}

#include "UiAppearanceTest.moc"
