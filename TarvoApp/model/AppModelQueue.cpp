// The queue column's reading of the model: the card history by day, the ticked entries, the
// queue count and the empty queue.
#include "model/AppModel.h"

namespace tarvoapp {

// Turns the model's state into lists, maps and counts, converted again on every call: history days
// go through HistoryRowText, while the four queue answers share the snapshot from queueEntries and
// leave the counting to QueueOrder. Only clearSummarySelection changes anything.
QStringList AppModel::summarySelectionList() const
{
    QStringList out(summarySelection_.begin(), summarySelection_.end());
    // A QSet iterates in no fixed order; sorting gives the same ticks the same list every time.
    out.sort();
    return out;
}

void AppModel::clearSummarySelection()
{
    // An already empty selection emits neither signal, so repeated calls cause no needless
    // updates.
    if (summarySelection_.isEmpty()) return;
    summarySelection_.clear();
    Q_EMIT summarySelectionChanged();
    Q_EMIT stateChanged();
}

QVariantMap AppModel::todayDayMap() const
{
    const std::optional<tarvo::HistoryDay> day = today();
    // No day for today gives an empty map.
    return day ? HistoryRowText::dayMap(*day) : QVariantMap();
}

QVariantList AppModel::historyDayList() const
{
    QVariantList out;
    for (const tarvo::HistoryDay& day : historyDays()) out << HistoryRowText::dayMap(day);
    return out;
}

// Copies kind, phase and pause state in work_ order; the result does not follow later changes.
std::vector<QueueEntry> AppModel::queueEntries() const
{
    std::vector<QueueEntry> out;
    out.reserve(work_.size());
    for (const auto& w : work_) out.push_back({w->kind(), w->phase(), w->isPaused()});
    return out;
}

int AppModel::queueTabCount() const { return QueueOrder::count(queueEntries()); }

bool AppModel::hasFinishedWork() const { return QueueOrder::anyFinished(queueEntries()); }

int AppModel::backupJobCount() const { return QueueOrder::backups(queueEntries()); }

bool AppModel::offloadRunning() const { return QueueOrder::offloadRunning(queueEntries()); }

QVariantMap AppModel::emptyQueueMap() const
{
    const QStringList ticked = selectedInOrder();
    // Named only when exactly one source is ticked; for none or several it stays empty.
    const QString only = ticked.size() == 1 ? sourceName(ticked.first()) : QString();
    // What the start bar says against starting: its message, else the first blocking space problem.
    QString blocker = startMessage();
    // With neither a message nor a blocking problem, blocker stays empty.
    if (blocker.isEmpty())
        for (const tarvo::SpaceProblem& p : spaceProblems())
            if (p.severity == tarvo::SpaceSeverity::blocking) {
                blocker = p.text;
                break;
            }
    return EmptyQueueText::map(int(ticked.size()), only, int(settings_.destRoots.size()), settings_.verify,
                               settings_.analyzeClips, settings_.proxy.enabled, canStart(), blocker);
}

} // namespace tarvoapp
