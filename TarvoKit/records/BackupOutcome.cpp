/*
 * Sums up from a card's record how its backup ended and how many of the card's files came through
 * good, then puts that into words. The counts and the ending are set together in one pass over the
 * recorded files; the word and the sentence are made from those fields alone, so they ask neither
 * the record nor a disk again.
 */
#include "records/BackupOutcome.h"

#include "foundation/Texts.h"

namespace tarvo {

namespace {

// What the engine writes as the source error of a file the cancel kept from being copied.
const QString cancelledError = QStringLiteral("cancelled");

bool cancelledFile(const TarvoReport::FileEntry& f)
{
    if (f.sourceError && *f.sourceError == cancelledError) return true;
    for (const std::optional<QString>& e : f.errors)
        if (e && *e == cancelledError) return true;
    return false;
}

} // namespace

BackupOutcome BackupOutcome::of(const CardRecord& record, const QString& cardPath)
{
    BackupOutcome out;
    // A record without generations keeps the default outcome, even if it lists files.
    if (record.generations.isEmpty()) return out;
    bool cancelled = false, failed = false;
    for (const RecordedFile& f : record.files) {
        ++out.cardFiles;
        const QString state = CardRecord::stateOf(f, cardPath, 0);
        const bool good = !f.file.sourceError
                          && (state == QLatin1String("verified") || state == QLatin1String("written"));
        if (good) ++out.heldFiles;
        // Tested apart from good: a file can be held here and still carry "cancelled" among its
        // errors. A pending file counts as neither cancelled nor failed, only as not held.
        if (cancelledFile(f.file)) cancelled = true;
        else if (!good && state != QLatin1String("pending")) failed = true;
    }
    // One cancelled file outweighs any number of failures: 7 good, 2 failed and 1 cancelled give
    // cancelled, with 7 of 10 held.
    out.ended = cancelled ? Ended::cancelled : failed ? Ended::failed : Ended::whole;
    return out;
}

QString BackupOutcome::endedWord() const
{
    switch (ended) {
    case Ended::cancelled: return QStringLiteral("cancelled");
    case Ended::failed: return QStringLiteral("failed");
    case Ended::whole: break;
    }
    return QString();
}

QString BackupOutcome::text() const
{
    if (!incomplete()) return QString();
    const QString holds = heldFiles == cardFiles
        ? QStringLiteral("the folder holds all ") + QString::number(cardFiles) + QLatin1Char(' ')
              + Texts::plural(cardFiles, QStringLiteral("file"), QStringLiteral("files")) + QStringLiteral(" of the card")
        : QStringLiteral("the folder holds ") + QString::number(heldFiles) + QStringLiteral(" of the card's ")
              + QString::number(cardFiles) + QLatin1Char(' ')
              + Texts::plural(cardFiles, QStringLiteral("file"), QStringLiteral("files"));
    const QString how = ended == Ended::cancelled ? QStringLiteral("The backup of this folder was cancelled: ")
                        : ended == Ended::failed      ? QStringLiteral("The backup of this folder failed: ")
                                                      : QStringLiteral("The backup of this folder is incomplete: ");
    return how + holds + QLatin1Char('.');
}

} // namespace tarvo
