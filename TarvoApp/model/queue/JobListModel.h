#pragma once
// The backup and verify-backup jobs of the queue column, one row per piece of queued work, in
// the order the column shows them (QueueOrder::display). The job cards' own texts come with the job items.

#include "model/KeyedListModel.h"

#include <QHash>

#include <memory>
#include <vector>

namespace tarvoapp {

class WorkItem;

class JobListModel : public KeyedListModel {
    Q_OBJECT
public:
    // `revision` grows whenever a card must read its record again for a reason outside its own
    // item: the model announced a change, or some piece of work changed its phase, its pause or
    // its busy state (a card says whether another job is active or holds the queue).
    enum Role { IdRole = Qt::UserRole + 1, PhaseRole, BusyRole, KindRole, RevisionRole };
    // How much of the list a refresh re-reads: every row (the model changed), or only what
    // changed since the last refresh (the status tick; a finished card then costs nothing).
    enum class Reread { everyRow, changedRows };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh(const std::vector<std::shared_ptr<WorkItem>>& work, Reread reread = Reread::everyRow);

private:
    struct Shown {
        QString phase;
        QString kind;
        bool busy = false;
        bool paused = false;
        bool operator==(const Shown&) const = default;
    };
    static Shown shownOf(const WorkItem& w);

    std::vector<std::shared_ptr<WorkItem>> work_;
    QHash<QString, Shown> shown_;  // by key, what the rows said at the last refresh
    int revision_ = 0;
};

} // namespace tarvoapp
