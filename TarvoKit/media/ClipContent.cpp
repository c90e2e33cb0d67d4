/*
 * Stores the result of a clip's content check as JSON, reads it back, compares two results and
 * words the kind of defect for people. The optional fields are written only when set, so a missing
 * key and an empty optional mean the same in both directions. The snapshot stays out of both the
 * JSON and the comparison, so its loss on storage does not make a result unequal.
 */
#include "media/ClipContent.h"

#include "foundation/Json.h"

namespace tarvo {

// "decode", "audio" and "timestamps" come from ContentCheck::classify, "end" and "frames" from
// ContentCheck::verdict. An absent kind or one not listed here gets the general text at the end.
QString ClipContent::kindText(const std::optional<QString>& kind)
{
    if (kind) {
        if (*kind == QLatin1String("decode")) return QStringLiteral("corrupted data");
        if (*kind == QLatin1String("audio")) return QStringLiteral("corrupted audio");
        if (*kind == QLatin1String("timestamps")) return QStringLiteral("bad timestamps");
        if (*kind == QLatin1String("frames")) return QStringLiteral("extra frames");
        if (*kind == QLatin1String("end")) return QStringLiteral("clip ends early");
    }
    return QStringLiteral("content defect");
}

QJsonObject ClipContent::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("state"), state);
    if (kind) o.insert(QStringLiteral("kind"), *kind);
    if (frame) o.insert(QStringLiteral("frame"), QJsonValue(qint64(*frame)));
    if (timecode) o.insert(QStringLiteral("timecode"), *timecode);
    if (message) o.insert(QStringLiteral("message"), *message);
    if (framesDecoded) o.insert(QStringLiteral("framesDecoded"), QJsonValue(qint64(*framesDecoded)));
    if (framesExpected)
        o.insert(QStringLiteral("framesExpected"), QJsonValue(qint64(*framesExpected)));
    return o;
}

ClipContent ClipContent::fromJson(const QJsonValue& value)
{
    using namespace Json;
    const QJsonObject o = reqObject(value, QStringLiteral("a content check result"));
    // The state is taken as it stands, without a check against ok and warn; isWarn is true for the
    // exact text "warn" alone.
    ClipContent c(reqString(o, QStringLiteral("state")));
    c.kind = optString(o, QStringLiteral("kind"), Json::Mode::strict);
    c.frame = optInt64(o, QStringLiteral("frame"), Json::Mode::strict);
    c.timecode = optString(o, QStringLiteral("timecode"), Json::Mode::strict);
    c.message = optString(o, QStringLiteral("message"), Json::Mode::strict);
    c.framesDecoded = optInt64(o, QStringLiteral("framesDecoded"), Json::Mode::strict);
    c.framesExpected = optInt64(o, QStringLiteral("framesExpected"), Json::Mode::strict);
    return c;
}

bool ClipContent::operator==(const ClipContent& other) const
{
    // Optionals compare by presence first: a framesDecoded of 0 differs from one that is absent.
    return state == other.state && kind == other.kind && frame == other.frame
        && timecode == other.timecode && message == other.message
        && framesDecoded == other.framesDecoded && framesExpected == other.framesExpected;
}

} // namespace tarvo
