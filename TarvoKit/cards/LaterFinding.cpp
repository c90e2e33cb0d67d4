#include "cards/LaterFinding.h"

#include "platform/PathText.h"

#include <algorithm>

namespace tarvo::LaterFinding {

bool outweighs(const HistoryEntry& entry, const HistoryCheck& check)
{
    return !check.proved && check.checked >= entry.finished;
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

} // namespace tarvo::LaterFinding
