// The desktop notice that names the disk keeping the program from ending after its window has
// gone, as a notification server on the bus receives it; no server there holds nothing up.

#include "desktop/HeldDiskNotice.h"
#include "texts/WindowText.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace tarvoapp;

namespace {

// A notification server reached over a private connection: records what it was asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries, bodies;
    QVariantMap hints;
public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& h, int)
    {
        summaries << summary;
        bodies << body;
        hints = h;
        return 7;
    }
};

bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(HeldDiskNotice, TheDesktopIsToldWhichDiskKeepsTheProgram)
{
    QDBusServer server(QStringLiteral("unix:tmpdir=/tmp"));
    ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
    FakeNotifications notes;
    QObject::connect(&server, &QDBusServer::newConnection, &server, [&notes](const QDBusConnection& c) {
        QDBusConnection(c).registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notes,
                                          QDBusConnection::ExportAllSlots);
    });
    QDBusConnection client = QDBusConnection::connectToPeer(server.address(), QStringLiteral("held-notice"));
    ASSERT_TRUE(spinUntil([&] { return client.isConnected(); }));

    const struct {
        QStringList disks;
        bool told;
        const char* body;
    } cases[] = {
        {{}, false, ""},
        {{QStringLiteral("DEST_H")}, true,
         "Its window is closed. Disk DEST_H has not answered a call: Kestrix cannot end until it answers \u2014 "
         "check the disk and its cable."},
        {{QStringLiteral("A"), QStringLiteral("B")}, true,
         "Its window is closed. Disks A and B have not answered calls: Kestrix cannot end until they answer \u2014 "
         "check the disks and their cables."},
    };
    for (const auto& c : cases) {
        notes.bodies.clear();
        // The call waits for its answer: the server answers on this thread's event loop.
        auto told = std::async(std::launch::async, [&] {
            return tellHeldDisks(c.disks, QuitText::stillRunningTitle(), QuitText::stillRunning(c.disks), client);
        });
        ASSERT_TRUE(spinUntil([&] { return told.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(told.get(), c.told) << c.body;
        if (!c.told) {
            EXPECT_TRUE(notes.bodies.isEmpty());
            continue;
        }
        ASSERT_EQ(notes.bodies.size(), 1);
        EXPECT_EQ(notes.bodies.first().toStdString(), c.body);
        EXPECT_EQ(notes.summaries.last().toStdString(), "Kestrix is still running");
        EXPECT_EQ(notes.hints.value(QStringLiteral("urgency")).toInt(), 2);
    }
    QDBusConnection::disconnectFromPeer(QStringLiteral("held-notice"));
}

// A session with no notification server (or no bus) does not hold the end up.
TEST(HeldDiskNotice, NoServerSaysNoAtOnce)
{
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    const QStringList disks {QStringLiteral("DEST_H")};
    EXPECT_FALSE(tellHeldDisks(disks, QuitText::stillRunningTitle(), QuitText::stillRunning(disks), none, 2000));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

} // namespace

#include "HeldDiskNoticeTest.moc"
