/*
 * Turns a clip into its stored JSON object and back, and maps its format to two texts, one for
 * storage and one for display. Writing goes through rawValue; reading goes through
 * clipFormatFromRaw, which searches with rawValue itself, so the spelling is the same in both
 * directions. The display label plays no part in storage and can change without touching stored
 * records.
 */
#include "media/Clip.h"

#include "foundation/Json.h"

namespace tarvo {

QString rawValue(ClipFormat format)
{
    // There is no default case, so a compiler that checks enum switches can point out a format
    // without a text. The return below catches a value outside the enumerators.
    switch (format) {
    case ClipFormat::video: return QStringLiteral("video");
    case ClipFormat::braw: return QStringLiteral("braw");
    case ClipFormat::r3d: return QStringLiteral("r3d");
    case ClipFormat::arriraw: return QStringLiteral("arriraw");
    case ClipFormat::canonRaw: return QStringLiteral("canonRaw");
    case ClipFormat::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

std::optional<ClipFormat> clipFormatFromRaw(const QString& text)
{
    // A new format must join this list too, otherwise toJson writes its text and fromJson rejects
    // it. The comparison is case-sensitive: "Video" finds nothing.
    for (ClipFormat f : {ClipFormat::video, ClipFormat::braw, ClipFormat::r3d,
                         ClipFormat::arriraw, ClipFormat::canonRaw, ClipFormat::unknown}) {
        if (rawValue(f) == text) return f;
    }
    return std::nullopt;
}

QString label(ClipFormat format)
{
    switch (format) {
    case ClipFormat::video: return QStringLiteral("Video");
    case ClipFormat::braw: return QStringLiteral("Blackmagic RAW");
    case ClipFormat::r3d: return QStringLiteral("RED R3D");
    case ClipFormat::arriraw: return QStringLiteral("ARRIRAW");
    case ClipFormat::canonRaw: return QStringLiteral("Canon RAW");
    case ClipFormat::unknown: return QStringLiteral("?");
    }
    return QStringLiteral("?");
}

// ---- Clip -----------------------------------------------------------------------------------

QJsonObject Clip::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("format"), rawValue(format));
    o.insert(QStringLiteral("segments"), QJsonArray::fromStringList(segments));
    // int64_t is not the same type as qint64 on every platform; the cast keeps the choice of
    // constructor unambiguous.
    o.insert(QStringLiteral("bytes"), QJsonValue(qint64(bytes)));
    o.insert(QStringLiteral("isCameraProxy"), isCameraProxy);
    return o;
}

Clip Clip::fromJson(const QJsonValue& value)
{
    using namespace Json;
    const QJsonObject o = reqObject(value, QStringLiteral("a clip"));
    Clip c;
    c.name = reqString(o, QStringLiteral("name"));
    c.path = reqString(o, QStringLiteral("path"));
    const QString f = reqString(o, QStringLiteral("format"));
    const auto format = clipFormatFromRaw(f);
    // "unknown" is itself a valid stored format and passes; a text outside the list, such as
    // "mov", ends here.
    if (!format) throw RecordDecodeError(QStringLiteral("unknown clip format \"%1\"").arg(f));
    c.format = *format;
    c.segments = reqStringList(o, QStringLiteral("segments"));
    c.bytes = reqInt64(o, QStringLiteral("bytes"));
    c.isCameraProxy = reqBool(o, QStringLiteral("isCameraProxy"));
    return c;
}
} // namespace tarvo
