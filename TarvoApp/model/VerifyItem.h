#pragma once
// One "Verify backup" job of one card backup folder in the queue: the engine's verify job, its
// last polled status and a smoothed read rate. Every field lives on the GUI thread; the job's own
// lock guards what its thread writes.

#include "model/WorkItem.h"

#include "backups/VerifyJob.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarvoapp {

class VerifyItem : public QObject, public WorkItem {
    Q_OBJECT
public:
    explicit VerifyItem(std::shared_ptr<tarvo::VerifyJob> job, const QDateTime& now = QDateTime::currentDateTimeUtc());

    const QUuid id;
    const std::shared_ptr<tarvo::VerifyJob> job;
    tarvo::VerifyJob::Status status;
    double rate = 0;
    int64_t lastBytes = 0;
    QDateTime lastTime;
    std::optional<QDateTime> finishedAt;

    void refresh(const QDateTime& now = QDateTime::currentDateTimeUtc());
    bool isFinished() const;

    // WorkItem.
    bool isBusy() const override;
    void cancel() override;
    QString phase() const override;

Q_SIGNALS:
    void changed();
};

} // namespace tarvoapp
