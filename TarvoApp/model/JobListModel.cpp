/*
 * Puts the queue's work in display order and serves it to the views by role. refresh() stores the
 * ordered items and hands their ids to setKeys(), which announces the row changes; data() then
 * answers from the item at the same row.
 */
#include "model/JobListModel.h"

#include "model/QueueTexts.h"
#include "model/WorkItem.h"

namespace tarvoapp {

QHash<int, QByteArray> JobListModel::roleNames() const
{
    return {{IdRole, "id"}, {PhaseRole, "phase"}, {BusyRole, "busy"}, {KindRole, "kind"}};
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
    default: return {};
    }
}

void JobListModel::refresh(const std::vector<std::shared_ptr<WorkItem>>& work)
{
    // The column's order: verify-backup jobs at work, backup jobs at work, waiting and ended,
    // then ended verify-backup jobs.
    std::vector<QueueEntry> entries;
    entries.reserve(work.size());
    for (const auto& w : work) entries.push_back({w->kind(), w->phase()});
    std::vector<std::shared_ptr<WorkItem>> ordered;
    QStringList keys;
    for (const size_t i : QueueOrder::display(entries)) {
        ordered.push_back(work[i]);
        keys << work[i]->itemId();
    }
    // Stored before setKeys(), whose signals make views call data(). Ids must be distinct:
    // setKeys() drops repeats, which would shift the rows against work_.
    work_ = std::move(ordered);
    setKeys(keys);
}

} // namespace tarvoapp
