#include "model/queue/JobListModel.h"

#include "texts/QueueTexts.h"
#include "model/queue/WorkItem.h"

namespace tarvoapp {

QHash<int, QByteArray> JobListModel::roleNames() const
{
    return {{IdRole, "id"}, {PhaseRole, "phase"}, {BusyRole, "busy"}, {KindRole, "kind"}, {RevisionRole, "revision"}};
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= work_.size()) return {};
    const WorkItem& w = *work_[size_t(index.row())];
    switch (role) {
    case IdRole: return keyAt(index);
    case PhaseRole: return w.phase();
    case BusyRole: return w.isBusy();
    case KindRole: return w.kind();
    case RevisionRole: return revision_;
    default: return {};
    }
}

JobListModel::Shown JobListModel::shownOf(const WorkItem& w) { return {w.phase(), w.kind(), w.isBusy(), w.isPaused()}; }

void JobListModel::refresh(const std::vector<std::shared_ptr<WorkItem>>& work, Reread reread)
{
    // The column's order: verify-backup jobs at work, backup jobs at work, waiting and ended,
    // then ended verify-backup jobs.
    std::vector<QueueEntry> entries;
    entries.reserve(work.size());
    for (const auto& w : work) entries.push_back({w->kind(), w->phase()});
    std::vector<std::shared_ptr<WorkItem>> ordered;
    QStringList keys;
    QHash<QString, Shown> shown;
    for (const size_t i : QueueOrder::display(entries)) {
        ordered.push_back(work[i]);
        keys << work[i]->itemId();
        shown.insert(keys.last(), shownOf(*work[i]));
    }
    // A running job's own progress reaches its card through the item; the rows are re-read only
    // when something that every card may show has moved. Rows that came or went need no re-read
    // of the others on that account alone: their phases tell.
    bool moved = reread == Reread::everyRow;
    for (auto it = shown.cbegin(); !moved && it != shown.cend(); ++it) {
        const auto was = shown_.constFind(it.key());
        if (was != shown_.cend() && *was != it.value()) moved = true;
    }
    work_ = std::move(ordered);
    shown_ = std::move(shown);
    setKeys(keys, false);
    if (!moved || work_.empty()) return;
    ++revision_;
    Q_EMIT dataChanged(index(0), index(int(work_.size()) - 1));
}

} // namespace tarvoapp
