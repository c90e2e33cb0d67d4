#include "desktop/Appearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tarvoapp {

PortalAppearance::PortalAppearance(const QDBusConnection& bus, QObject* parent)
    : AppearanceSource(parent), bus_(bus)
{
    if (!bus_.isConnected()) return;  // no session bus: light, as with no portal
    // The slot's argument type must be known before the signal is connected, or the connection
    // is refused and every later change of the desktop is missed.
    qRegisterMetaType<QDBusVariant>();
    // Matched by path and interface only: a filter on the portal's well-known name drops
    // signals until its owner has been looked up, and a change made meanwhile would be lost.
    bus_.connect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << nameSpace << key;
    // A portal that hangs must not hold the window: the call is asynchronous and bounded.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        answered_ = true;
        apply(isDarkValue(reply.arguments().constFirst()));
    });
}

bool PortalAppearance::isDarkValue(const QVariant& value)
{
    QVariant v = value;
    for (int depth = 0; depth < 4; ++depth) {  // Read wraps the value in a variant of a variant
        if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto arg = qvariant_cast<QDBusArgument>(v);
            if (arg.currentType() != QDBusArgument::VariantType) return false;
            QDBusVariant inner;
            arg >> inner;
            v = inner.variant();
        } else
            break;
    }
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    return ok && v.typeId() != QMetaType::QString && scheme == 1;
}

void PortalAppearance::onSettingChanged(const QString& ns, const QString& k, const QDBusVariant& value)
{
    if (ns != nameSpace || k != key) return;
    answered_ = true;
    apply(isDarkValue(value.variant()));
}

void PortalAppearance::apply(bool dark)
{
    if (dark == dark_) return;
    dark_ = dark;
    Q_EMIT systemDarkChanged(dark_);
}

} // namespace tarvoapp
