#include "texts/CardTexts.h"

#include "texts/Fmt.h"
#include "texts/SetupTexts.h"

#include <algorithm>

namespace tarvoapp {

namespace CardTexts {

QString detail(const tarvo::VolumeItem& volume, const std::optional<QString>& clipFacts,
               const std::optional<QString>& connection)
{
    QStringList pieces;
    // A disk the program could not ask: nothing of it is known, and it is not said to be anything
    // (not "doesn't look like a card", not "0 B"). Its clips as an inspection read them still are.
    if (volume.unasked) {
        if (clipFacts) pieces << *clipFacts;
        pieces << DiskFormat::notCheckedNoHelper;
        return pieces.join(QStringLiteral(" \u00B7 "));
    }
    // A disk can report more free than total space while it settles; used space is never negative.
    pieces << (clipFacts ? *clipFacts : Fmt::bytes(std::max<int64_t>(0, volume.total - volume.free)));
    pieces << DiskFormat::label(volume.format);
    if (connection) pieces << *connection;
    // Said only of a disk whose names were read: one that did not answer was not looked at.
    if (!volume.looksLikeCard && !volume.unread) pieces << notACard;
    pieces.removeAll(QString());
    return pieces.join(QStringLiteral(" \u00B7 "));
}

QString lastReadFacts(const QString& clipFacts) { return clipFacts + QStringLiteral(" (as last read)"); }

QString icon(bool isFolder, bool looksLikeCard)
{
    if (isFolder) return QStringLiteral("folder");
    return looksLikeCard ? QStringLiteral("sdcard") : QStringLiteral("externaldrive");
}

QString tickTip(bool ticked) { return ticked ? tickOn : tickOff; }

QString nameCaptionHint(const std::optional<QString>& hint)
{
    if (hint) return QStringLiteral("\u2014 ") + *hint;
    return emptyUsesCardName;
}

QString partialFolderNote(int files, int64_t bytes, const QString& folder)
{
    return QStringLiteral("A cancelled backup of this card left ") + QString::number(files) +
           (files == 1 ? QStringLiteral(" finished file (") : QStringLiteral(" finished files (")) + Fmt::bytes(bytes) +
           QStringLiteral(") in ") + folder + QStringLiteral(" \u2014 this backup goes to a new folder beside it.");
}

QString appendLabel(bool resume) { return resume ? QStringLiteral("Finish") : QStringLiteral("Append"); }

QString appendIcon(bool chosen) { return chosen ? QStringLiteral("checkmark") : QStringLiteral("plus"); }

QString pausedJobCard(const QString& cardName)
{
    return QStringLiteral("This card belongs to the paused backup ") + cardName +
           QStringLiteral(" in the queue \u2014 Resume there continues it.");
}

QString runningJobCard(const QString& cardName, bool waiting)
{
    return QStringLiteral("This card's backup ") + cardName +
           (waiting ? QStringLiteral(" waits in the queue \u2014 it starts there in its turn.")
                    : QStringLiteral(" is running in the queue \u2014 its card there shows how far it is."));
}

QString historyColour(tarvo::HistoryTone tone)
{
    switch (tone) {
    case tarvo::HistoryTone::neutral: return QStringLiteral("text2");
    case tarvo::HistoryTone::ok: return QStringLiteral("success");
    case tarvo::HistoryTone::warning: return QStringLiteral("warn");
    case tarvo::HistoryTone::error: return QStringLiteral("dangerText");
    }
    return QStringLiteral("text2");
}

} // namespace CardTexts

namespace SetupColumnRule {

bool compact(const QList<tarvo::VolumeItem>& volumes, const QStringList& manualSources, int backupJobs)
{
    for (const tarvo::VolumeItem& v : volumes)
        if (!v.isDestination) return false;
    if (!manualSources.isEmpty()) return false;
    return backupJobs > 0;
}

} // namespace SetupColumnRule

} // namespace tarvoapp
