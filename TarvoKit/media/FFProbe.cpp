/*
 * Turns ffprobe's JSON report on a media file into a ClipInfo. read() runs the tool and hands its
 * text to parse(), which sorts the streams into one picture and a list of sound streams and lets
 * helpers fill in the result step by step. The order of those steps matters: the container's
 * duration replaces the picture's, and the tag search fills in a timecode only if the picture
 * stream gave none. Values of an unexpected form end up absent, so a damaged field costs only
 * itself.
 */
#include "media/FFProbe.h"

#include "media/ProxySettings.h"
#include "media/ToolProcess.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

namespace tarvo::FFProbe {

namespace {

// The pattern is tested first because toLongLong alone would also take text with blanks around it.
// It lets through only a sign and digits, so "N/A" gives nothing; a number too large for 64 bits
// passes the pattern but clears ok.
std::optional<int64_t> strictInt(const std::optional<QString>& text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?\\d+$"));
    if (!text || !form.match(*text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong v = text->toLongLong(&ok);
    return ok ? std::optional<int64_t>(v) : std::nullopt;
}

std::optional<double> strictDouble(const std::optional<QString>& text)
{
    static const QRegularExpression form(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!text || !form.match(*text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text->toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// A missing or mistyped member becomes an empty object, so nested lookups such as tags and then
// timecode need no check in between.
QJsonObject objectOf(const QJsonValue& v) { return v.isObject() ? v.toObject() : QJsonObject(); }

// A stream or container bit rate, counted only when positive.
std::optional<int64_t> bitRate(const QJsonObject& o)
{
    const auto r = strictInt(Json::optString(o, QStringLiteral("bit_rate"), Json::Mode::lenient));
    return r && *r > 0 ? r : std::nullopt;
}

// ffprobe lists embedded cover art as a video stream with attached_pic set to 1. Without a
// disposition the lookup is empty, which does not equal 1, so the stream counts as a real picture.
bool isCoverPicture(const QJsonObject& stream)
{
    return Json::optInt64(objectOf(stream.value(QStringLiteral("disposition"))),
                          QStringLiteral("attached_pic"), Json::Mode::lenient)
        == 1;
}

void readVideoStream(const QJsonObject& v, ClipInfo& info)
{
    const auto codecName = Json::optString(v, QStringLiteral("codec_name"), Json::Mode::lenient);
    const auto profile = Json::optString(v, QStringLiteral("profile"), Json::Mode::lenient);
    // Joining a list avoids stray blanks: "h264" and "High" give "h264 High", a lone name stays as
    // it is, and with neither the codec is an empty string.
    QStringList codec;
    if (codecName) codec << *codecName;
    if (profile) codec << *profile;
    info.codec = codec.join(QLatin1Char(' '));
    // The picture size is taken only from a stream whose codec ffprobe could name; zero or
    // negative sizes leave the fields unset.
    if (codecName && *codecName != QLatin1String("unknown")) {
        const auto w = Json::optInt(v, QStringLiteral("width"), Json::Mode::lenient);
        const auto h = Json::optInt(v, QStringLiteral("height"), Json::Mode::lenient);
        if (w && *w > 0) info.width = w;
        if (h && *h > 0) info.height = h;
    }
    // A rate of an unexpected form is treated like a missing one, so the fallback applies.
    const auto avg = ClipInfo::checkedRate(Json::optString(v, QStringLiteral("avg_frame_rate"), Json::Mode::lenient));
    // ffprobe writes "0/0" for an average rate it could not determine, so that value gives way to
    // r_frame_rate too.
    if (avg && *avg != QLatin1String("0/0"))
        info.frameRate = avg;
    else
        info.frameRate = ClipInfo::checkedRate(Json::optString(v, QStringLiteral("r_frame_rate"), Json::Mode::lenient));
    info.frames = strictInt(Json::optString(v, QStringLiteral("nb_frames"), Json::Mode::lenient));
    info.timecode = ClipInfo::checkedTimecode(
        Json::optString(objectOf(v.value(QStringLiteral("tags"))), QStringLiteral("timecode"), Json::Mode::lenient));
    info.colorRange = Json::optString(v, QStringLiteral("color_range"), Json::Mode::lenient);
    // Provisional: parse() overwrites this when the container states a duration of its own.
    info.duration = strictDouble(Json::optString(v, QStringLiteral("duration"), Json::Mode::lenient));
}

void readBitrate(const std::optional<QJsonObject>& video, const QList<QJsonObject>& audio,
                 const QJsonObject& format, ClipInfo& info)
{
    if (video) {
        if (const auto r = bitRate(*video)) {
            info.videoBitrate = r;
            return;
        }
    }
    // Without a rate of its own, the picture's share is the container's less the sound's.
    if (const auto total = bitRate(format)) {
        int64_t rest = *total;
        // For a container rate of 10000000 and sound streams of 1536000 and of unknown rate, the
        // picture gets 8464000. A sound stream without a rate subtracts nothing, so its share
        // stays in the result, which makes this an estimate from above.
        for (const QJsonObject& a : audio) rest -= bitRate(a).value_or(0);
        if (rest > 0) info.videoBitrate = rest;
    }
}

void readTags(const QList<QJsonObject>& streams, const QJsonObject& format, ClipInfo& info)
{
    const QJsonObject tags = objectOf(format.value(QStringLiteral("tags")));
    // The picture stream's timecode, read earlier, wins; then comes the container's, then the
    // first acceptable one among all streams in file order.
    if (!info.timecode) {
        info.timecode = ClipInfo::checkedTimecode(Json::optString(tags, QStringLiteral("timecode"), Json::Mode::lenient));
        for (const QJsonObject& s : streams) {
            if (info.timecode) break;
            info.timecode = ClipInfo::checkedTimecode(
                Json::optString(objectOf(s.value(QStringLiteral("tags"))), QStringLiteral("timecode"), Json::Mode::lenient));
        }
    }
    // Make and model come first; product_name and then company_name are looked up only when both
    // are missing or blank.
    info.camera = camera(Json::optString(tags, QStringLiteral("com.apple.quicktime.make"), Json::Mode::lenient),
                         Json::optString(tags, QStringLiteral("com.apple.quicktime.model"), Json::Mode::lenient));
    if (!info.camera) info.camera = Json::optString(tags, QStringLiteral("product_name"), Json::Mode::lenient);
    if (!info.camera) info.camera = Json::optString(tags, QStringLiteral("company_name"), Json::Mode::lenient);
    // Checked once, on the name finally chosen.
    info.camera = ClipInfo::checkedName(info.camera);

    // The container's tags come first, then those of each stream in file order; the reel and the
    // recording date are both searched in this order.
    QList<QJsonObject> candidates{tags};
    for (const QJsonObject& s : streams) candidates << objectOf(s.value(QStringLiteral("tags")));
    for (const QJsonObject& c : candidates) {
        // The assignment is intended: the loop ends at the first object that yields a reel. Since
        // reel() tries its three keys within one object, a container's "reel" beats a stream's
        // "reel_name".
        if ((info.reel = reel(c))) break;
    }
    for (const QJsonObject& c : candidates) {
        for (auto it = c.begin(); it != c.end(); ++it) {
            // Keys are compared one by one because a direct lookup in a QJsonObject is
            // case-sensitive.
            if (it.key().toLower() != QLatin1String("creation_time")) continue;
            if (it->isString()) info.recorded = recordedDate(it->toString());
            // Just the first matching key of an object is tried. If its date is unreadable or
            // implausible, recorded stays empty and the next object gets its turn.
            break;
        }
        if (info.recorded) break;
    }
}

} // namespace

ClipInfo parse(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw Json::DecodeError(QStringLiteral("ffprobe output: ") + error.errorString());
    if (!doc.isObject()) throw ToolError(QStringLiteral("ffprobe"), 0, QStringLiteral("unreadable output"));
    const QJsonObject root = doc.object();

    QList<QJsonObject> streams;
    const QJsonValue list = root.value(QStringLiteral("streams"));
    if (list.isArray()) {
        // The stream list is taken whole or not at all: a single element that is not an object
        // leaves it empty, and only the container's data is then used.
        bool allObjects = true;
        for (const QJsonValue& s : list.toArray()) allObjects = allObjects && s.isObject();
        if (allObjects)
            for (const QJsonValue& s : list.toArray()) streams << s.toObject();
    }
    const QJsonObject format = objectOf(root.value(QStringLiteral("format")));

    ClipInfo info;
    std::optional<QJsonObject> video;
    QList<QJsonObject> audio;
    for (const QJsonObject& s : streams) {
        const auto type = Json::optString(s, QStringLiteral("codec_type"), Json::Mode::lenient);
        // The first video stream that is not cover art becomes the picture and later ones are
        // ignored, whereas every sound stream is collected.
        if (!video && type == QLatin1String("video") && !isCoverPicture(s)) video = s;
        if (type == QLatin1String("audio")) audio << s;
    }
    if (video) readVideoStream(*video, info);
    for (const QJsonObject& a : audio) {
        // An unknown channel count is entered as 0, so audioStreams still has one entry per sound
        // stream.
        const int channels = Json::optInt(a, QStringLiteral("channels"), Json::Mode::lenient).value_or(0);
        info.audioStreams << channels;
        info.audioChannels += channels;
    }
    if (const auto d = strictDouble(Json::optString(format, QStringLiteral("duration"), Json::Mode::lenient)))
        info.duration = d;
    readBitrate(video, audio, format, info);
    readTags(streams, format, info);
    return info;
}

ClipInfo read(const QString& tool, const QString& path, double timeout)
{
    const QString out = ToolProcess::run(
        tool,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
         QStringLiteral("-show_streams"), QStringLiteral("-show_format"), path},
        std::nullopt, timeout);
    // QJsonDocument parses UTF-8, hence the conversion back to bytes.
    return parse(out.toUtf8());
}

std::optional<QDateTime> recordedDate(const QString& text)
{
    const QString t = trimmingBlanks(text);
    static const QRegularExpression rfc3339(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    QDateTime date;
    if (rfc3339.match(t).hasMatch()) {
        QString shortened = t;
        // Cuts longer fractions to milliseconds before Qt parses them: "10:00:00.123456Z" becomes
        // "10:00:00.123Z".
        shortened.replace(QRegularExpression(QStringLiteral("(\\.\\d{3})\\d+")), QStringLiteral("\\1"));
        date = QDateTime::fromString(shortened, Qt::ISODateWithMs);
    } else {
        date = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // fromString takes text without a zone as local time. Setting the zone keeps the clock
        // reading, so 10:00:00 becomes 10:00:00 UTC instead of being shifted.
        if (date.isValid()) date.setTimeZone(QTimeZone::utc());
    }
    if (!date.isValid()) return std::nullopt;
    const qint64 ms = date.toMSecsSinceEpoch();
    // Rounds down before 1970 as well: -1500 ms gives -(2499 / 1000) = -2, where plain division
    // would give -1. An exact -1000 stays -1.
    const qint64 whole = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return ClipInfo::plausible(QDateTime::fromSecsSinceEpoch(whole, QTimeZone::utc()));
}

std::optional<QString> camera(const std::optional<QString>& make, const std::optional<QString>& model)
{
    const QString mk = make ? trimmingBlanks(*make) : QString();
    const QString md = model ? trimmingBlanks(*model) : QString();
    if (mk.isEmpty() && md.isEmpty()) return std::nullopt;
    if (mk.isEmpty()) return md;
    if (md.isEmpty()) return mk;
    // The comparison ignores letter case: make "Abc" with model "ABC 100" gives "ABC 100", not
    // "Abc ABC 100".
    if (md.toLower().startsWith(mk.toLower())) return md;
    return mk + QLatin1Char(' ') + md;
}

std::optional<QString> reel(const QJsonObject& tags)
{
    // The names form the outer loop, so their preference decides and not the order of keys in the
    // object. A value that checkedName rejects does not end the search; the next match or name is
    // tried.
    for (const char* name : {"reel_name", "tape_name", "reel"}) {
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (it.key().toLower() != QLatin1String(name) || !it->isString()) continue;
            if (const auto checked = ClipInfo::checkedName(it->toString())) return checked;
        }
    }
    return std::nullopt;
}

} // namespace tarvo::FFProbe
