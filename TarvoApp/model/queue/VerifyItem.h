#pragma once
// One "Verify backup" job of one card backup folder in the queue: the engine's verify job, its
// last polled status and a smoothed read rate. Every field lives on the GUI thread; the job's own
// lock guards what its thread writes.

#include "model/queue/WorkItem.h"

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
    // The card of the item as the queue column shows it (cardOf of its status).
    QVariantMap card() const;
    // The verify card of a status: title, path (the backup folder), status (the pill), running
    // (the progress block shows), fraction and detail, result with resultColour (a palette role)
    // or none, warnings of the result, files (the first five problem files, {path, problem}) and
    // moreFiles (the line counting the others) or none, reportNote or none, hasReport, canCancel.
    static QVariantMap cardOf(const tarvo::VerifyJob::Status& status, const QString& cardName,
                              const QString& cardPath, double rate);
    // The files of a result that did not pass, in the order changed, missing, unreadable, failed
    // during the copy, each with its problem in a few words.
    struct ProblemFile {
        QString path;
        QString problem;
        bool operator==(const ProblemFile&) const = default;
    };
    static QList<ProblemFile> problemFiles(const tarvo::VerifyResult& result);
    // The palette role of a verify card's tone.
    static QString toneColour(tarvo::CardTone tone);

Q_SIGNALS:
    void changed();
};

} // namespace tarvoapp
