#pragma once
// A backup's verdict as any reader of the stored JSON report works it out from the format's own
// keys alone (the destinations, each file's state on each, "verified", "verifyPending",
// "verifyIncomplete"), knowing none of this program's own keys: a file failed when the card did
// not give it, or when a state of it is not "verified" and either the report is verified or the
// state is not "written"; the backup succeeded when no file failed, and the card is safe to format
// when it succeeded, was verified, and no verification is pending or incomplete.

#include <QJsonArray>
#include <QJsonObject>

namespace tarvotest {

struct FormatVerdict {
    bool success = true;
    bool safeToFormat = false;
};

inline FormatVerdict formatVerdict(const QJsonObject& json)
{
    FormatVerdict out;
    const bool verified = json[QStringLiteral("verified")].toBool();
    for (const QJsonValue& v : json[QStringLiteral("files")].toArray()) {
        const QJsonObject f = v.toObject();
        bool failed = f.contains(QStringLiteral("sourceError"));
        for (const QJsonValue& state : f[QStringLiteral("destinations")].toArray())
            failed = failed || (state.toString() != QLatin1String("verified") &&
                                (verified || state.toString() != QLatin1String("written")));
        out.success = out.success && !failed;
    }
    out.safeToFormat = out.success && verified && !json[QStringLiteral("verifyPending")].toBool() &&
                       !json[QStringLiteral("verifyIncomplete")].toBool();
    return out;
}

} // namespace tarvotest
