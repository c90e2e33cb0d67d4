/*
 * Reads the facts of ARRIRAW clips through art-cmd and renders the clips to a ProRes intermediate
 * that ffmpeg-style input arguments can take. For the facts, probe exports one frame's metadata as
 * JSON, parse flattens it into a table of dotted keys and picks values by key ending, and
 * frameCount fills in a missing length. For the render, source has args build the command and any
 * crop parameters, writes those to a work folder, runs the tool and hands the result on. The
 * methods share no fields; what they need travels in their arguments, ClipInfo above all.
 */
#include "media/ARRIRAWBackend.h"

#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Timecode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace tarvo {

namespace {

// The decoder's metadata of one clip is a few KiB.
constexpr int64_t kMaxMetadataBytes = int64_t(16) << 20;

const QString kTool = QStringLiteral("art-cmd");
const QString kLogC4 = QStringLiteral("AWG4/D65/LogC4");
const QString kLogC3 = QStringLiteral("AWG3/D65/LogC3");

using Flat = QMap<QString, QJsonValue>;

// Each leaf is stored under the path of its object keys; array elements add nothing to the path,
// so they compete for the same key and the first one wins. {"a":[{"b":1},{"b":2}]} gives "a.b" =
// 1. Empty objects and arrays leave no entry.
void walk(const QJsonValue& value, const QString& prefix, Flat& table)
{
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) walk(*it, prefix + it.key() + QLatin1Char('.'), table);
    } else if (value.isArray()) {
        for (const QJsonValue& e : value.toArray()) walk(e, prefix, table);
    } else if (!prefix.isEmpty()) {
        // The prefix ends with the dot added for a child, which is cut off here. The empty prefix
        // of a bare root value has no key and is skipped.
        const QString key = prefix.left(prefix.size() - 1);
        if (!table.contains(key)) table.insert(key, value);
    }
}

// Matches by the end of the key, so callers need not know how deep a value is nested. The map is
// sorted, so with several matches the first in key order is taken, not the first in the JSON.
std::optional<QJsonValue> valueOf(const Flat& t, const QString& suffix)
{
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it.key().endsWith(suffix)) return *it;
    return std::nullopt;
}

std::optional<QString> textOf(const Flat& t, const QString& suffix)
{
    const auto v = valueOf(t, suffix);
    // Only the first match is judged: if it is not text the answer is none, even when a later key
    // would hold text.
    if (v && v->isString()) return v->toString();
    return std::nullopt;
}

std::optional<int64_t> intOf(const Flat& t, const QString& suffix)
{
    const auto v = valueOf(t, suffix);
    if (!v) return std::nullopt;
    if (v->isBool()) return v->toBool() ? 1 : 0;
    if (v->isDouble()) {
        const double d = std::trunc(v->toDouble());
        // The bound lies just below 2^63 (about 9.22e18); converting a double beyond the range of
        // int64_t is undefined, so such values, infinities and NaN are refused first.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
        return int64_t(d);
    }
    if (v->isString()) {
        // The whole text must be a signed integer: "24.0" and " 24" give none. Digits that
        // overflow 64 bits pass the pattern but fail in toLongLong, and give none too.
        static const QRegularExpression form(QStringLiteral("^[+-]?\\d+$"));
        if (!form.match(v->toString()).hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong n = v->toString().toLongLong(&ok);
        return ok ? std::optional<int64_t>(n) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> positive(std::optional<int64_t> v)
{
    // Zero, negative and too large sizes become none, which lets parse go on to its fallback key.
    if (!v || *v <= 0 || *v > INT32_MAX) return std::nullopt;
    return int(*v);
}

// The shortest decimal text of a number, with ".0" for whole numbers (25 gives "25.0").
QString numberText(double v)
{
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

std::optional<QString> captureRate(const Flat& t)
{
    std::optional<QJsonValue> leaf;
    // A rate within the frame metadata goes before one found elsewhere; the loop stops at the
    // first match, and the plain search by key ending follows only when there was none.
    for (auto it = t.begin(); it != t.end() && !leaf; ++it)
        if (it.key().startsWith(QStringLiteral("frameBasedMetadata.")) && it.key().endsWith(QStringLiteral("sensorSampleRate")))
            leaf = *it;
    if (!leaf) leaf = valueOf(t, QStringLiteral("sensorSampleRate"));
    if (!leaf) return std::nullopt;
    std::optional<QString> text;
    if (leaf->isString()) text = leaf->toString();
    else if (leaf->isDouble()) text = numberText(leaf->toDouble());
    return ClipInfo::checkedRate(ClipInfo::normalizeRate(text));
}

std::optional<double> squeezeOf(const Flat& t)
{
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (!it.key().toLower().contains(QStringLiteral("squeeze")) || !it->isDouble()) continue;
        double v = it->toDouble();
        // Values above 10 are read as thousandths: 2000 becomes 2.0, while 1.3 stays as it is. A
        // factor up to 1.01 counts as no squeeze, so 1000 gives none. The first numeric key naming
        // a squeeze decides, and later ones are not looked at.
        if (v > 10) v /= 1000;
        if (v > 1.01) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

// Takes numbers written as text only, the way ffprobe's JSON gives durations; a missing field or a
// bare JSON number leaves ok false.
double readDouble(const QJsonValue& v, bool& ok)
{
    ok = false;
    if (!v.isString()) return 0;
    return v.toString().toDouble(&ok);
}

// Removes a file when the probe ends, whatever happened.
struct RemoveAtEnd {
    QString path;
    // Runs on every way out of the probe, including an exception from the tool or the JSON check.
    // If the tool wrote nothing, the removal simply fails without effect. A copy of this object
    // would remove the file a second time, and possibly too early.
    ~RemoveAtEnd() { QFile::remove(path); }
};

} // namespace

QMap<QString, QJsonValue> ARRIRAWBackend::flatten(const QJsonObject& source)
{
    QJsonObject root = source;
    // Only the first frame's metadata matters (the export covers one frame).
    const QJsonValue fbm = root.value(QStringLiteral("frameBasedMetadata"));
    if (fbm.isObject() && fbm.toObject().value(QStringLiteral("frames")).isArray()) {
        QJsonObject o = fbm.toObject();
        const QJsonArray frames = o.value(QStringLiteral("frames")).toArray();
        // Cutting the list matters although walk keeps the first value of a key: a key absent from
        // the first frame would otherwise be filled from a later one. An empty list stays empty.
        o.insert(QStringLiteral("frames"), frames.isEmpty() ? QJsonArray() : QJsonArray{frames.first()});
        // QJsonObject has value semantics, so the changed copy has to be put back into root.
        root.insert(QStringLiteral("frameBasedMetadata"), o);
    }
    Flat table;
    walk(root, QString(), table);
    return table;
}

// Each value is optional: a missing or refused one leaves its field unset, except the codec, which
// falls back to a fixed name. Names, rates and the timecode pass the ClipInfo checks before they
// are stored.
ClipInfo ARRIRAWBackend::parse(const QJsonObject& root)
{
    const Flat t = flatten(root);
    ClipInfo info;
    info.codec = ClipInfo::checkedName(textOf(t, QStringLiteral("videoCodec"))).value_or(QStringLiteral("ARRIRAW"));
    info.width = positive(intOf(t, QStringLiteral("storedSize.width")));
    if (!info.width) info.width = positive(intOf(t, QStringLiteral("displayRect.width")));
    info.height = positive(intOf(t, QStringLiteral("storedSize.height")));
    if (!info.height) info.height = positive(intOf(t, QStringLiteral("displayRect.height")));
    if (auto rate = textOf(t, QStringLiteral("nativePictureEssenceDescriptor.file.sampleRate"))) {
        // A whole rate loses its denominator, "24/1" becoming "24"; "24000/1001" does not end in
        // "/1" and keeps its fraction.
        if (rate->endsWith(QStringLiteral("/1"))) rate->chop(2);
        info.frameRate = ClipInfo::checkedRate(rate);
    }
    info.captureFrameRate = captureRate(t);
    // A length of 1 or less is not taken, which leaves frames unset so that probe counts them
    // itself.
    if (const auto d = intOf(t, QStringLiteral("clipDuration")); d && *d > 1) info.frames = d;
    info.timecode = ClipInfo::checkedTimecode(textOf(t, QStringLiteral("frames.timecode")));
    info.camera = ClipInfo::checkedName(textOf(t, QStringLiteral("cameraModel")));
    info.logEncoding = ClipInfo::checkedName(textOf(t, QStringLiteral("sceneColorEncodingTransferCurve")));
    info.squeeze = squeezeOf(t);
    // The presence of a sound descriptor is all that is tested; the value of blockAlign is not
    // used, and the channel count is set to 2 whenever one exists.
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it.key().endsWith(QStringLiteral("nativeSoundEssenceDescriptorList.blockAlign"))) {
            info.audioChannels = 2;
            break;
        }
    return info;
}

// Needs tools.artCmd to be set, as it is dereferenced without a test. Failures of the export or of
// its JSON reach the caller as exceptions, whereas an unknown frame count just leaves frames and
// duration unset.
ClipInfo ARRIRAWBackend::probe(const QString& clipPath, const ExternalTools& tools) const
{
    // The random part of the name keeps probes running at the same time from writing to one
    // another's file.
    const QString json = QDir::tempPath() + QStringLiteral("/art-meta-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    const RemoveAtEnd cleanup{json};
    ToolProcess::run(*tools.artCmd,
                     {QStringLiteral("export"), QStringLiteral("--input"), clipPath, QStringLiteral("--output"), json,
                      QStringLiteral("--skip-audio"), QStringLiteral("--skip-look"), QStringLiteral("--start"),
                      QStringLiteral("0"), QStringLiteral("--duration"), QStringLiteral("1")},
                     QDir::tempPath(), 180.0);
    const QByteArray bytes = IO::readRegularFile(json, kMaxMetadataBytes);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw Json::DecodeError(QStringLiteral("art-cmd metadata: ") + error.errorString());
    // Valid JSON may still be an array at the top, which holds none of the expected keys.
    if (!doc.isObject()) throw ToolError(kTool, -1, QStringLiteral("unreadable metadata"));

    ClipInfo info = parse(doc.object());
    // The rate comes first because both the count from ffprobe and the duration depend on it. With
    // 250 frames at 25 fps the duration is 10 seconds.
    const auto fps = Timecode::fps(info.frameRate);
    if (!info.frames) info.frames = frameCount(clipPath, fps, tools);
    if (info.frames && fps && *fps > 0) info.duration = double(*info.frames) / *fps;
    return info;
}

// A folder is a clip of one file per frame, so its .ari and .arx files are counted and fps is not
// needed. For a single file the length comes from ffprobe, by ticks when one tick is one frame,
// otherwise by seconds times fps. None means unknown; a count of 0 is not returned.
std::optional<int64_t> ARRIRAWBackend::frameCount(const QString& path, std::optional<double> fps,
                                                  const ExternalTools& tools)
{
    if (QFileInfo(path).isDir()) {
        int64_t count = 0;
        for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString ext = QFileInfo(name).suffix().toLower();
            if (ext == QLatin1String("ari") || ext == QLatin1String("arx")) ++count;
        }
        return count > 0 ? std::optional<int64_t>(count) : std::nullopt;
    }
    if (!tools.ffprobe) return std::nullopt;
    QString out;
    try {
        out = ToolProcess::run(*tools.ffprobe,
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=duration_ts,time_base,duration:format=duration"),
                                QStringLiteral("-of"), QStringLiteral("json"), path},
                               std::nullopt, 60.0);
    } catch (...) {
        // A failing ffprobe costs only the frame count, not the whole probe.
        return std::nullopt;
    }
    const auto root = Json::parseObject(out.toUtf8());
    if (!root) return std::nullopt;
    QJsonObject stream;
    const QJsonValue streams = root->value(QStringLiteral("streams"));
    if (streams.isArray() && !streams.toArray().isEmpty() && streams.toArray().first().isObject())
        stream = streams.toArray().first().toObject();

    // Holds the two halves of the time base, so "1/24" gives 1 and 24. Pieces that are not numbers
    // are dropped, and the size test below then rejects the pair.
    QList<double> base;
    if (stream.value(QStringLiteral("time_base")).isString())
        for (const QString& piece : stream.value(QStringLiteral("time_base")).toString().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const double d = piece.toDouble(&ok);
            if (ok) base << d;
        }
    std::optional<int64_t> ticks;
    const QJsonValue dts = stream.value(QStringLiteral("duration_ts"));
    if (dts.isDouble()) ticks = int64_t(dts.toDouble());
    else if (dts.isString()) {
        bool ok = false;
        const qlonglong n = dts.toString().toLongLong(&ok);
        if (ok) ticks = n;
    }
    // Ticks equal frames only when the inverted time base matches the frame rate: 1001/24000 gives
    // 23.976 and fits a 23.976 clip, while 1/1000 gives 1000 and does not. In that case the
    // duration in seconds is used.
    if (base.size() == 2 && base[0] != 0 && fps && *fps > 0 && std::fabs(base[1] / base[0] - *fps) < 0.01
        && ticks && *ticks > 0)
        return ticks;

    bool ok = false;
    double seconds = readDouble(stream.value(QStringLiteral("duration")), ok);
    // The container's duration stands in when the stream has none that can be read.
    if (!ok) seconds = readDouble(root->value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")), ok);
    // Written as !(x > 0) so that NaN is refused along with zero and negative numbers.
    if (!ok || !fps || !(*fps > 0) || !(seconds > 0)) return std::nullopt;
    // Rounded, not cut: 10.01 seconds at 23.976 fps is 239.9998, which has to become 240 and not
    // 239.
    return int64_t(std::round(seconds * *fps));
}

// The clues are asked in order: the LUT's file name, the clip's log encoding, then the camera
// model, with LogC3 when none of them tells. An unset LUT gives an empty name that matches no
// mark.
QString ARRIRAWBackend::colorSpace(const std::optional<QString>& lut, const ClipInfo& info)
{
    const QString name = lut ? QFileInfo(*lut).fileName().toLower() : QString();
    if (name.contains(QStringLiteral("logc4"))) return kLogC4;
    // Plain "logc" needs a separator after it, so "ARRI_LogC_709.cube" counts as LogC3, while
    // "logc" followed by some other character leaves the choice to the clip. LogC4 was tested
    // before, so it wins when a name holds both.
    for (const char* mark : {"logc3", "logc ", "logc_", "logc-"})
        if (name.contains(QLatin1String(mark))) return kLogC3;
    if (info.logEncoding) return info.logEncoding->toLower().contains(QLatin1Char('4')) ? kLogC4 : kLogC3;
    if (info.camera) {
        // The word boundaries accept "ALEXA 35" and "ALEXA35" but not "ALEXA 350".
        static const QRegularExpression alexa35(QStringLiteral("\\bALEXA\\s*35\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        return alexa35.match(*info.camera).hasMatch() ? kLogC4 : kLogC3;
    }
    return kLogC3;
}

// Builds the command line only; nothing is written or run. When parameters is set, the caller must
// write it to parametersFile before starting the tool, because the arguments already point there.
ARRIRAWBackend::Args ARRIRAWBackend::args(const QString& input, const QString& output,
                                          const ClipInfo& info, const ProxySettings& settings,
                                          const RawLook& look, const QString& parametersFile)
{
    Args a;
    a.arguments = {QStringLiteral("process"), QStringLiteral("--input"), input, QStringLiteral("--video-codec"),
                   QStringLiteral("prores422lt"), QStringLiteral("--deflip"), QStringLiteral("--output"), output};
    const double s = info.squeeze.value_or(1.0);
    std::optional<ProxySettings::Rect> crop;
    // The crop is asked for in displayed pixels, with the stored width multiplied by the squeeze.
    // Without both dimensions there is no crop and the tool scales the whole picture.
    if (info.width && info.height) crop = settings.frameCrop(int64_t(*info.width * s), *info.height);
    if (crop) {
        // art-cmd crops in stored (squeezed) pixels and scales the result itself.
        const int64_t x = int64_t(double(crop->x) / s) & ~int64_t(1);
        // Offsets and widths are divided by the squeeze and made even by clearing the lowest bit.
        // With a squeeze of 2, a crop at x 102 and 3840 wide becomes x 50 (from 51) and width
        // 1920.
        const int64_t w = int64_t(double(crop->w) / s) & ~int64_t(1);
        const int64_t th = settings.height & ~int64_t(1);
        // The width follows from the crop as rounded, so the proportions hold, and doubling a
        // rounded half keeps it even. For the 1920 stored pixels above, a crop height of 2160 and
        // a target of 1080, it is 2 * round(2 * 1920 * 1080 / 2160 / 2) = 1920.
        const int64_t tw = 2 * int64_t(std::round(s * double(w) * double(th) / double(crop->h) / 2));
        const QJsonObject params{
            {QStringLiteral("inputCrop"),
             QJsonObject{{QStringLiteral("displayXOffsetOverride"), qint64(x)},
                         {QStringLiteral("displayYOffsetOverride"), qint64(crop->y)},
                         {QStringLiteral("displayWidthOverride"), qint64(w)},
                         {QStringLiteral("displayHeightOverride"), qint64(crop->h)}}},
            {QStringLiteral("outputScaling"),
             QJsonObject{{QStringLiteral("targetWidth"), qint64(tw)}, {QStringLiteral("targetHeight"), qint64(th)}}}};
        a.parameters = Json::compact(params);
        a.cropped = true;
        a.arguments << QStringLiteral("--parameters") << parametersFile;
    } else {
        // Needed only without a crop; with one, the target width already contains the squeeze.
        if (info.squeeze && *info.squeeze > 1.01) a.arguments << QStringLiteral("--desqueeze");
        a.arguments << QStringLiteral("--output-height") << QString::number(settings.height);
    }
    // With a LUT the picture is put out in a log colour space for it, the look's own choice going
    // before the one derived from the clip. Otherwise the look embedded in the clip is used.
    if (look.lutApplied)
        a.arguments << QStringLiteral("--target-colorspace")
                    << look.targetColorSpace.value_or(colorSpace(std::nullopt, info));
    else
        a.arguments << QStringLiteral("--embedded-look");
    return a;
}

QString ARRIRAWBackend::logTail(const QString& output)
{
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\v\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    // Drops two leading bracketed fields, so "[10:15] [main] [error] no space" becomes "[error] no
    // space" and the level tests below can match at the start of the line.
    static const QRegularExpression prefix(QStringLiteral("^\\[[^\\]]*\\]\\s*\\[[^\\]]*\\]\\s*"));
    QStringList lines, errors;
    for (QString line : output.split(breaks, Qt::SkipEmptyParts)) {
        line = trimmingBlanks(line).remove(prefix).left(300);
        if (line.isEmpty()) continue;
        lines << line;
        if (line.startsWith(QStringLiteral("[error]")) || line.startsWith(QStringLiteral("[critical]"))) errors << line;
    }
    // Error lines, if there are any, replace the rest of the output; otherwise the last three
    // lines have to explain the failure.
    if (!errors.isEmpty()) return errors.join(QStringLiteral(" | "));
    return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" | "));
}

FrameSource ARRIRAWBackend::source(const QString& clipPath, const ClipInfo& info,
                                   const ProxySettings& settings, const RawLook& look,
                                   const ExternalTools& tools, const QString& tempDir,
                                   std::optional<double> singleFrameAt,
                                   const CancelFn& isCancelled) const
{
    // Refused before a folder is made or the tool is started, so a request for a single frame
    // costs no render.
    if (singleFrameAt) throw ToolError(kTool, -1, QStringLiteral("thumbnail from proxy"));
    const QString work = RawBackends::freshDir(tempDir, QStringLiteral("ari"));
    const QString intermediate = work + QStringLiteral("/intermediate.mxf");
    const QString parametersFile = work + QStringLiteral("/parameters.json");
    const Args a = args(clipPath, intermediate, info, settings, look, parametersFile);
    if (a.parameters) {
        // NewOnly refuses a file that already exists, and the size and flush checks catch a short
        // write. The block closes the file before art-cmd starts, so the tool reads it complete.
        QFile f(parametersFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(*a.parameters) != a.parameters->size()
            || !f.flush())
            throw IOError(QStringLiteral("write ") + parametersFile + QStringLiteral(": ") + f.errorString());
    }
    const auto run = ToolProcess::runCombined(*tools.artCmd, a.arguments, work, isCancelled);
    const QString tail = logTail(run.output);
    if (run.status != 0) throw ToolError(kTool, run.status, tail);
    // An exit status of 0 is not enough: without the intermediate there is nothing to read, and
    // the log's tail is added to the error when there is one.
    if (!QFileInfo::exists(intermediate))
        throw ToolError(kTool, 0, QStringLiteral("no output file") + (tail.isEmpty() ? QString() : QStringLiteral(": ") + tail));
    FrameSource src;
    src.inputArgs = {QStringLiteral("-i"), intermediate};
    src.audioFromInput = true;
    // Tells whoever uses the source that the crop is already in the picture, so it is not applied
    // twice.
    src.alreadyCropped = a.cropped;
    // The work folder has to outlive this call because the input lies in it; it is handed over for
    // removal afterwards.
    src.cleanup = {work};
    return src;
}

} // namespace tarvo
