#pragma once
// The backup and verify-backup jobs of the queue column, one row per piece of queued work, in
// the order the column shows them (QueueOrder::display). The job cards' own texts come with the job items.

#include "model/KeyedListModel.h"

#include <memory>
#include <vector>

namespace tarvoapp {

class WorkItem;

class JobListModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, PhaseRole, BusyRole, KindRole };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh(const std::vector<std::shared_ptr<WorkItem>>& work);

private:
    std::vector<std::shared_ptr<WorkItem>> work_;
};

} // namespace tarvoapp
