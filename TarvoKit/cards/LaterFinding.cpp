#include "cards/LaterFinding.h"

#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "platform/PathText.h"
#include "records/RecordFiles.h"
#include "records/VerificationRecord.h"

#include <QDir>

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
std::optional<HistoryCheck> checkIn(const QString& path, const QString& cardPath)
{
    try {
        const auto object = Json::parseObject(RecordFiles::read(path));
        if (!object) return std::nullopt;
        const VerificationRecord::Finding f = VerificationRecord::Finding::fromJson(*object);
        return HistoryCheck(trimmingTrailingSlash(cardPath), f.finished, f.success, f.damaged);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<HistoryCheck> onDisk(const QString& cardPath)
{
    const QString card = trimmingTrailingSlash(cardPath);
    const QString name = lastComponent(card);
    // In the card folder's own report folder; beside it, in the day folder's, when the folder's
    // hash records leave its report folder out (the report then carries the folder's name).
    const QList<std::pair<QString, bool>> places{
        {card + QLatin1Char('/') + Layout::reportDirName, true},
        {parentFolder(card) + QLatin1Char('/') + Layout::reportDirName, false},
    };
    std::optional<HistoryCheck> newest;
    for (const auto& [folder, inside] : places) {
        // The reports of a linked report folder belong to some other folder, whatever they say.
        if (RecordFiles::isLink(folder)) continue;
        for (const QString& file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!VerificationRecord::isJsonName(file, name, inside)) continue;
            const auto check = checkIn(folder + QLatin1Char('/') + file, card);
            if (check && (!newest || check->checked > newest->checked)) newest = check;
        }
    }
    return newest;
}

std::optional<HistoryCheck> damagedOnDisk(const QString& cardPath, const QDateTime& backupFinished)
{
    const auto check = onDisk(cardPath);
    if (!check || !outweighs(backupFinished, *check)) return std::nullopt;
    return check;
}

} // namespace tarvo::LaterFinding
