#pragma once
// One "Verify backup" job of one card backup folder in the queue: the engine's verify job, its
// last polled status and a smoothed read rate. Every field lives on the GUI thread; the job's own
// lock guards what its thread writes.

#include "model/WorkItem.h"

#include "backups/VerifyJob.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>
#include <QVariantMap>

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
    // One step of the smoothed read rate: none when the last measurement is less than 0.3 s old;
    // the first measurement is taken as it is, later ones blend 60 % old with 40 % new.
    static std::optional<double> nextRate(double rate, int64_t lastBytes, const QDateTime& lastTime, int64_t bytes,
                                          const QDateTime& now);
    bool isFinished() const;

    // WorkItem.
    bool isBusy() const override;
    void cancel() override;
    QString phase() const override;
    QString itemId() const override { return id.toString(QUuid::WithoutBraces); }
    QString kind() const override { return QStringLiteral("verify"); }
    // The card of the item as the queue column shows it: title, status, tone, detail, result,
    // report note and progress fraction.
    QVariantMap card() const;

Q_SIGNALS:
    void changed();
};

} // namespace tarvoapp
