#pragma once
// The LUT used for one clip: which one, how it was chosen and why, as the clip's report entry
// keeps it. Choosing it (the camera rules) lives with the resolver; this is the record.

#include "media/Clip.h"
#include "media/ClipInfo.h"
#include "media/Luts.h"
#include "media/ProxySettings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tarvo {

struct LutUse {
    QString source;                 // "auto", "builtin", "custom", "fallback" or "none"
    std::optional<QString> id;      // the built-in LUT's id
    QString name;                   // LUT name, the user's file name, or "no LUT"
    QString reason;                 // why, for the report
    std::optional<QString> file;    // the .cube file to apply; never stored

    bool isBuiltin() const { return id.has_value(); }

    // No LUT, for the given reason.
    static LutUse off(const QString& reason);
    // The reason of a LUT switched off in the settings.
    static QString offInSettings();
    // Also recognises the wording that older versions wrote into their reports.
    static bool isOffInSettings(const QString& reason);

    // "source", "name", "reason" always; "id" when present; never "file".
    QJsonObject toJson() const;
    // "source", "name", "reason" required (RecordDecodeError otherwise); "file" is none.
    static LutUse fromJson(const QJsonValue& value);

    bool operator==(const LutUse& other) const = default;
};

namespace LutResolver {

// The LUT mode in force: the chosen mode when one is set; otherwise the user's own file when a
// path of at least one character is given (not trimmed: a path of one blank still counts),
// else the camera rules.
LutMode effectiveMode(const ProxySettings& settings);

// The LUT of one clip. Never fails: every problem is the reason of a LUT use without a file.
// info is nothing when the clip's metadata could not be read; clipFullPath is where its file lies
// (for the Sony sidecar).
LutUse resolve(const Clip& clip, const std::optional<ClipInfo>& info, const QString& clipFullPath,
               const ProxySettings& settings, const LutCatalog& catalog);

// The camera rules: an id and a reason. No id: the camera was not recognised; an empty id: it
// was, but no built-in LUT applies.
struct Detected {
    std::optional<QString> id;
    QString reason;
};
Detected detect(const Clip& clip, const std::optional<ClipInfo>& info, const QString& clipFullPath);

// The Blackmagic RAW rule: Film Gen 5 and later get the built-in LUT.
Detected braw(const std::optional<ClipInfo>& info);

} // namespace LutResolver

} // namespace tarvo
