/*
 * Asks REDline for a clip's metadata and has it render the movie ffmpeg will read. For a probe,
 * the printed text becomes a table of keys and values, find or exact picks a value by its wording,
 * digits or rate makes a number of it, and parseMeta fills the ClipInfo. For a proxy, the clip
 * height learned there helps choose the render resolution, and the movie goes into a new folder
 * that the returned FrameSource lists for cleanup. Both paths dereference tools.redline unchecked,
 * so isAvailable has to be true first.
 */
#include "media/R3DBackend.h"

#include <cmath>

namespace tarvo {

namespace {

using Table = std::vector<std::pair<QString, QString>>;

// Cuts each line at its first colon only, so "Abs TC: 01:02:03:04" keeps its whole timecode as
// value. Lines stay in printed order because find takes the first match.
Table table(const QString& text)
{
    Table t;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString key = trimmingBlanks(line.left(colon)).toLower();
        const QString value = line.mid(colon + 1).trimmed();
        bool seen = false;
        // A repeated key keeps its first value, even when that value is empty.
        for (const auto& [k, v] : t) seen = seen || k == key;
        if (!seen) t.emplace_back(key, value);
    }
    return t;
}

// For each searched key in turn, the first line whose key contains it; an empty value moves on to
// the next searched key.
std::optional<QString> find(const Table& t, std::initializer_list<const char*> keys)
{
    // The order of the wordings outranks the order of the lines: a later line matching the first
    // wording beats an earlier line matching the second.
    for (const char* key : keys) {
        for (const auto& [k, v] : t) {
            if (!k.contains(QLatin1String(key))) continue;
            if (!v.isEmpty()) return v;
            break;
        }
    }
    return std::nullopt;
}

// Needs the whole key to match, in lower case as table stores it.
std::optional<QString> exact(const Table& t, const char* key)
{
    for (const auto& [k, v] : t)
        if (k == QLatin1String(key)) return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    return std::nullopt;
}

// Only the numerals of the value count ("4,096 px" is 4096).
std::optional<int64_t> digits(const std::optional<QString>& value)
{
    if (!value) return std::nullopt;
    QString kept;
    for (const QChar c : *value)
        if (c.isDigit()) kept += c;
    // isDigit also accepts numerals of other scripts; one of those rejects the whole value.
    for (const QChar c : kept)
        if (c < u'0' || c > u'9') return std::nullopt;
    // Conversion fails on an empty text and on overflow, so a value without numerals gives nothing
    // rather than 0.
    bool ok = false;
    const qlonglong n = kept.toLongLong(&ok);
    return ok ? std::optional<int64_t>(n) : std::nullopt;
}

// Reads the first word only: "23.976 fps" gives 23.976. Zero, negative and non-finite numbers are
// refused, which lets parseMeta divide by the result.
std::optional<double> rate(const std::optional<QString>& value)
{
    if (!value) return std::nullopt;
    const QString word = value->split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    bool ok = false;
    const double r = word.toDouble(&ok);
    if (!ok || !std::isfinite(r) || !(r > 0)) return std::nullopt;
    return r;
}

} // namespace

ClipInfo R3DBackend::parseMeta(const QString& text)
{
    const Table t = table(text);
    ClipInfo info;
    info.codec = QStringLiteral("REDCODE RAW");
    // Larger numbers would be altered by the cast to int. No lower bound is needed, since digits
    // drops any minus sign.
    auto size = [](std::optional<int64_t> v) -> std::optional<int> {
        if (!v || *v > INT32_MAX) return std::nullopt;
        return int(*v);
    };
    info.width = size(digits(find(t, {"frame width", "width"})));
    info.height = size(digits(find(t, {"frame height", "height"})));
    const auto record = rate(find(t, {"record fps", "record frame rate", "sensor fps", "sensor frame rate"}));
    auto project = rate(find(t, {"project fps", "project frame rate", "timebase", "playback fps"}));
    // The bare wordings need exact: as a substring, "fps" would also match "record fps" and pass
    // the capture rate off as the project rate.
    if (!project) project = rate(exact(t, "fps"));
    if (!project) project = rate(exact(t, "frame rate"));
    if (record) info.captureFrameRate = RawBackends::rational(*record);
    // Playback runs at the project rate: 240 frames recorded at 120 fps in a 24 fps project last
    // 10 seconds, not 2.
    const auto clipRate = project ? project : record;
    // With no rate at all, only codec and picture size are filled in.
    if (!clipRate) return info;
    info.frameRate = RawBackends::rational(*clipRate);
    if (const auto frames = digits(find(t, {"total frames", "frame count", "frames"}))) {
        info.frames = frames;
        info.duration = double(*frames) / *clipRate;
    }
    info.timecode = ClipInfo::checkedTimecode(find(t, {"abs tc", "absolute timecode", "timecode", "edge tc"}));
    info.camera = ClipInfo::checkedName(find(t, {"camera model", "camera"}));
    return info;
}

ClipInfo R3DBackend::probe(const QString& clipPath, const ExternalTools& tools) const
{
    return parseMeta(ToolProcess::run(*tools.redline,
                                      {QStringLiteral("--i"), clipPath, QStringLiteral("--printMeta"),
                                       QStringLiteral("1")},
                                      std::nullopt, metadataTimeout_));
}

// Picks the smallest render that still reaches the proxy height. For a 4320-line clip, 1080 gives
// a quarter, 1440 a half and 2880 full size; an unknown height uses that same clip's limits.
QString R3DBackend::resolution(int64_t p, std::optional<int> clipHeight)
{
    if (clipHeight) {
        const int64_t h = *clipHeight;
        if (p <= h / 4) return QStringLiteral("4");
        if (p <= h / 2) return QStringLiteral("3");
        return QStringLiteral("1");
    }
    if (p <= 1080) return QStringLiteral("4");
    if (p <= 2160) return QStringLiteral("3");
    return QStringLiteral("1");
}

QStringList R3DBackend::renderArgs(const QString& clipPath, const QString& workDir,
                                   const QString& res, bool lutApplied)
{
    QStringList args{QStringLiteral("--i"), clipPath, QStringLiteral("--outDir"), workDir,
                     QStringLiteral("--o"), QStringLiteral("intermediate"), QStringLiteral("--format"),
                     QStringLiteral("201"), QStringLiteral("--PRcodec"), QStringLiteral("2"),
                     QStringLiteral("--res"), res, QStringLiteral("--useMeta")};
    // IPP2, REDWideGamutRGB and Log3G10: what the RED LUT of the catalogue expects.
    if (lutApplied)
        args << QStringLiteral("--colorSciVersion") << QStringLiteral("3") << QStringLiteral("--colorSpace")
             << QStringLiteral("25") << QStringLiteral("--gammaCurve") << QStringLiteral("34");
    return args;
}

FrameSource R3DBackend::source(const QString& clipPath, const ClipInfo& info,
                               const ProxySettings& settings, const RawLook& look,
                               const ExternalTools& tools, const QString& tempDir,
                               std::optional<double> singleFrameAt,
                               const CancelFn& isCancelled) const
{
    if (singleFrameAt) throw ToolError(QStringLiteral("REDline"), -1, QStringLiteral("thumbnail from proxy"));
    // The folder is new for this run, so the movie found below can't be left over from an earlier
    // render.
    const QString work = RawBackends::freshDir(tempDir, QStringLiteral("r3d"));
    ToolProcess::run(*tools.redline,
                     renderArgs(clipPath, work, resolution(settings.height, info.height), look.lutApplied),
                     std::nullopt, std::nullopt, isCancelled);
    const auto movie = RawBackends::newestFile(work, QStringLiteral("mov"));
    if (!movie) throw ToolError(QStringLiteral("REDline"), -1, QStringLiteral("no output in ") + work);
    FrameSource src;
    src.inputArgs = {QStringLiteral("-i"), *movie};
    src.audioFromInput = true;
    // The movie lies in this folder, so it may be removed only after ffmpeg has finished reading.
    src.cleanup = {work};
    return src;
}

} // namespace tarvo
