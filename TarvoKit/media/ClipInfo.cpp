/*
 * Stores and reads the metadata of a clip, filters texts and dates that come from outside, and
 * makes the printed labels for rate, size and length. Rates are kept as texts and turned into
 * numbers by Timecode::fps only when a label or a comparison needs them, so a fraction such as
 * "24000/1001" stays exact in storage. normalizeRate brings a decoder's rate text into that stored
 * form and leaves the number cases to RawBackends::rational.
 */
#include "media/ClipInfo.h"

#include "media/ProxySettings.h"
#include "foundation/Json.h"

#include "foundation/Timecode.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// QString::number ignores the user's locale: always a full stop, never grouping.
QString fixed3(double v) { return QString::number(v, 'f', 3); }

// Held inside the 64-bit range: a duration read from a report on a disk may be any number.
int64_t roundHalfAway(double v)
{
    // Converting a double outside the range of int64_t is undefined behaviour, and 9.2e18 lies
    // just below the limit of about 9.223e18. NaN would pass through the clamp, so the caller must
    // rule it out first.
    return int64_t(std::clamp(std::round(v), -9.2e18, 9.2e18));
}

} // namespace

QJsonObject ClipInfo::toJson() const
{
    QJsonObject o;
    auto putS = [&](const char* key, const std::optional<QString>& v) {
        if (v) o.insert(QLatin1String(key), *v);
    };
    // The generic parameter lets one helper serve both optional<int> and optional<int64_t>.
    auto putI = [&](const char* key, const auto& v) {
        if (v) o.insert(QLatin1String(key), QJsonValue(qint64(*v)));
    };
    auto putD = [&](const char* key, const std::optional<double>& v) {
        if (v) o.insert(QLatin1String(key), *v);
    };
    putS("codec", codec);
    putI("width", width);
    putI("height", height);
    putS("frameRate", frameRate);
    putD("duration", duration);
    putI("frames", frames);
    putS("timecode", timecode);
    o.insert(QStringLiteral("audioChannels"), audioChannels);
    putS("camera", camera);
    putS("logEncoding", logEncoding);
    putD("squeeze", squeeze);
    putS("colorRange", colorRange);
    putS("gamma", gamma);
    putS("gamut", gamut);
    putI("colorScienceGen", colorScienceGen);
    putS("captureFrameRate", captureFrameRate);
    if (recorded) o.insert(QStringLiteral("recorded"), Json::isoDate(*recorded));
    putS("reel", reel);
    return o;
}

ClipInfo ClipInfo::fromJson(const QJsonValue& value)
{
    using namespace Json;
    const QJsonObject o = reqObject(value, QStringLiteral("clip metadata"));
    ClipInfo i;
    i.codec = optString(o, QStringLiteral("codec"), Json::Mode::strict);
    i.width = optInt(o, QStringLiteral("width"), Json::Mode::strict);
    i.height = optInt(o, QStringLiteral("height"), Json::Mode::strict);
    i.frameRate = optString(o, QStringLiteral("frameRate"), Json::Mode::strict);
    i.duration = optDouble(o, QStringLiteral("duration"), Json::Mode::strict);
    i.frames = optInt64(o, QStringLiteral("frames"), Json::Mode::strict);
    i.timecode = optString(o, QStringLiteral("timecode"), Json::Mode::strict);
    // toJson writes this key even for 0, but a record without it is accepted and read as 0
    // channels.
    i.audioChannels = optInt(o, QStringLiteral("audioChannels"), Json::Mode::strict).value_or(0);
    i.camera = optString(o, QStringLiteral("camera"), Json::Mode::strict);
    i.logEncoding = optString(o, QStringLiteral("logEncoding"), Json::Mode::strict);
    i.squeeze = optDouble(o, QStringLiteral("squeeze"), Json::Mode::strict);
    i.colorRange = optString(o, QStringLiteral("colorRange"), Json::Mode::strict);
    i.gamma = optString(o, QStringLiteral("gamma"), Json::Mode::strict);
    i.gamut = optString(o, QStringLiteral("gamut"), Json::Mode::strict);
    i.colorScienceGen = optInt(o, QStringLiteral("colorScienceGen"), Json::Mode::strict);
    i.captureFrameRate = optString(o, QStringLiteral("captureFrameRate"), Json::Mode::strict);
    // A date outside the plausible range is dropped without failing the whole record.
    i.recorded = plausible(optDate(o, QStringLiteral("recorded"), Json::Mode::strict));
    i.reel = optString(o, QStringLiteral("reel"), Json::Mode::strict);
    return i;
}

bool ClipInfo::isRateText(const QString& text)
{
    // The anchors make the whole text count: "25." and "-25" fail. Only the form is tested here;
    // the number itself is left to Timecode::fps.
    static const QRegularExpression form(QStringLiteral("^(\\d+|\\d+/\\d+|\\d+\\.\\d+)$"));
    return text.size() <= 32 && form.match(text).hasMatch();
}

std::optional<QString> ClipInfo::checkedRate(const std::optional<QString>& text)
{
    if (text && isRateText(*text)) return text;
    return std::nullopt;
}

std::optional<QString> ClipInfo::checkedTimecode(const std::optional<QString>& text)
{
    if (Timecode::isValid(text)) return text;
    return std::nullopt;
}

std::optional<QString> ClipInfo::checkedName(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    // The length and the characters are judged after trimming, so blanks at the ends do no harm,
    // while a tab inside the name rejects it.
    const QString t = text->trimmed();
    if (t.isEmpty() || t.size() > 255) return std::nullopt;
    for (const QChar c : t) {
        const auto cat = c.category();
        // The format category holds invisible characters such as direction marks, which could
        // change how a report line reads.
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line
            || cat == QChar::Separator_Paragraph || cat == QChar::Other_Format)
            return std::nullopt;
    }
    return t;
}

QString ClipInfo::label(const std::optional<QString>& rate)
{
    const auto r = Timecode::fps(rate);
    if (!r) return QString();
    const double rounded = std::round(*r);
    // Only an exactly whole rate loses its decimals: "50/2" gives "25", "24000/1001" gives
    // "23.976". The bound keeps the cast inside the integer range.
    if (rounded == *r && std::fabs(rounded) < 9.2e18) return QString::number(int64_t(rounded));
    return fixed3(*r);
}

QString ClipInfo::fpsLabel() const { return label(frameRate); }

bool ClipInfo::captureDiffers() const
{
    const auto c = Timecode::fps(captureFrameRate);
    const auto p = Timecode::fps(frameRate);
    // The tolerance lets two spellings of one rate agree: "24000/1001" and "23.976" lie about
    // 0.00002 apart. 24 against 23.976 differs by 0.024 and counts. If either rate is missing or
    // unreadable, nothing differs.
    return c && p && std::fabs(*c - *p) > 0.001;
}

QString ClipInfo::fpsSummary() const
{
    // Capture 50 and playback 25 give "50 fps · playback 25". A playback rate alone is returned as
    // the bare number "25", a capture rate alone as "50 fps".
    if (captureDiffers())
        return label(captureFrameRate) + QStringLiteral(" fps · playback ") + label(frameRate);
    const QString playback = label(frameRate);
    if (!playback.isEmpty()) return playback;
    const QString capture = label(captureFrameRate);
    if (!capture.isEmpty()) return capture + QStringLiteral(" fps");
    return QString();
}

QString ClipInfo::resolutionLabel() const
{
    if (!width || !height) return QString();
    return QString::number(*width) + QChar(0x00D7) + QString::number(*height);
}

QString ClipInfo::durationLabel() const
{
    if (!duration || !std::isfinite(*duration)) return QString();
    // Rounding comes before the split into hours, minutes and seconds, so 59.6 becomes 0:01:00 and
    // not 0:00:60. 3725.5 rounds to 3726 and gives 1:02:06.
    const int64_t s = roundHalfAway(*duration);
    const int64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    return QString::number(h) + QLatin1Char(':')
        + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + QLatin1Char(':')
        + QStringLiteral("%1").arg(sec, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> ClipInfo::plausible(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid()) return std::nullopt;
    const qint64 ms = date->toMSecsSinceEpoch();
    const qint64 low = qint64(946684800) * 1000;
    // The upper bound moves with the system clock, so the same date can be refused on one day and
    // accepted later. Both bounds are themselves accepted.
    const qint64 high = QDateTime::currentMSecsSinceEpoch() + qint64(86400) * 1000;
    if (ms < low || ms > high) return std::nullopt;
    return date;
}

std::optional<QString> ClipInfo::normalizeRate(const std::optional<QString>& rate)
{
    if (!rate) return std::nullopt;
    const QString text = trimmingBlanks(*rate);
    const auto parsed = Timecode::fps(text);
    if (!parsed) return std::nullopt;
    double r = *parsed;
    bool divided = false;
    // A value above 1000 is taken as thousandths of a frame per second: 23976 becomes 23.976, and
    // 25000 becomes 25. If the result is still above 1000, as for 2000000, there is no rate.
    if (r > 1000) {
        r /= 1000;
        divided = true;
        if (!(r > 0) || r > 1000) return std::nullopt;
    }
    // The original text may be reused only when the value was not divided; otherwise "25000/1"
    // would come back as "25000" and not "25".
    if (!divided) {
        if (text.endsWith(QStringLiteral("/1"))) {
            const QString head = text.left(text.size() - 2);
            // "25/1" becomes "25". A head with a decimal point, as in "25.0/1", goes through
            // rational instead.
            if (!head.contains(QLatin1Char('.'))) return head;
        } else if (text.endsWith(QStringLiteral("/1001"))) {
            return text;
        }
    }
    return RawBackends::rational(r);
}

QString RawBackends::rational(double r)
{
    static const std::pair<double, const char*> fractions[] = {
        {23.976, "24000/1001"}, {29.97, "30000/1001"}, {47.952, "48000/1001"},
        {59.94, "60000/1001"}, {119.88, "120000/1001"}};
    for (const auto& [value, text] : fractions) {
        // The window catches rounded spellings such as 23.98, which is 0.004 away from 23.976, but
        // no whole rate: the closest, 24, is 0.024 away. 12.5 matches nothing here and ends as
        // "12.500".
        if (std::fabs(r - value) < 0.01) return QString::fromLatin1(text);
    }
    const double rounded = std::round(r);
    if (rounded == r && std::fabs(rounded) < 9.2e18) return QString::number(int64_t(rounded));
    return fixed3(r);
}
} // namespace tarvo
