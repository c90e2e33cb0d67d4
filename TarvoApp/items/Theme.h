#pragma once
// The one theme of the windows: which palette is current and the two font families. The model
// says which colour scheme the window prefers ("light", "dark", or none to follow the desktop);
// the desktop's preference comes from the portal.
#include "items/Palette.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The current palette; every colour of a view is read from it by field.
    Q_PROPERTY(tarvoapp::Palette* p READ p NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // The window's preferred colour scheme: "light", "dark", or empty to follow the desktop.
    Q_PROPERTY(QString colorScheme READ colorScheme WRITE setColorScheme NOTIFY changed)
    // Whether the desktop prefers dark (from the portal; false when nobody answers).
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY changed)
    Q_PROPERTY(QString textFont READ textFont CONSTANT)
    Q_PROPERTY(QString monoFont READ monoFont CONSTANT)

public:
    static inline const QString textFontFamily = QStringLiteral("Inter");
    static inline const QString monoFontFamily = QStringLiteral("JetBrains Mono");

    explicit Theme(QObject* parent = nullptr);
    static Theme* create(QQmlEngine*, QJSEngine*) { return new Theme; }

    // "light" gives light, "dark" dark; no preference follows the desktop.
    static Palette::Scheme schemeFor(const QString& colorScheme, bool systemDark);

    Palette* p() const;
    bool dark() const { return scheme_ == Palette::Scheme::dark; }
    QString colorScheme() const { return colorScheme_; }
    void setColorScheme(const QString& colorScheme);
    bool systemDark() const { return systemDark_; }
    void setSystemDark(bool dark);
    QString textFont() const { return textFontFamily; }
    QString monoFont() const { return monoFontFamily; }

    // The push buttons' colours in palette `p` by kind ("primary", "secondary", "ghost", "danger", "success",
    // "successSoft", "warnSoft"): the fill (while pressed or not), the text and the border. Only a
    // primary button has colours of its own when disabled; the others are dimmed instead.
    Q_INVOKABLE static QColor buttonFill(tarvoapp::Palette* p, const QString& kind, bool enabled, bool pressed);
    Q_INVOKABLE static QColor buttonText(tarvoapp::Palette* p, const QString& kind, bool enabled);
    Q_INVOKABLE static QColor buttonBorder(tarvoapp::Palette* p, const QString& kind, bool enabled);
    struct ButtonColors {
        QColor fill, text, border;
    };
    static ButtonColors buttonColors(const Palette& p, const QString& kind, bool enabled, bool pressed);

    // The image URL of a symbol drawn in one colour at one size (see IconProvider).
    Q_INVOKABLE QString icon(const QString& symbol, const QColor& color) const;

Q_SIGNALS:
    void changed();

private:
    void choose();
    QString colorScheme_ = QStringLiteral("dark");
    bool systemDark_ = false;
    Palette::Scheme scheme_ = Palette::Scheme::dark;
};

} // namespace tarvoapp
