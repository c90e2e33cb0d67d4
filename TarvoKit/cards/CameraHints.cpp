/*
 * Turns an examined card into a short label of camera and log curve, judged by one clip: the first
 * in the card's list that is not a camera proxy. A RAW format settles the label by itself. For
 * ordinary video, the metadata feeds both the LUT choice, whose LUT supplies the curve, and the
 * camera model. Missing metadata or a missing LUT only leaves its part out, and a label without
 * any text becomes none.
 */
#include "cards/CameraHints.h"

#include "media/FFProbe.h"
#include "media/LutChoice.h"
#include "media/ProxySettings.h"

#include <QStringList>

namespace tarvo {

namespace {

// The first matching prefix wins, so "Blackmagic Design" must stand before "Blackmagic"; otherwise
// "Design" would stay in the model name.
const QStringList& makers()
{
    static const QStringList list = {"Blackmagic Design", "Blackmagic", "ARRI", "Sony", "Canon",
                                     "Panasonic", "FUJIFILM", "Fujifilm", "DJI", "RED"};
    return list;
}

// User-perceived characters (grapheme clusters are approximated by code points here: the model
// names of cameras are plain text).
qsizetype characters(const QString& text) { return text.toUcs4().size(); }

std::optional<CameraLabel> rawLabel(ClipFormat format)
{
    switch (format) {
    case ClipFormat::braw: return CameraLabel{QStringLiteral("Blackmagic RAW"), std::nullopt};
    case ClipFormat::r3d: return CameraLabel{QStringLiteral("RED"), std::nullopt};
    case ClipFormat::arriraw: return CameraLabel{QStringLiteral("ARRIRAW"), std::nullopt};
    case ClipFormat::canonRaw: return CameraLabel{QStringLiteral("Canon RAW"), std::nullopt};
    default: return std::nullopt;
    }
}

// The metadata of the clip: from the given probe, else from ffprobe when its path is known; none
// when neither is there or the probe fails.
std::optional<ClipInfo> readInfo(const QString& path, const ExternalTools& tools, const CameraHints::Probe& probe)
{
    // A given probe replaces ffprobe entirely: when it throws, ffprobe is not tried. The exception
    // ends here, so the LUT choice still runs, with empty metadata.
    try {
        if (probe) return probe(path);
        if (tools.ffprobe) return FFProbe::read(*tools.ffprobe, path, CameraHints::probeTimeout);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The id of the LUT that automatic selection picks for the clip, with the default proxy settings.
std::optional<QString> automaticLut(const Clip& clip, const std::optional<ClipInfo>& info, const QString& path,
                                    const LutCatalog& catalog)
{
    ProxySettings settings;
    settings.lutMode = LutMode::auto_;
    return LutResolver::resolve(clip, info, path, settings, catalog).id;
}

} // namespace

std::optional<QString> CameraLabel::text() const
{
    QStringList parts;
    // Blank parts are skipped before joining, so no separator is left dangling.
    for (const auto& part : {camera, curve}) {
        if (!part) continue;
        const QString t = trimmingSpaces(*part);
        if (!t.isEmpty()) parts.append(t);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> CameraLabel::model(const std::optional<QString>& camera)
{
    if (!camera) return std::nullopt;
    const QString t = trimmingSpaces(*camera);
    if (t.isEmpty()) return std::nullopt;
    const QString lower = t.toLower();
    for (const QString& maker : makers()) {
        // The 3 covers the space and two characters, so three or more must follow: "Sony FX3" (8 >
        // 7) gives "FX3", while "Sony A7" (7 > 7 fails) stays whole.
        if (lower.startsWith(maker.toLower() + QLatin1Char(' ')) && characters(t) > characters(maker) + 3)
            return trimmingSpaces(t.mid(maker.size() + 1));
    }
    return t;
}

QString CameraLabel::shortCurve(const QString& curve)
{
    QString c = trimmingSpaces(curve);
    if (c.startsWith(QStringLiteral("ARRI "))) c = c.mid(5);
    c.replace(QStringLiteral("Blackmagic Film Generation "), QStringLiteral("Film Gen "));
    // The prefix is 10 characters long, its last space included, so "Canon Log 3" leaves "3" and
    // gives "C-Log3".
    if (c.startsWith(QStringLiteral("Canon Log "))) c = QStringLiteral("C-Log") + c.mid(10);
    return c;
}

namespace CameraHints {

std::optional<CameraLabel> probe(const CardInsight& insight, const ExternalTools& tools, const LutCatalog& catalog,
                                 const Probe& probe, const LutChoice& chooseLut)
{
    // A failed examination carries only its source and error, so there are no clips to judge.
    if (insight.error) return std::nullopt;
    const Clip* clip = nullptr;
    for (const Clip& c : insight.clips) {
        if (!c.isCameraProxy) {
            clip = &c;
            break;
        }
    }
    if (!clip) return std::nullopt;
    // Returns before any path is built or file read.
    if (auto raw = rawLabel(clip->format)) return raw;
    if (clip->format != ClipFormat::video) return std::nullopt;
    const QString path = insight.source + QLatin1Char('/') + clip->path;
    const std::optional<ClipInfo> info = readInfo(path, tools, probe);
    const std::optional<QString> lutId = chooseLut ? chooseLut(*clip, info, path) : automaticLut(*clip, info, path, catalog);
    CameraLabel label;
    if (const auto lut = catalog.find(lutId)) label.curve = CameraLabel::shortCurve(lut->curve);
    label.camera = info ? CameraLabel::model(info->camera) : std::nullopt;
    // Tested through the text, so parts holding only spaces count as nothing too.
    if (!label.text()) return std::nullopt;
    return label;
}

} // namespace CameraHints
} // namespace tarvo
