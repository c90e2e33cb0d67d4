#include "model/queue/QueueColumn.h"

#include "cards/HistoryStore.h"
#include "platform/SerialQueue.h"

#include <QPointer>

namespace tarvoapp {

QueueColumn::QueueColumn(ModelWindow& window, QObject* parent)
    : QObject(parent), ModelPart(window),
      dayQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.day"))),
      copyQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.copy"))),
      postQueue_(std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.post")))
{
    if (isPreview_) return;
    // A file of the card history set aside while the program runs (by a job's record, by a record
    // written after the history was busy) is named then, not at the next read of the history,
    // which may never come.
    QPointer<QueueColumn> guard(this);
    setAsideWatch_ = tarvo::HistoryStore::watchSetAside([guard, folder = supportFolder()](const QString& of) {
        if (of != folder) return;
        post(guard, [](QueueColumn& m) { m.nameSetAside(); });
    });
}

QueueColumn::~QueueColumn()
{
    if (setAsideWatch_) tarvo::HistoryStore::unwatchSetAside(setAsideWatch_);
}

void QueueColumn::join(SetupPart& setup, QuitPart& quit)
{
    setup_ = &setup;
    quit_ = &quit;
}

bool QueueColumn::drainQueues(std::chrono::steady_clock::time_point deadline)
{
    bool whole = true;
    for (std::unique_ptr<tarvo::SerialQueue>* queue : {&dayQueue_, &copyQueue_, &postQueue_})
        if (!drainOrLeave(*queue, deadline)) whole = false;
    return whole;
}

} // namespace tarvoapp
