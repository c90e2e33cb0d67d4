#include "cards/CameraHints.h"

#include <QStringList>

namespace tarvo {

namespace {

// Spaces and tabs at both ends; line breaks stay.
QString trimBlanks(const QString& text)
{
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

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

} // namespace

std::optional<QString> CameraLabel::text() const
{
    QStringList parts;
    for (const auto& part : {camera, curve}) {
        if (!part) continue;
        const QString t = trimBlanks(*part);
        if (!t.isEmpty()) parts.append(t);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> CameraLabel::model(const std::optional<QString>& camera)
{
    if (!camera) return std::nullopt;
    const QString t = trimBlanks(*camera);
    if (t.isEmpty()) return std::nullopt;
    const QString lower = t.toLower();
    for (const QString& maker : makers()) {
        if (lower.startsWith(maker.toLower() + QLatin1Char(' ')) && characters(t) > characters(maker) + 3)
            return trimBlanks(t.mid(maker.size() + 1));
    }
    return t;
}

QString CameraLabel::shortCurve(const QString& curve)
{
    QString c = trimBlanks(curve);
    if (c.startsWith(QStringLiteral("ARRI "))) c = c.mid(5);
    c.replace(QStringLiteral("Blackmagic Film Generation "), QStringLiteral("Film Gen "));
    if (c.startsWith(QStringLiteral("Canon Log "))) c = QStringLiteral("C-Log") + c.mid(10);
    return c;
}

namespace CameraHints {

std::optional<CameraLabel> probe(const CardInsight& insight, const ExternalTools& tools, const LutCatalog& catalog,
                                 const Probe& probe, const LutChoice& chooseLut)
{
    Q_UNUSED(tools);
    if (insight.error) return std::nullopt;
    const Clip* clip = nullptr;
    for (const Clip& c : insight.clips) {
        if (!c.isCameraProxy) {
            clip = &c;
            break;
        }
    }
    if (!clip) return std::nullopt;
    if (auto raw = rawLabel(clip->format)) return raw;
    if (clip->format != ClipFormat::video) return std::nullopt;
    const QString path = insight.source + QLatin1Char('/') + clip->path;
    std::optional<ClipInfo> info;
    if (probe) {
        try {
            info = probe(path);
        } catch (const std::exception&) {
            info.reset();
        }
    }
    CameraLabel label;
    if (chooseLut) {
        if (const auto lut = catalog.find(chooseLut(*clip, info, path))) label.curve = CameraLabel::shortCurve(lut->curve);
    }
    label.camera = info ? CameraLabel::model(info->camera) : std::nullopt;
    if (!label.text()) return std::nullopt;
    return label;
}

} // namespace CameraHints
} // namespace tarvo
