/*
 * Finds the XML sidecar of a clip and reads its gamma, colour primaries and capture rate. Both
 * readers open the file through openSidecar and stream through it once, without building a
 * document tree. They share no state, so each call reads the disk anew, and a missing sidecar
 * yields nothing rather than an error.
 */
#include "media/SonyXML.h"

#include "media/ClipInfo.h"
#include "media/ProxySettings.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <cmath>

namespace tarvo::SonyXML {

namespace {

// A sidecar is a few kilobytes; anything far larger is not one.
constexpr qint64 kLargestSidecar = 4 * 1024 * 1024;

// On true the file is left open at its start for the caller's XML reader. The size is checked
// before opening, and folders are refused.
bool openSidecar(const QString& clipFullPath, QFile& file)
{
    file.setFileName(sidecarPath(clipFullPath));
    const QFileInfo fi(file.fileName());
    if (!fi.isFile() || fi.size() > kLargestSidecar) return false;
    return file.open(QIODevice::ReadOnly);
}

// Strips a namespace prefix: "x:VideoFrame" becomes "VideoFrame".
QString localName(const QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return (colon < 0 ? name : name.mid(colon + 1)).toString();
}

} // namespace

QString sidecarPath(const QString& clipFullPath)
{
    const QFileInfo fi(clipFullPath);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "C0001.MP4" leads to "C0001M01.XML". A name whose only dot
    // comes first is kept whole.
    const QString base = dot <= 0 ? name : name.left(dot);
    return fi.path() + QLatin1Char('/') + base + QStringLiteral("M01.XML");
}

std::optional<Look> read(const QString& clipFullPath)
{
    QFile file;
    if (!openSidecar(clipFullPath, file)) return std::nullopt;
    QXmlStreamReader xml(&file);
    QHash<QString, std::optional<QString>> items;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attrs = xml.attributes();
        if (!attrs.hasAttribute(QStringLiteral("name"))) continue;
        const QString name = attrs.value(QStringLiteral("name")).toString();
        // The first element with a name wins, even if it has no value attribute.
        if (items.contains(name)) continue;
        items.insert(name, attrs.hasAttribute(QStringLiteral("value"))
                               ? std::optional<QString>(attrs.value(QStringLiteral("value")).toString())
                               : std::nullopt);
    }
    // A parse error discards what was collected. A well-formed sidecar lacking both items still
    // returns a Look, with both fields empty.
    if (xml.hasError()) return std::nullopt;
    return Look{items.value(QStringLiteral("CaptureGammaEquation")),
                items.value(QStringLiteral("CaptureColorPrimaries"))};
}

std::optional<QString> captureFrameRate(const QString& clipFullPath)
{
    QFile file;
    if (!openSidecar(clipFullPath, file)) return std::nullopt;
    QXmlStreamReader xml(&file);
    std::optional<QString> fps;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (localName(xml.name()) != QLatin1String("VideoFrame")) continue;
        if (xml.attributes().hasAttribute(QStringLiteral("captureFps")))
            fps = xml.attributes().value(QStringLiteral("captureFps")).toString();
        // Stops at the first VideoFrame even if it lacks the attribute; XML after it is not read.
        break;
    }
    if (!fps) return std::nullopt;
    QString v = trimmingSpaces(*fps).toLower();
    if (v.isEmpty()) return std::nullopt;
    // Has to be noted before the suffix is cut off. "50i" counts fields, two to a frame, so 50 is
    // halved to 25 below.
    const bool interlaced = v.endsWith(QLatin1Char('i'));
    while (v.endsWith(QLatin1Char('p')) || v.endsWith(QLatin1Char('i'))) v.chop(1);
    if (!ClipInfo::isRateText(v)) return std::nullopt;
    bool ok = false;
    double rate = v.toDouble(&ok);
    if (!ok || !std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    if (interlaced) rate /= 2;
    return RawBackends::rational(rate);
}

} // namespace tarvo::SonyXML
