#include "cards/VolumeEject.h"

#include "foundation/Errors.h"
#include "media/ToolProcess.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>

#include <chrono>
#include <thread>

namespace tarvo::VolumeEject {

namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
constexpr int callTimeoutMs = 120000;   // a card flushing its cache may take a while

QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m, QDBus::Block, callTimeoutMs);
}

QString errorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage().trimmed();
    return message.isEmpty() ? reply.errorName() : message;
}

bool udisksRuns()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    if (registered.isValid() && registered.value()) return true;
    // UDisks2 is usually started on demand: a service that can be activated counts too.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
}

// The kernel name of the block device behind a mount ("sdb1", "loop3", "dm-0").
std::optional<QString> kernelName(const MountEntry& mount, const SystemRoots& roots)
{
    if (const auto dev = Mounts::blockDevice(mount, roots)) {
        const QFileInfo link(roots.sys + QStringLiteral("/dev/block/") + dev->text());
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty()) return QFileInfo(target).fileName();
    }
    if (mount.source.startsWith(QStringLiteral("/dev/"))) {
        const QString real = QFileInfo(roots.dev + mount.source).canonicalFilePath();
        return QFileInfo(real.isEmpty() ? mount.source : real).fileName();
    }
    return std::nullopt;
}

// UDisks2 answers, but does not manage this device (a mount it did not see being made).
bool unknownToUDisks(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    return name == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
}

EjectOutcome throughUmount(const QString& mountPoint);

EjectOutcome throughUDisks(const QString& blockPath, const QString& mountPoint)
{
    EjectOutcome out;
    const QDBusMessage unmount = call(blockPath, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                      QStringLiteral("Unmount"), {QVariantMap()});
    if (unmount.type() == QDBusMessage::ErrorMessage && unknownToUDisks(unmount)) return throughUmount(mountPoint);
    if (unmount.type() == QDBusMessage::ErrorMessage) {
        out.problem = errorText(unmount);
        return out;
    }
    out.unmounted = true;
    const QDBusMessage drive = call(blockPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive")});
    if (drive.type() == QDBusMessage::ErrorMessage || drive.arguments().isEmpty()) {
        out.problem = QStringLiteral("unmounted, but its drive is unknown: ") + errorText(drive);
        return out;
    }
    const QString drivePath = qvariant_cast<QDBusVariant>(drive.arguments().at(0)).variant().value<QDBusObjectPath>().path();
    // A disk image has no drive to power off: unmounting it is all there is to ejecting it.
    if (drivePath.isEmpty() || drivePath == QStringLiteral("/")) return out;
    const QDBusMessage off = call(drivePath, QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("PowerOff"),
                                  {QVariantMap()});
    if (off.type() == QDBusMessage::ErrorMessage) {
        out.problem = QStringLiteral("unmounted, but the drive could not be powered off: ") + errorText(off);
        return out;
    }
    out.poweredOff = true;
    return out;
}

EjectOutcome throughUmount(const QString& mountPoint)
{
    EjectOutcome out;
    // Through the engine's child runner (the launcher process, an argument list, a time limit)
    // like every other tool: a QProcess child shares this thread's memory until its exec, and
    // the thread sanitizer loses track of the thread after that.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("umount"));
    if (program.isEmpty()) {
        out.problem = QStringLiteral("umount could not be run: it is not on the PATH");
        return out;
    }
    try {
        ToolProcess::run(program, {mountPoint}, std::nullopt, callTimeoutMs / 1000.0);
    } catch (const ToolError& e) {
        if (e.status < 0) {
            out.problem = QStringLiteral("umount did not finish");
        } else {
            const QString reason = e.message.trimmed();
            out.problem = reason.isEmpty() ? QStringLiteral("umount failed with status %1").arg(e.status) : reason;
        }
        return out;
    } catch (const IOError& e) {
        out.problem = QStringLiteral("umount could not be run: ") + e.description();
        return out;
    }
    out.unmounted = true;
    return out;
}

} // namespace

QString blockObjectPath(const QString& kernelName)
{
    QString escaped;
    for (const QChar c : kernelName) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) escaped += c;
        else escaped += QStringLiteral("_%1").arg(int(u & 0xff), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}

EjectOutcome eject(const QString& mountPoint, const SystemRoots& roots)
{
    const QString point = trimmingTrailingSlash(mountPoint);
    std::optional<MountEntry> mount;
    for (const MountEntry& m : Mounts::read(roots)) {
        if (trimmingTrailingSlash(m.mountPoint) == point) mount = m;
    }
    if (!mount) return EjectOutcome{false, false, QStringLiteral("nothing is mounted at ") + point};
    const auto once = [&] {
        if (udisksRuns()) {
            if (const auto name = kernelName(*mount, roots)) return throughUDisks(blockObjectPath(*name), point);
        }
        return throughUmount(point);
    };
    // A volume is often busy for a moment just after a backup: the desktop's indexer looks at it,
    // or a listing of the card (this program's own, in a child process) is still under way. It is
    // asked again a few times, for about two seconds in all, before the eject is said to fail.
    for (int attempt = 1;; ++attempt) {
        EjectOutcome out = once();
        if (out.unmounted || attempt >= 5 || !out.problem.value_or(QString()).contains(QStringLiteral("busy"), Qt::CaseInsensitive))
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(150 * attempt));
    }
}

} // namespace tarvo::VolumeEject
