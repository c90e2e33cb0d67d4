#include "model/JobListModel.h"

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
    QStringList keys;
    for (const auto& w : work) keys << w->itemId();
    work_ = work;
    setKeys(keys);
}

} // namespace tarvoapp
