#pragma once
// The symbols of the windows: one table from each symbol name the views use to its Material
// Symbols file under resources/icons/ (Apache-2.0), drawn by QtSvg and tinted in one colour by
// plain painting, so that the software renderer draws them the same as OpenGL.
#include <QColor>
#include <QQuickImageProvider>
#include <QString>

#include <map>

namespace tarvoapp {

class IconProvider : public QQuickImageProvider {
public:
    static inline const QString providerId = QStringLiteral("kestrix-icon");

    IconProvider();
    // Symbol name → file name (without ".svg") under the icon resources.
    static const std::map<QString, QString>& table();
    // The resource path of a symbol's file; empty for an unknown symbol.
    static QString resourcePath(const QString& symbol);
    // "image://kestrix-icon/<symbol>/<AARRGGBB>"; the Image's sourceSize sets the pixel size.
    static QString url(const QString& symbol, const QColor& color);
    // The symbol drawn in `color` at `size` pixels (a null image for an unknown symbol).
    static QImage render(const QString& symbol, const QColor& color, QSize size);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace tarvoapp
