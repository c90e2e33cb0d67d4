#include "cards/LaterFinding.h"

#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "platform/PathText.h"
#include "records/RecordFiles.h"
#include "records/VerificationRecord.h"

#include <algorithm>

namespace tarvo::LaterFinding {

bool outweighs(const QDateTime& backupFinished, const HistoryCheck& check)
{
    return !check.proved && check.checked >= backupFinished;
}

bool outweighs(const HistoryEntry& entry, const HistoryCheck& check)
{
    return outweighs(entry.finished, check);
}

QList<HistoryCheck> damagedCopies(const HistoryEntry& entry)
{
    QList<HistoryCheck> out;
    for (const HistoryCheck& c : entry.laterChecks)
        if (outweighs(entry, c)) out << c;
    std::stable_sort(out.begin(), out.end(),
                     [](const HistoryCheck& a, const HistoryCheck& b) { return a.checked < b.checked; });
    return out;
}

std::optional<HistoryCheck> damagedAt(const HistoryEntry& entry, const QString& cardPath)
{
    const QString wanted = trimmingTrailingSlash(cardPath);
    const QList<HistoryCheck> damaged = damagedCopies(entry);
    for (const HistoryCheck& c : damaged)
        if (trimmingTrailingSlash(c.cardPath) == wanted) return c;
    return std::nullopt;
}

QString rootOf(const HistoryEntry& entry, const HistoryCheck& check)
{
    const QString checked = trimmingTrailingSlash(check.cardPath);
    for (const HistoryDestination& d : entry.destinations)
        if (trimmingTrailingSlash(d.cardPath) == checked) return d.root;
    return check.cardPath;
}

namespace {

// One verification report as a check; none when it is not one of ours or cannot be read.
std::optional<HistoryCheck> checkIn(const CardFolder& folder, const QString& relative, const QString& cardPath)
{
    try {
        const auto object = Json::parseObject(RecordFiles::read(folder, relative));
        if (!object) return std::nullopt;
        const VerificationRecord::Finding f = VerificationRecord::Finding::fromJson(*object);
        return HistoryCheck(cardPath, f.finished, f.success, f.damaged);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The newest of the reports of `name` in the report folder below `folder`; a report folder that
// is a link, or none, holds none of its reports.
void newestIn(const CardFolder& folder, const QString& name, bool inside, const QString& cardPath,
              std::optional<HistoryCheck>& newest)
{
    const auto facts = IO::fileFacts(folder, Layout::reportDirName);
    // The reports of a linked report folder belong to some other folder, whatever they say.
    if (!facts || facts->kind != IO::FileFacts::Kind::folder) return;
    for (const QString& file : IO::listFolder(folder, Layout::reportDirName)) {
        if (!VerificationRecord::isJsonName(file, name, inside)) continue;
        const auto check = checkIn(folder, Layout::reportDirName + QLatin1Char('/') + file, cardPath);
        if (check && (!newest || check->checked > newest->checked)) newest = check;
    }
}

} // namespace

std::optional<HistoryCheck> onDisk(const CardFolder& card)
{
    const QString cardPath = trimmingTrailingSlash(card.path());
    const QString name = lastComponent(cardPath);
    std::optional<HistoryCheck> newest;
    // In the card folder's own report folder; beside it, in the day folder's, when the folder's
    // hash records leave its report folder out (the report then carries the folder's name). Each
    // is read through a folder held, so that a report folder or report put there as a link to
    // another card's records is never read as this card's.
    try {
        newestIn(card, name, true, cardPath, newest);
    } catch (const IOError&) {
        IOError::stopIfGivenUp("open", cardPath);
    }
    try {
        // A card folder that is its destination's root has no day folder of the backup's.
        newestIn(CardFolder::open(card.root(), parentFolder(cardPath)), name, false, cardPath, newest);
    } catch (const IOError&) {
        IOError::stopIfGivenUp("open", cardPath);
    }
    return newest;
}

std::optional<HistoryCheck> damagedOnDisk(const CardFolder& card, const QDateTime& backupFinished)
{
    const auto check = onDisk(card);
    if (!check || !outweighs(backupFinished, *check)) return std::nullopt;
    return check;
}

} // namespace tarvo::LaterFinding
