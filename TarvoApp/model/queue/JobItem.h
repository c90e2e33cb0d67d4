#pragma once
// One card's backup job in the queue as the window sees it: it owns the engine's job and the
// progress model that turns the polled status into rates and texts, and adds what only the
// window needs: start and finish times, the identity of the card that was copied, the eject
// state, the copy chain with its bottleneck meter and the clip thumbnails after the end. Every
// field lives on the GUI thread except the copied card's identity, which the copy queue writes
// under the item's lock.

#include "texts/JobCardState.h"
#include "model/queue/WorkItem.h"

#include "cards/SpaceCheck.h"
#include "hardware/Advisor.h"
#include "hardware/ChainView.h"
#include "hardware/UsbTopology.h"
#include "job/Job.h"
#include "job/JobProgress.h"
#include "platform/Mounts.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvoapp {

class JobItem : public QObject, public WorkItem {
    Q_OBJECT
public:
    // How the drives of a copy are found: the links of the plan's source and destination roots,
    // and the machine's connectors. Default: the engine's drive links and USB scan.
    struct ChainSource {
        std::function<tarvo::DriveLink(const QString& path)> resolve;
        std::function<std::vector<tarvo::UsbConnector>()> connectors;
        static ChainSource machine();
    };

    JobItem(std::shared_ptr<tarvo::TarvoJob> job, QString sourceName, bool canEject,
            std::optional<int64_t> estimatedBytes, const QDateTime& now = QDateTime::currentDateTimeUtc());
    ~JobItem() override;

    const QUuid id;
    const std::shared_ptr<tarvo::TarvoJob> job;
    const QString sourceName;
    const bool canEject;
    // The source was a listed volume when the job started (a card, not a folder added by hand):
    // whether it is still in the reader can be told from the volume list.
    bool fromVolume = false;
    bool oneAtATime = false;
    // The job finishes an interrupted backup (set when it is started).
    bool finish = false;
    // A finish: the card's bytes, which it proves on the disks whatever is left to copy.
    std::optional<int64_t> verifyBytes;
    // A finish of a backup whose copies are proven: only its reports are left to write.
    bool reportsOnly = false;
    // The disks the job writes to (their roots), as the start bar counted them (set when it is
    // started): an append or a finish leaves out a disk its earlier backup refused for letter case,
    // which its destinations still list. Its card and its row in Today name and count these.
    std::optional<QStringList> disks;
    const std::optional<int64_t> estimatedBytes;
    bool ejected = false;
    bool ejecting = false;
    bool contentConfirmed = false;
    QList<ClipThumb> thumbs;
    int moreThumbs = 0;
    tarvo::JobProgress progress;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    bool thumbsLoaded = false;
    QList<tarvo::TargetDemand> spaceDemands;
    std::optional<QList<tarvo::ChainElement>> chain;
    std::optional<std::vector<tarvo::RoleLink>> links;
    std::optional<std::vector<tarvo::UsbConnector>> connectors;
    QMap<QString, QString> portNames;
    bool chainRequested = false;
    ChainSource chainSource;
    // Put on the work queues; its end has been handled (history, sounds, day report queued).
    bool queued = false;
    bool ended = false;
    // The card folders the job writes in: those it appends to or finishes from its start, a new
    // backup's once its plan has claimed them; empty before then.
    QStringList cardFolders;
    // The card history read started by the job's end (see QueueColumn::inProgress): until it has
    // come, the history the window holds may still say what the run recorded at its start.
    int historyAfterEnd = 0;
    // The job's records the window has read the history again for (JobStatus::historyRecords).
    int historyRecordsRead = 0;

    // The card's identity, recorded when the copy part starts (copy queue); read under the lock.
    void recordCopiedCard(const tarvo::SystemRoots& roots = {});
    std::optional<QString> copied() const;

    // Polls the job and updates the item (GUI thread).
    void refresh(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Starts the one-time resolution of the copy chain once the job copies with a plan.
    void resolveChainIfNeeded(const QMap<QString, QString>& portNames);
    // The last path component of each destination root (the whole root when that is empty).
    QStringList destNames() const;
    const tarvo::JobStatus& status() const { return progress.status(); }
    bool isFinished() const { return tarvo::JobStatus::isFinished(status().phase); }

    // The job's view for its card, with the model's answers filled in by the caller.
    JobView view() const;

    // WorkItem.
    // A queued job stays busy until its end has been handled, not only until its phase is final:
    // a quit must not outrun the day report or the history of a job that just ended.
    bool isBusy() const override { return (queued ? !ended : !isFinished()) || ejecting; }
    void cancel() override;
    QString phase() const override { return tarvo::JobStatus::rawValue(status().phase); }
    QString itemId() const override { return id.toString(QUuid::WithoutBraces); }
    QString kind() const override { return QStringLiteral("job"); }
    bool isPaused() const override { return status().paused; }

Q_SIGNALS:
    void changed();

private:
    void updateChain();
    void loadThumbsIfNeeded();

    mutable std::mutex lock_;
    std::optional<QString> copied_;
};

} // namespace tarvoapp
