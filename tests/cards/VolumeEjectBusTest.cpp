// Ejecting through UDisks2, against a fake UDisks2 service on a private bus.

#include "cards/VolumeEject.h"

#include "platform/FakeVolumes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

#include <signal.h>

using namespace tarvo;

namespace {

const QString udisks = "org.freedesktop.UDisks2";
const QString blockPrefix = "/org/freedesktop/UDisks2/block_devices/";
const QString drivePath = "/org/freedesktop/UDisks2/drives/Fake_Reader_0001";

// Answers the three calls an eject makes; the block device sdy1 is busy, sdx1 unknown to it.
class FakeUDisks : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        {
            std::lock_guard g(lock);
            calls.append(m.path() + " " + m.interface() + "." + m.member());
        }
        QDBusMessage reply;
        if (m.path().endsWith("/sdx1")) {
            reply = m.createErrorReply("org.freedesktop.DBus.Error.UnknownObject", "No such object path");
        } else if (m.member() == "Unmount" && m.path().endsWith("/sdy1")) {
            reply = m.createErrorReply("org.freedesktop.UDisks2.Error.DeviceBusy",
                                       "Error unmounting /dev/sdy1: target is busy");
        } else if (m.member() == "Get") {
            reply = m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(drivePath)))));
        } else {
            reply = m.createReply();
        }
        connection.send(reply);
        return true;
    }
    QStringList taken()
    {
        std::lock_guard g(lock);
        return calls;
    }

    std::mutex lock;
    QStringList calls;
};

void linkDisk(const tarvotest::FakeVolumes& f, const QString& dev, const QString& disk, const QString& part)
{
    const QString dir = f.roots.sys + "/devices/pci0/usb1/1-1/block/" + disk;
    QDir().mkpath(dir + "/" + part);
    tarvotest::writeFile(dir + "/removable", "1\n");
    tarvotest::writeFile(dir + "/" + part + "/partition", "1\n");
    QDir().mkpath(f.roots.sys + "/dev/block");
    QFile::link(dir + "/" + part, f.roots.sys + "/dev/block/" + dev);
}

} // namespace

// The half that runs in a process of its own, so that its system bus is the private one.
TEST(VolumeEjectBusChild, EjectThroughFakeUDisks)
{
    if (qgetenv("KESTRIX_TEST_FAKE_UDISKS").isEmpty()) GTEST_SKIP() << "runs only as the child of EjectsThroughUDisks2";
    int argc = 1;
    char name[] = "test_cards";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QThread serviceThread;
    serviceThread.start();
    FakeUDisks fake;
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), "fake-udisks");
    ASSERT_TRUE(service.isConnected());
    // Registered first, then moved: the connection gives the object a helper child as it is
    // registered, which must be made in the object's own thread (else it is never freed).
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/UDisks2", &fake, QDBusConnection::SubPath));
    fake.moveToThread(&serviceThread);
    ASSERT_TRUE(service.registerService(udisks));

    tarvotest::FakeVolumes f;
    linkDisk(f, "259:901", "sdz", "sdz1");
    linkDisk(f, "259:902", "sdy", "sdy1");
    linkDisk(f, "259:903", "sdx", "sdx1");

    const EjectOutcome ok = VolumeEject::eject(f.card, f.roots);
    EXPECT_TRUE(ok.unmounted);
    EXPECT_TRUE(ok.poweredOff);
    EXPECT_FALSE(ok.problem);
    EXPECT_EQ(fake.taken(), (QStringList{blockPrefix + "sdz1 org.freedesktop.UDisks2.Filesystem.Unmount",
                                         blockPrefix + "sdz1 org.freedesktop.DBus.Properties.Get",
                                         drivePath + " org.freedesktop.UDisks2.Drive.PowerOff"}));

    const EjectOutcome busy = VolumeEject::eject(f.t7, f.roots);
    EXPECT_FALSE(busy.ok());
    EXPECT_EQ(busy.problem, std::optional<QString>("Error unmounting /dev/sdy1: target is busy"));
    // A volume that stays busy is asked again a few times, and never powered off.
    EXPECT_EQ(fake.taken().mid(3), QStringList(5, blockPrefix + "sdy1 org.freedesktop.UDisks2.Filesystem.Unmount"));

    // A mount UDisks2 does not manage is unmounted with umount, whose own reason comes back.
    const EjectOutcome unknown = VolumeEject::eject(f.raid, f.roots);
    EXPECT_FALSE(unknown.ok());
    ASSERT_TRUE(unknown.problem);
    EXPECT_TRUE(unknown.problem->contains("umount") || unknown.problem->contains("not mounted")) << unknown.problem->toStdString();

    QDBusConnection::disconnectFromBus("fake-udisks");
    serviceThread.quit();
    serviceThread.wait();
}

TEST(VolumeEjectBus, EjectsThroughUDisks2)
{
    SKIP_WITHOUT_TOOL("dbus-daemon");
    const auto child = tarvotest::runOnPrivateSystemBus("VolumeEjectBusChild.*", "KESTRIX_TEST_FAKE_UDISKS");
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}
