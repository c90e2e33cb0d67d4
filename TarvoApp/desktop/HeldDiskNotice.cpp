/*
 * Sends one desktop notification over the given bus and waits for its reply, reporting failure by
 * the result alone.
 */
#include "desktop/HeldDiskNotice.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace tarvoapp {

bool tellHeldDisks(const QStringList& disks, const QString& title, const QString& body, const QDBusConnection& bus,
                   int timeoutMs)
{
    // The list only decides whether to send; its names reach the user solely through `body` or
    // `title`.
    if (disks.isEmpty() || !bus.isConnected()) return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Critical urgency: the notice stays until it is read, as long as the process may stay.
    QVariantMap hints;
    // Sent as a D-Bus byte, the type the hint is specified with; a plain int would travel as
    // another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrix"));
    // Order and integer types form the call's signature: uint 0 replaces no earlier notice, int 0
    // means no expiry.
    notify << QStringLiteral("Kestrix") << uint(0) << QStringLiteral("drive-harddisk")
           << title << body << QStringList() << hints << int(0);
    // Block runs no event loop while waiting, unlike BlockWithGui.
    const QDBusMessage reply = QDBusConnection(bus).call(notify, QDBus::Block, timeoutMs);
    // A timeout comes back as an error message, hence false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tarvoapp
