#pragma once
// The desktop's light/dark preference. Qt 6.4 cannot read it by itself, so it is asked of
// xdg-desktop-portal over the session bus ("org.freedesktop.appearance" / "color-scheme") and
// followed through the portal's SettingChanged signal. Where no portal answers, the desktop
// counts as light.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace tarvoapp {

// What the theme needs of the desktop: whether it prefers dark, and a signal when that changes.
class AppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool systemDark() const = 0;
Q_SIGNALS:
    void systemDarkChanged(bool dark);
};

class PortalAppearance : public AppearanceSource {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString nameSpace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString key = QStringLiteral("color-scheme");

    // Starts listening at once and asks for the current value without blocking: the answer
    // arrives later through systemDarkChanged.
    explicit PortalAppearance(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);

    bool systemDark() const override { return dark_; }
    // True once the portal has answered (the first Read or a SettingChanged).
    bool answered() const { return answered_; }

    // The portal's value: 1 prefers dark; 0 (no preference), 2 (prefers light) and anything
    // unreadable count as light. Nested variants, as Read returns them, are unwrapped.
    static bool isDarkValue(const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void apply(bool dark);
    QDBusConnection bus_;
    bool dark_ = false;
    bool answered_ = false;
};

} // namespace tarvoapp
