#pragma once
// The queue column's state and rules: the jobs of the queue (backups and "Verify backup" jobs, run
// on the work queues and followed to their end), what each job's card shows and its buttons do,
// and the history tab (the card history read from this computer, its day groups, what cancelled
// backups left behind, the entries ticked for a summary and the reports made on request). The
// files are named after these (QueueJobs, QueueActions, QueueHistory). Fields live on the GUI
// thread only; background work copies its inputs there, and its answers come back as queued
// calls that do nothing once the column is gone.

#include "model/ModelParts.h"
#include "model/queue/JobItem.h"
#include "model/queue/VerifyItem.h"
#include "model/queue/WorkItem.h"
#include "texts/JobCardState.h"
#include "texts/QueueTexts.h"

#include "cards/HistoryEntry.h"
#include "cards/HistoryView.h"
#include "cards/LeftBehind.h"
#include "cards/RateMemory.h"

#include <QDate>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace tarvoapp {

enum class QueueTab { queue, history };

class QueueColumn : public QObject, public QueuePart, private ModelPart {
    Q_OBJECT
public:
    QueueColumn(ModelWindow& window, QObject* parent = nullptr);
    ~QueueColumn() override;
    // The cards the jobs read and the quit that holds new work back; set once, before use.
    void join(SetupPart& setup, QuitPart& quit);

    // ---- The jobs (QueueJobs.cpp).
    const std::vector<std::shared_ptr<WorkItem>>& workItems() const override { return work_; }
    const std::vector<std::shared_ptr<JobItem>>& jobItems() const override { return jobs_; }
    const std::vector<std::shared_ptr<VerifyItem>>& verifyItems() const override { return verifies_; }
    // A job or other long work the quit decision waits for; the jobs of the queue add their items here.
    void addWork(std::shared_ptr<WorkItem> item);
    void enqueue(std::shared_ptr<JobItem> item) override;
    void jobFinished(const std::shared_ptr<JobItem>& item);
    void writeDayReports(const std::shared_ptr<JobItem>& item);
    // The status tick: the jobs and verify-backup jobs that have not ended read their state.
    void refreshRunning();
    void clearFinished();
    struct QueueCounts {
        int running = 0;
        int paused = 0;
        int waiting = 0;
        bool operator==(const QueueCounts&) const = default;
    };
    QueueCounts queueCounts() const;
    // (running, paused, waiting) for the top bar.
    QVariantMap queueCountMap() const;
    QVariantList queueCountList() const;
    bool waitsForPausedJob(const JobItem& item) const;
    // The card the job still reads from is no longer in the reader: its volume is gone from the
    // list, or another card is mounted in its place. Only for a card (not a folder added by hand).
    bool cardOut(const JobItem& item) const;
    // The paused job that the card now listed at `path` belongs to (its source, the same card, a
    // copy not yet finished with the card): the card's tile offers no backup of its own then.
    std::shared_ptr<JobItem> pausedJobOf(const QString& path) const override;
    // A backup of this program in progress: waiting its turn, running or paused, and once ended
    // until the card history read after its end has come.
    bool inProgress(const JobItem& item) const;
    // Today and the history tab read again when what the cards in the reader hold changed (a card
    // read again, put in or taken out): a card holding files no disk has is not safe to format.
    void noteCardsReadAgain();
    // The backup in progress that reads the card now listed at `path` (its source, the same card
    // while the job knows which card it copies), or that writes in a card folder of `entry`.
    std::shared_ptr<JobItem> runningJobOf(const QString& path) const override;
    std::shared_ptr<JobItem> runningJobOf(const tarvo::HistoryEntry& entry) const override;
    // The card of a job, as its view shows it.
    JobCardState cardState(const JobItem& item) const;
    JobView jobView(const JobItem& item) const;
    std::shared_ptr<JobItem> jobById(const QString& id) const;
    std::shared_ptr<VerifyItem> verifyById(const QString& id) const;
    const tarvo::RateMemory& rates() const override { return rates_; }
    // The queue as the order of the column sees it, in queue order.
    std::vector<QueueEntry> queueEntries() const;
    int queueTabCount() const;
    bool hasFinishedWork() const;
    int backupJobCount() const override;
    QSet<QString> foldersTaken(const QString& date) const override;
    QList<tarvo::VolumeDemand> demandsLeft() const override;
    bool offloadRunning() const;
    bool startQueues() const override;
    bool copyRunning() const;
    bool anyBusy() const override;
    int dayReportsRunning() const { return dayReportsRunning_; }
    // How many times freed memory was given back to the system after jobs ended.
    int memoryReleases() const { return memoryReleases_; }
    // Gives the freed memory back once nothing of a job's end is left to run: the day reports,
    // the history read and the inspections it starts, the other jobs.
    void releaseMemoryWhenSettled() override;

    // ---- The cards' buttons and "Verify backup" (QueueActions.cpp).
    QVariantMap jobCard(const QString& id) const;
    void cancelJob(const QString& id);
    void pauseJob(const QString& id);
    void resumeJob(const QString& id);
    void confirmContent(const QString& id);
    void ejectJob(const QString& id);
    void revealJobProxies(const QString& id);
    void openJobReport(const QString& id);
    // Shows the card folder on the first destination selected in the file manager; nothing
    // before the job has a plan with a card folder.
    void revealJob(const QString& id);
    bool canShowEject(const JobItem& item) const;
    void eject(const std::shared_ptr<JobItem>& item);
    void revealProxies(const std::shared_ptr<JobItem>& item);
    void openReport(const std::shared_ptr<JobItem>& item);
    bool saveVerifyReport() const { return saveVerifyReport_; }
    void setSaveVerifyReport(bool on);
    void verifyBackup();
    void enqueueVerify(std::shared_ptr<VerifyItem> item);
    QVariantMap verifyCard(const QString& id) const;
    void cancelVerify(const QString& id);
    void revealVerify(const std::shared_ptr<VerifyItem>& item);
    void openVerifyReport(const std::shared_ptr<VerifyItem>& item);
    void revealVerifyItem(const QString& id);
    void openVerifyItemReport(const QString& id);

    // ---- The history tab and the reports (QueueHistory.cpp).
    const std::optional<QList<tarvo::HistoryEntry>>& history() const override { return history_; }
    const QList<tarvo::LeftFolder>& leftBehind() const override { return leftBehind_; }
    void loadHistory();
    // Puts an unfinished backup of the history aside: its row no longer reads "unfinished". The
    // history is read again once the mark is written.
    void dismissHistoryEntry(const QString& id);
    QueueTab queueTab() const { return queueTab_; }
    QString queueTabName() const;
    void setQueueTabName(const QString& name);
    std::optional<tarvo::HistoryDay> today() const;
    QList<tarvo::HistoryDay> historyDays() const;
    // Today's group; the empty map when there is none.
    QVariantMap todayDayMap() const;
    QVariantList historyDayList() const;
    // The same, as the window reads them: made once per change of the history or of the date.
    QVariantMap todayDayShown() const;
    QVariantList historyDaysShown() const;
    // How many times the day groups were made from the history.
    int dayGroupBuilds() const { return dayGroupBuilds_; }
    // How many history rows were put in the form the window reads, over the column's life.
    int historyRowMaps() const { return historyRowMaps_; }
    const QSet<QString>& summarySelection() const { return summarySelection_; }
    QStringList summarySelectionList() const;
    void setInSummary(const QString& id, bool on);
    void clearSummarySelection();
    QString summaryButtonText() const;
    bool makingSummary() const { return makingSummary_; }
    void makeSummaryReport();
    void dayReportOnRequest();

    // Finishes the column's work queues by the deadline (see drainOrLeave); false when one was
    // left behind.
    bool drainQueues(std::chrono::steady_clock::time_point deadline);

Q_SIGNALS:
    void jobsChanged();
    void historyChanged();
    void saveVerifyReportChanged();
    void queueTabChanged();
    void summarySelectionChanged();
    void makingSummaryChanged();
    void dayReportsRunningChanged();
    // A job or verify item changed (polled, finished, ejected).
    void jobItemChanged(const QString& id);

private:
    void watchItem(QObject* item, const QString& id);
    // Records how a backup that ended leaves its card: a cancelled new backup's folder, or the
    // card backed up again.
    void noteLeftBehind(const std::shared_ptr<JobItem>& item);
    // Shows the first of the folders that is there in the file manager; the folders are looked
    // for off the GUI thread (a disk may have gone), and when none is there the last is said not
    // to be found.
    void showFolder(const QStringList& candidates);
    // Names every file of the card history this process set aside since they were last named
    // (the history, its journal, the note of unwritten records), each once (QueueHistory.cpp).
    void nameSetAside();

    // The card folders of the backups in progress, with whether each job still waits its turn:
    // what the rows of their history entries say.
    QList<RunningBackup::Run> runningFolders() const;
    // Today and the history tab read again when a backup's progress begins or ends.
    void noteRunningChanged();
    // The card history entries whose card, read again in the reader, holds files no disk has,
    // with how many: their rows do not call the card safe to format.
    QHash<QString, int64_t> cardsOnNoDisk() const;

    // The day groups of one history list for one date, with the forms the window reads. The list
    // is held, so that a history loaded afterwards is always another list, never one that took
    // its memory.
    struct DayGroups {
        std::optional<QList<tarvo::HistoryEntry>> history;
        int leftBehindChanges = 0;
        QList<RunningBackup::Run> running;
        QHash<QString, int64_t> onNoDisk;
        QDate date;
        std::optional<tarvo::HistoryDay> today;
        QList<tarvo::HistoryDay> days;
        QVariantMap todayMap;
        // Made at the first read: only the history tab reads it.
        mutable std::optional<QVariantList> dayList;
    };
    const DayGroups& dayGroups() const;

    SetupPart* setup_ = nullptr;
    QuitPart* quit_ = nullptr;

    // The jobs.
    std::vector<std::shared_ptr<WorkItem>> work_;
    std::vector<std::shared_ptr<JobItem>> jobs_;
    std::vector<std::shared_ptr<VerifyItem>> verifies_;
    tarvo::RateMemory rates_;
    bool saveVerifyReport_ = true;
    int dayReportsRunning_ = 0;
    // A job ended and the memory its end freed has not been given back yet; history reads in
    // flight, whose end inspects the cards again.
    bool releasePending_ = false;
    int historyLoads_ = 0;
    // The card history reads started, and the newest of them whose answer has come.
    int historyReadsStarted_ = 0;
    int historyReadCame_ = 0;
    QList<RunningBackup::Run> runningShown_;
    QHash<QString, int64_t> onNoDiskShown_;
    int memoryReleases_ = 0;

    // The history tab.
    std::optional<QList<tarvo::HistoryEntry>> history_;
    // What cancelled backups left on the disks (read with the history, written when a backup
    // ends): the card's tile and the day's line speak of it after a restart too.
    QList<tarvo::LeftFolder> leftBehind_;
    bool leftBehindRead_ = false;
    int leftBehindChanges_ = 0;
    mutable std::optional<DayGroups> dayGroups_;
    mutable int dayGroupBuilds_ = 0;
    mutable int historyRowMaps_ = 0;
    QueueTab queueTab_ = QueueTab::queue;
    QSet<QString> summarySelection_;
    bool makingSummary_ = false;

    // The watch through which the history says at once that it set a file aside; 0: none.
    int setAsideWatch_ = 0;

    std::unique_ptr<tarvo::SerialQueue> dayQueue_;
    std::unique_ptr<tarvo::SerialQueue> copyQueue_;
    std::unique_ptr<tarvo::SerialQueue> postQueue_;
};

} // namespace tarvoapp
