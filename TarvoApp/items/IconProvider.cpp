/*
 * Turns an image id made of a symbol and a colour into a tinted picture. url() writes the colour
 * behind the last slash and requestImage() takes the id apart at that slash, so the two must
 * change together. render() then finds the SVG through table() and resourcePath(), draws it and
 * recolours it. Nothing is kept between calls, so each call of render() for a known symbol loads
 * its file anew.
 */
#include "items/IconProvider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tarvoapp {

// With the Image type Qt Quick calls requestImage(), possibly from a loader thread, so the drawing
// keeps to QImage and shares no writable state.
IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

const std::map<QString, QString>& IconProvider::table()
{
    // Built once on the first call and only read afterwards, so lookups from several threads need
    // no lock. A "-fill" ending is part of the file name.
    static const std::map<QString, QString> symbols = {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("vertical_align_bottom")},
        {QStringLiteral("cable.connector"), QStringLiteral("cable")},
        {QStringLiteral("calendar"), QStringLiteral("calendar_month")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle-fill")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("verified_user")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("verified_user-fill")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron_left")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("cpu"), QStringLiteral("memory")},
        {QStringLiteral("doc"), QStringLiteral("draft")},
        {QStringLiteral("doc.text"), QStringLiteral("description")},
        {QStringLiteral("eject"), QStringLiteral("eject")},
        {QStringLiteral("eject.fill"), QStringLiteral("eject-fill")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("warning")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning-fill")},
        {QStringLiteral("externaldrive"), QStringLiteral("hard_drive")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("info.circle"), QStringLiteral("info")},
        {QStringLiteral("lightbulb"), QStringLiteral("lightbulb")},
        {QStringLiteral("pause.circle"), QStringLiteral("pause_circle")},
        {QStringLiteral("pause.circle.fill"), QStringLiteral("pause_circle-fill")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("photo_library")},
        {QStringLiteral("play.fill"), QStringLiteral("play_arrow-fill")},
        {QStringLiteral("play.rectangle"), QStringLiteral("slideshow")},
        {QStringLiteral("plus"), QStringLiteral("add")},
        {QStringLiteral("sdcard"), QStringLiteral("sd_card")},
        {QStringLiteral("shield.lefthalf.filled"), QStringLiteral("security")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("tune")},
        {QStringLiteral("stop.circle"), QStringLiteral("stop_circle")},
        {QStringLiteral("xmark"), QStringLiteral("close")},
        {QStringLiteral("xmark.circle"), QStringLiteral("cancel")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("report")},
    };
    return symbols;
}

QString IconProvider::resourcePath(const QString& symbol)
{
    // For example "doc.text" gives ":/kestrix/icons/description.svg".
    const auto it = table().find(symbol);
    if (it == table().end()) return {};
    return QStringLiteral(":/kestrix/icons/") + it->second + QStringLiteral(".svg");
}

QString IconProvider::url(const QString& symbol, const QColor& color)
{
    // rgba() has alpha in its top byte, and number() drops leading zeros: 0x0A102030 prints as
    // "a102030" and is padded to "0a102030".
    return QStringLiteral("image://") + providerId + QLatin1Char('/') + symbol + QLatin1Char('/')
           + QString::number(color.rgba(), 16).rightJustified(8, QLatin1Char('0'));
}

QImage IconProvider::render(const QString& symbol, const QColor& color, QSize size)
{
    const QString path = resourcePath(symbol);
    if (path.isEmpty()) return {};
    QSvgRenderer svg(path);
    if (!svg.isValid()) return {};
    // A request with a missing or zero side, such as 32 x 0, gets 24 x 24, since a QImage without
    // area is null and cannot be painted on.
    if (!size.isValid() || size.isEmpty()) size = QSize(24, 24);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and leftover alpha would show up as tinted specks.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    // Keep the symbol's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour's alpha by the alpha already drawn: a pixel half covered,
    // tinted with a half transparent colour, ends at a quarter. The SVG's own colours have no
    // effect.
    painter.fillRect(image.rect(), color);
    return image;
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = slash < 0 ? id : id.left(slash);
    bool ok = false;
    // An id without a slash, or with digits that are not hexadecimal, leaves ok false and is drawn
    // in opaque black.
    const QRgb rgba = slash < 0 ? 0xFF000000u : id.mid(slash + 1).toUInt(&ok, 16);
    const QImage image = render(symbol, QColor::fromRgba(ok ? rgba : 0xFF000000u), requestedSize);
    // For an unknown symbol this reports 0 x 0 along with the null image.
    if (size) *size = image.size();
    return image;
}

} // namespace tarvoapp
