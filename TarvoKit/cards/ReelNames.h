#pragma once
// Reel names (one capital letter and three digits: A001) read from camera clip names, and the
// card folder names proposed from them.

#include "cards/HistoryEntry.h"
#include "media/Clip.h"
#include "media/ClipInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

// A proposed card name and the remark that explains it.
struct NameSuggestion {
    QString name;
    QString hint;
    bool operator==(const NameSuggestion&) const = default;
};

namespace ReelNames {

struct Match {
    QString reel;     // upper-cased
    QString prefix;   // the matched start of the name, in its own case
    bool operator==(const Match&) const = default;
};

// "A001_12345678_C001", "A001_C001" or "A001C001"/"A001C0001" at the start of the name, any case.
std::optional<Match> match(const QString& clipName);
std::optional<QString> fromClipName(const QString& clipName);
// The whole text is one capital letter A–Z and three digits.
bool isHistoryName(const QString& name);

} // namespace ReelNames

namespace ReelSuggestion {

struct FromClips {
    std::optional<NameSuggestion> suggestion;
    std::optional<QString> note;
    QStringList reels;   // distinct, sorted
};

// One reel among the clips (camera proxies left out) is proposed as the name; several give a note.
FromClips fromClips(const QList<Clip>& clips);

// The next free reel of the day and project, continuing the letter of the cards backed up under
// it; none when there is no such card, the letters differ or 999 is used.
std::optional<NameSuggestion> next(const QList<HistoryEntry>& history, const QString& date,
                                   const std::optional<QString>& project, const QString& today,
                                   const QStringList& taken);

} // namespace ReelSuggestion

namespace ReelResolver {
// The probed reel (trimmed), else the reel of the clip's name, else the card name.
QString resolve(const Clip& clip, const std::optional<ClipInfo>& info, const QString& cardName);
} // namespace ReelResolver

} // namespace tarvo
