/*
 * Decides which LUT a clip gets and records the decision. The settings are asked first; only the
 * automatic mode goes on to the camera rules, which look at the clip's format, then at a Sony
 * sidecar, then at the camera name. Their answer has three states (an id, an empty id, no id), and
 * the resolver turns these into a catalogue LUT, no LUT, or the fallback LUT. The result is
 * written to JSON without its file path.
 */
#include "media/LutChoice.h"

#include "media/ARRIRAWBackend.h"
#include "foundation/Json.h"
#include "media/SonyXML.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tarvo {

LutUse LutUse::off(const QString& reason)
{
    return LutUse{QStringLiteral("none"), std::nullopt, QStringLiteral("no LUT"), reason,
                  std::nullopt};
}

QString LutUse::offInSettings() { return QStringLiteral("off in settings"); }

bool LutUse::isOffInSettings(const QString& reason)
{
    return reason == offInSettings() || reason == QStringLiteral("vypnuto v nastavení");
}

QJsonObject LutUse::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("source"), source);
    if (id) o.insert(QStringLiteral("id"), *id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("reason"), reason);
    return o;
}

LutUse LutUse::fromJson(const QJsonValue& value)
{
    using namespace Json;
    const QJsonObject o = reqObject(value, QStringLiteral("a LUT record"));
    LutUse u;
    u.source = reqString(o, QStringLiteral("source"));
    u.id = optString(o, QStringLiteral("id"), Mode::strict);
    u.name = reqString(o, QStringLiteral("name"));
    u.reason = reqString(o, QStringLiteral("reason"));
    return u;
}

LutMode LutResolver::effectiveMode(const ProxySettings& settings)
{
    if (settings.lutMode) return *settings.lutMode;
    return settings.lutPath && !settings.lutPath->isEmpty() ? LutMode(LutMode::custom)
                                                            : LutMode(LutMode::auto_);
}

namespace LutResolver {

namespace {

LutUse fromCatalog(const QString& source, const BuiltinLut& lut, const QString& reason)
{
    // Name and path come from the catalogue entry as it stands, so a user's replacement file is
    // carried over together with its changed name.
    return LutUse{source, lut.id, lut.name, reason, lut.path};
}

// Trailing blanks and slashes go, so an empty primaries text leaves the gamma alone.
QString sonyReason(const QString& gamma, const QString& primaries)
{
    // With gamma "S-Log3" and no primaries this starts as "Sony XML: S-Log3 / " and is cut back to
    // "Sony XML: S-Log3".
    QString reason = QStringLiteral("Sony XML: ") + gamma + QStringLiteral(" / ") + primaries;
    while (reason.endsWith(QLatin1Char(' ')) || reason.endsWith(QLatin1Char('/'))) reason.chop(1);
    return reason;
}

// Returns nullopt when the sidecar gives no gamma, which lets detect() go on to the camera name. A
// gamma without a matching LUT gives an empty id instead, and that ends the search.
std::optional<Detected> sony(const QString& clipFullPath)
{
    const auto look = SonyXML::read(clipFullPath);
    if (!look) return std::nullopt;
    const QString gamma = look->gamma.value_or(QString());
    const QString primaries = look->primaries.value_or(QString());
    const QString g = gamma.toLower(), p = primaries.toLower();
    // This test must stay ahead of the general "s-log" one below, which would match S-Log3 as
    // well.
    if (g.startsWith(QStringLiteral("s-log3"))) {
        // The primaries decide between the two gamuts. The end of the gamma text counts only when
        // the primaries are empty, as with "S-Log3-Cine" standing alone.
        const bool cine = p.contains(QStringLiteral("cine")) || (p.isEmpty() && g.endsWith(QStringLiteral("cine")));
        return Detected{cine ? QStringLiteral("sony-slog3-sgamut3cine") : QStringLiteral("sony-slog3-sgamut3"),
                        sonyReason(gamma, primaries)};
    }
    if (g.startsWith(QStringLiteral("s-log")))
        return Detected{QString(), QStringLiteral("Sony XML: ") + gamma + QStringLiteral(" (no built-in LUT)")};
    if (!g.isEmpty()) return Detected{QString(), QStringLiteral("Sony XML: ") + gamma + QStringLiteral(" (not log)")};
    return std::nullopt;
}

Detected cameraModel(const std::optional<ClipInfo>& info)
{
    const QString camera = info && info->camera ? info->camera->toUpper() : QString();
    // No id at all, unlike an empty one, is what makes resolve() try the fallback LUT.
    if (!camera.contains(QStringLiteral("ALEXA")) && !camera.contains(QStringLiteral("AMIRA")))
        return Detected{std::nullopt, QStringLiteral("camera not recognised")};
    // Matches "ALEXA 35" and "ALEXA35" but not "ALEXA 350", because a word boundary must follow
    // the digits. It is tested before the LogC3 answer, which would otherwise take in this camera
    // too.
    static const QRegularExpression alexa35(QStringLiteral("\\bALEXA\\s*35\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (alexa35.match(camera).hasMatch())
        return Detected{QStringLiteral("arri-logc4-awg4"), QStringLiteral("ARRI camera (assuming LogC4)")};
    return Detected{QStringLiteral("arri-logc3-awg3"), QStringLiteral("ARRI camera (assuming LogC3)")};
}

} // namespace

Detected braw(const std::optional<ClipInfo>& info)
{
    if (!info || !info->gamma || info->gamma->isEmpty())
        return Detected{QStringLiteral("bmd-film-gen5"),
                        QStringLiteral("Blackmagic RAW (gamma not stated — assuming Film Gen 5)")};
    QString label = *info->gamma;
    // The generation joins the label before the tests, so a refusal names it too: generation 4
    // reads "Blackmagic Design Film Gen 4 (no built-in LUT)".
    if (info->colorScienceGen) label += QStringLiteral(" Gen ") + QString::number(*info->colorScienceGen);
    if (info->gamma->compare(QStringLiteral("Blackmagic Design Film"), Qt::CaseInsensitive) != 0)
        return Detected{QString(), QStringLiteral("Blackmagic RAW: ") + label + QStringLiteral(" (not log)")};
    // An unstated generation passes this test and gets the Gen 5 LUT.
    if (info->colorScienceGen && *info->colorScienceGen < 5)
        return Detected{QString(), QStringLiteral("Blackmagic RAW: ") + label + QStringLiteral(" (no built-in LUT)")};
    return Detected{QStringLiteral("bmd-film-gen5"), QStringLiteral("Blackmagic RAW: ") + label};
}

Detected detect(const Clip& clip, const std::optional<ClipInfo>& info, const QString& clipFullPath)
{
    switch (clip.format) {
    case ClipFormat::arriraw: {
        // Unread metadata is replaced by an empty ClipInfo, and any colour space other than this
        // exact name leads to the LogC3 LUT.
        const bool logC4 = ARRIRAWBackend::colorSpace(std::nullopt, info.value_or(ClipInfo()))
            == QLatin1String("AWG4/D65/LogC4");
        return logC4 ? Detected{QStringLiteral("arri-logc4-awg4"), QStringLiteral("ARRIRAW (LogC4)")}
                     : Detected{QStringLiteral("arri-logc3-awg3"), QStringLiteral("ARRIRAW (LogC3)")};
    }
    case ClipFormat::r3d:
        return Detected{QStringLiteral("red-log3g10-rwg"), QStringLiteral("RED R3D (IPP2 Log3G10)")};
    case ClipFormat::braw:
        return braw(info);
    default:
        // The sidecar outranks the camera name, even when it only says that no LUT applies.
        if (const auto fromSidecar = sony(clipFullPath)) return *fromSidecar;
        return cameraModel(info);
    }
}

LutUse resolve(const Clip& clip, const std::optional<ClipInfo>& info, const QString& clipFullPath,
               const ProxySettings& settings, const LutCatalog& catalog)
{
    switch (effectiveMode(settings)) {
    case LutMode::off:
        return LutUse::off(LutUse::offInSettings());
    case LutMode::custom:
        if (settings.lutPath && !settings.lutPath->isEmpty())
            return LutUse{QStringLiteral("custom"), std::nullopt, QFileInfo(*settings.lutPath).fileName(),
                          QStringLiteral("custom LUT"), settings.lutPath};
        return LutUse::off(QStringLiteral("no custom LUT selected"));
    case LutMode::builtin:
        if (const auto lut = catalog.find(settings.lutBuiltin))
            return fromCatalog(QStringLiteral("builtin"), *lut, QStringLiteral("selected in settings"));
        return LutUse::off(QStringLiteral("built-in LUT not found"));
    case LutMode::auto_:
        break;
    }
    // Tested after the explicit modes, so a custom file works without any catalogue.
    if (catalog.luts.empty()) return LutUse::off(QStringLiteral("built-in LUTs missing"));
    const Detected d = detect(clip, info, clipFullPath);
    if (d.id && !d.id->isEmpty()) {
        if (const auto lut = catalog.find(d.id)) return fromCatalog(QStringLiteral("auto"), *lut, d.reason);
        // A recognised camera whose LUT is not in the catalogue gets none; the fallback is kept
        // for unrecognised cameras.
        return LutUse::off(QStringLiteral("built-in LUT not found"));
    }
    if (d.id) return LutUse::off(d.reason);
    if (const auto lut = catalog.find(settings.lutFallback))
        return fromCatalog(QStringLiteral("fallback"), *lut, QStringLiteral("camera not recognised — fallback LUT"));
    return LutUse::off(QStringLiteral("camera not recognised"));
}

} // namespace LutResolver

} // namespace tarvo
