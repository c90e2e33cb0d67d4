#pragma once
// The setup column's state and rules, step by step as the column shows them: the cards (the
// volumes and the folders added by hand, the ticks, each card's reading and the lines of its tile,
// the append choice, the folder names), the destinations (each disk's status, the date of the new
// card folders and the path preview), the after-copy step, the start rule with the start bar, the
// start itself (its questions and the jobs it hands to the queue), and the card watch that finds
// a card that stopped answering after it was read. The files are named after these steps
// (SetupCards, SetupDestinations, SetupAfterCopy, SetupStartRule, SetupStart, SetupCardWatch).
// Fields live on the GUI thread only; background work copies its inputs there, and its answers
// come back as queued calls that do nothing once the column is gone.

#include "model/ModelParts.h"
#include "model/ConcurrentQueue.h"
#include "texts/SetupTexts.h"

#include "cards/CardRules.h"
#include "cards/HistoryText.h"
#include "cards/SpaceCheck.h"
#include "copy/Space.h"
#include "settings/ProxyPreflight.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace tarvoapp {

// A proposed card folder name and where it came from.
struct NameProposal {
    QString name;
    std::optional<QString> hint;
    bool operator==(const NameProposal&) const = default;
};

// The LUT, the proxy folder and the sizes of one destination probe.
struct DestinationProbe {
    QHash<QString, DestinationStatus> status;
    std::optional<tarvo::ProxyPreflight::Presence> lut;
    std::optional<tarvo::ProxyPreflight::Presence> folder;
};

class SetupColumn : public QObject, public SetupPart, private ModelPart {
    Q_OBJECT
public:
    SetupColumn(ModelWindow& window, QObject* parent = nullptr);
    ~SetupColumn() override;
    // The queue the started jobs go to and the quit that stops every start; set once, before use.
    void join(QueuePart& queue, const QuitPart& quit);

    // ---- The cards (SetupCards.cpp).
    const QList<tarvo::VolumeItem>& volumes() const override { return volumes_; }
    const QSet<QString>& selectedSources() const { return selectedSources_; }
    void setSelectedSources(const QSet<QString>& paths);
    QStringList manualSources() const { return manualSources_; }
    // The ticked cards the Cards column shows, in its order.
    QStringList selectedInOrder() const;
    int selectedCount() const { return int(selectedInOrder().size()); }
    QStringList allSources() const override;
    const QHash<QString, QString>& cardNames() const { return cardNames_; }
    const QHash<QString, tarvo::CardInsight>& insights() const override { return insights_; }
    const QSet<QString>& appendSelected() const { return appendSelected_; }
    const QHash<QString, QString>& cameraLabels() const { return cameraLabels_; }
    const QHash<QString, QString>& volumeConnections() const { return volumeConnections_; }
    bool isInspecting(const QString& path) const { return inspecting_.contains(path); }
    bool inspecting() const override { return !inspecting_.isEmpty(); }
    // A ticked card whose check against the card history has not ended: what a start of it does
    // (a copy, an append, a finish, or a question first) is not known yet.
    bool tickedCardsChecking() const;
    // Volume rescans asked for whose answer has not been applied yet.
    int rescansPending() const { return rescansPending_; }
    // Steps 2 and 3 drawn compact.
    bool setupCompact() const;
    std::optional<int64_t> usedBytes(const QString& path) const;
    std::optional<int64_t> selectedBytes() const;
    // What a start copies from the card at path: its files, or what an append or a finish chosen
    // for it still copies; the volume's used space while the card has not been read.
    std::optional<int64_t> startBytes(const QString& path) const;
    QString defaultName(const QString& path) const;
    std::optional<QString> customName(const QString& path) const;
    bool appendChosen(const QString& path) const;
    bool appendIsResume(const QString& path) const;
    std::optional<QString> appendText(const QString& path) const;
    std::optional<QString> appendFolderText(const QString& path) const;
    // Folder names: typed, suggested or the fallback, always through the layout's sanitiser.
    QHash<QString, NameProposal> cardNames(const QStringList& paths) const;
    NameProposal namePlaceholder(const QString& path) const;
    QString sourceName(const QString& path) const;
    std::optional<std::pair<QString, tarvo::HistoryTone>> historyLine(const QString& path) const;
    // Where a cancelled backup of the card in this slot left its finished files; none when the
    // latest backup of it here was not cancelled or finished nothing.
    std::optional<QString> partialFolderNote(const QString& path) const;
    std::optional<QString> clipFacts(const QString& path) const;
    // The insight a start may use for a card: none when the card in the reader is not the one
    // that was inspected (its volume identity differs from the listed volume's).
    std::optional<tarvo::CardInsight> startInsight(const QString& path) const;
    void setTicked(const QString& path, bool on);
    void setCardName(const QString& path, const QString& name);
    void setAppend(const QString& path, bool on);
    void addManualSource();
    void removeManualSource(const QString& path);
    void refreshVolumes() override;
    void inspect(const QString& path) override;
    void syncInspections();
    // The tools in use changed: the camera of every card read is read again with them.
    void readCamerasAgain();

    // ---- The destinations, the date and the path preview (SetupDestinations.cpp).
    // The destination roots of the settings, in their order.
    QStringList destRoots() const { return settings_.destRoots; }
    const QHash<QString, DestinationStatus>& destStatus() const { return destStatus_; }
    DestinationStatus destinationInfo(const QString& root) const;
    // A destination probe is running (or another follows the one running).
    bool probing() const { return probing_; }
    bool useCustomDate() const { return useCustomDate_; }
    void setUseCustomDate(bool on);
    QDateTime customDate() const { return customDate_; }
    void setCustomDate(const QDateTime& date);
    QString dateString() const;
    QString pathPreview() const;
    // Whether a card folder of this day and name stands on one of the destination disks, as a
    // start claiming its folder would find it. Asked off the GUI thread, once per folder (a disk
    // may hang); until the answer is in, false, and the answer redraws the window.
    bool folderOnDisks(const QString& date, const QString& name) const;
    // The card folders of this day known to be taken on the destinations without asking the
    // disks: those that backups started here took, those the preview found on the disks, and
    // those the card history records there.
    QSet<QString> foldersKnownTaken(const QString& date) const;
    // How many questions the path preview has put to the destination disks so far (whether a card
    // folder stands there): asked again only after something changed, never on the probe's timer.
    int folderQuestionsAsked() const { return folderQuestions_; }
    // Those of them not answered yet.
    int folderQuestionsPending() const { return int(foldersAsked_.size()); }
    void addDestination();
    void removeDestination(const QString& path);
    void refreshDestinations();
    // The destination timer's round: the destinations are asked again (refreshDestinations) while
    // work runs, while one of them did not answer or could not be asked, and otherwise once the
    // idle while of the services has passed since they were last asked.
    void recheckDestinations();
    // The settings were saved: the destinations are probed again when what a probe asks changed.
    void settingsSaved();
    struct HardwareRoles {
        QStringList cards;
        QStringList destinations;
        bool byDrive = false;
    };
    HardwareRoles hardwareRoles() const;
    // Free and total bytes, file system, volume key and disk name of a destination folder; the
    // empty status when it is not a reachable folder. Touches the disk: never on the GUI thread.
    static DestinationStatus probe(const QString& path, const tarvo::SystemRoots& roots = {});
    // The mount point that holds a path; none when the path cannot be examined.
    static std::optional<QString> mountPointOf(const QString& path, const tarvo::SystemRoots& roots = {});

    // ---- The after-copy step (SetupAfterCopy.cpp).
    QVariantList afterCopyRowList() const;
    // The rows as the views read them, one map per row.
    static QVariantList afterCopyRowList(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts, bool starting);
    QString afterCopyLine() const;
    // The missing-tools notice of the step, or empty.
    QString afterCopyNotice() const;
    // Switches one after-copy row ("verify", "verifyInProxy", "analysis", "proxy").
    void setAfterCopy(const QString& kind, bool on);

    // ---- The start rule and the start bar (SetupStartRule.cpp).
    std::optional<QString> lutProblem() const;
    std::optional<QString> proxyFolderProblem() const;
    bool needsDestinations() const;
    std::optional<QString> startProblem() const;
    bool canStart() const;
    // The connected, measured destinations as the space check sees them.
    QList<tarvo::SpaceTarget> spaceTargets() const;
    // What one card would put on each destination volume.
    QList<tarvo::TargetDemand> demands(const QString& path) const;
    // What the ticked cards need on each destination volume against its free space.
    QList<tarvo::SpaceProblem> spaceProblems() const;
    std::optional<QString> startEstimateText() const;
    // The disks a start of the ticked cards writes to, as the start bar and the empty queue count them.
    int startDisks() const;
    QString startCounts() const;
    QString startSize() const;
    QString startMessage() const;
    bool startMessageIsProblem() const;
    QString startButtonTitle() const;
    QString startHint() const;
    QVariantList spaceProblemList() const;
    // Runs the question on a thread of its own and waits at most `within` seconds for it; no
    // answer in time counts as false (the question runs on and its answer is dropped).
    static bool answer(double within, std::function<bool()> question);

    // ---- The start (SetupStart.cpp).
    // A start is under way (the proxy checks, the readings it waits for, its questions).
    bool starting() const { return starting_; }
    // The start button: nothing unless Start is possible now; then the queue of jobs takes the
    // ticked cards (startRequested).
    void start();

    // ---- The card watch (SetupCardWatch.cpp).
    // The card at `path` does not answer: the card watch found it silent since it was read, or
    // its inspection said so.
    bool cardSilent(const QString& path) const override;
    // Asks the cards watched whether they still answer (the status tick).
    void watchCards();
    // Reads again every card whose inspection said that it does not answer and that is not being
    // read now (at every rescan and every few seconds). Its tile keeps saying that it does not
    // answer until the new inspection says otherwise; each inspection keeps to the usual bound,
    // and a disk still silent leaves no new waiting child behind.
    void recheckSilentCards();
    // Lists the volumes again while one of them could not be asked (no helper process).
    void recheckUnaskedVolumes();

    // Finishes the column's work queues by the deadline (see drainOrLeave); false when one was
    // left behind.
    bool drainQueues(std::chrono::steady_clock::time_point deadline);

Q_SIGNALS:
    void volumesChanged();
    void selectedSourcesChanged();
    void manualSourcesChanged();
    void useCustomDateChanged();
    void customDateChanged();
    void cardNamesChanged();
    void destStatusChanged();
    void volumeConnectionsChanged();
    void startingChanged();
    void insightsChanged();
    void appendSelectedChanged();
    void cameraLabelsChanged();
    // Start was pressed while possible: the ticked cards in display order.
    void startRequested(const QStringList& cards);
    // A volume rescan and a destination probe have been applied (tests wait for these).
    void volumesApplied();
    void destinationsProbed();

private:
    using Line = std::pair<QString, tarvo::HistoryTone>;

    // The cards.
    void applyVolumes(const QList<tarvo::VolumeItem>& found, const QSet<QString>& mounted,
                      const QHash<QString, QString>& connections);
    // `listed` is the identity the volume list gave the path when the inspection was asked for;
    // `withHistory`: whether the card history was read when the inspection began (without it no
    // match can be found).
    void publishInspection(const QString& path, std::optional<tarvo::CardInsight> insight, std::optional<Line> matchLine,
                           const std::optional<QString>& listed, bool withHistory);
    // A card ticked on its first sighting whose first reading with the history matched an earlier
    // backup of it is unticked, as the start of that backup would have unticked it in this run.
    void untickIfBackedUpBefore(const QString& path, const std::optional<tarvo::CardInsight>& insight);
    // What finishing the interrupted backup the card matched still writes (insight's
    // finishCardBytes and finishLeftBytes); left unset when it cannot be worked out. Reads the
    // disks: off the GUI thread.
    static void finishBytes(const QString& path, tarvo::CardInsight& insight);
    // Whether the interrupted run's copy was complete, from the files a finish still writes (a
    // part file, even one that holds every byte, is no copy yet); none while unknown.
    static std::optional<bool> copyFinishedOf(std::optional<int64_t> leftFiles);
    // The identity of the card the volume list shows at `path`, if any.
    std::optional<QString> listedIdentity(const QString& path) const;
    // Forgets what was learned about the card at `path`: it is no longer the card in the reader.
    void dropInsight(const QString& path);
    void probeCamera(const QString& path, const tarvo::CardInsight& insight);
    std::optional<std::pair<QString, tarvo::HistoryTone>> matchLine(const QString& path) const;
    // The backup in progress here that reads the card at `path`, or that writes the backup its
    // reading matched: the card says it runs, and offers no append or finish of it.
    std::shared_ptr<JobItem> jobOfCard(const QString& path) const;
    // The card's reading matched a history entry that has changed since (a backup of it ended):
    // what it said of that entry no longer holds until the card is read again.
    bool matchOutdated(const QString& path) const;
    // Appending to (or finishing) the card's backup is offered now.
    bool appendOffered(const QString& path) const;
    // Takes out of `selected` every path the Cards column does not show.
    void dropHiddenTicks(QSet<QString>& selected) const;

    // The destinations.
    void applyProbe(const DestinationProbe& result, const QHash<QString, QString>& mounts);

    // The start.
    void startAfterInspections();
    void pollInspections(QDateTime deadline);
    void startSelected();
    bool startPending(const QString& path) const;
    // The ticked cards that the already-backed-up question asks about.
    QStringList backedUpCards(const QStringList& paths) const;
    // The ticked cards whose interrupted backup can be finished but finishing is not chosen.
    QStringList unfinishedCards(const QStringList& paths) const;
    // The ticked cards whose earlier backup cannot be looked at now (their examination has not
    // ended, or a disk of that backup did not answer it), not already agreed to be copied in full.
    QStringList unsettledCards(const QStringList& paths) const;
    // Asks whether the unsettled cards are copied in full now; false when the start ends here.
    bool askUnsettled(const QStringList& cards, const QHash<QString, NameProposal>& names);
    bool appendChosenAtStart(const QString& path) const;
    // The questions, worded off the GUI thread (first whether the unfinished cards are finished,
    // then whether the backed-up ones are copied again), then the jobs of the cards the answers
    // leave.
    void askBackedUp(QStringList paths, const QStringList& asked, const QStringList& unfinished,
                     const QHash<QString, NameProposal>& names, const tarvo::BackedUpPromptModel& prompt,
                     const tarvo::BackedUpPromptModel& finishPrompt);
    void startJobs(const QStringList& paths, const QHash<QString, NameProposal>& names);
    QList<tarvo::TargetDemand> demandsWith(const QString& path, const std::optional<tarvo::CardInsight>& insight,
                                           bool append) const;
    // The disks one card's start writes to (their roots, trimmed, each once): a new backup's are
    // the destinations; an append's or a finish's those of its earlier backup, less any that
    // backup refused for letter case, which takes none of the card. The start bar counts these,
    // and the queued job's card the same.
    QStringList startRoots(const std::optional<tarvo::CardInsight>& insight, bool append) const;

    // The card watch.
    void cardAnswered(const QString& path, bool answers, const std::optional<QString>& listed);
    // The disks of a card's earlier backup that did not answer its examination were asked again.
    void backupDisksAnswered(const QString& path, bool answer);

    QueuePart* queue_ = nullptr;
    const QuitPart* quit_ = nullptr;

    // The cards.
    QList<tarvo::VolumeItem> volumes_;
    QSet<QString> selectedSources_;
    // The cards (by Volumes::cardKey) last seen unticked: one that is out of sight for a moment
    // comes back as the user left it, not ticked as a new card.
    QSet<QString> untickedCards_;
    // Every card (by Volumes::cardKey) seen in this run: one seen before keeps the tick it had.
    QSet<QString> cardsSeen_;
    // Cards ticked on their first sighting in this run, untouched by the user since, whose reading
    // with the history has not come in: the history, not a list kept across runs, tells whether
    // a backup of them started in an earlier run (untickIfBackedUpBefore).
    QSet<QString> tickedOnFirstSight_;
    QStringList manualSources_;
    QHash<QString, QString> cardNames_;
    QHash<QString, QString> volumeConnections_;
    int rescansPending_ = 0;
    QHash<QString, tarvo::CardInsight> insights_;
    // The line of each insight's history match, worded where the inspection ran: naming the
    // destination disks asks the disks, which the GUI thread never does.
    QHash<QString, Line> matchLines_;
    QSet<QString> appendSelected_;
    QHash<QString, QString> cameraLabels_;
    QSet<QString> inspecting_;
    QSet<QString> inspectAgain_;
    // Cards examined without their Finish estimate while a backup of them is in progress (the
    // estimate would ask the very disks the backup writes to): examined again once it has ended.
    QSet<QString> inspectAfterBackup_;

    // The destinations, the date and the path preview.
    bool useCustomDate_ = false;
    QDateTime customDate_;
    QHash<QString, DestinationStatus> destStatus_;
    QHash<QString, QString> destConnections_;
    // The mount point each destination root was last found on while connected: a root that
    // later resolves to another file system (its disk gone, the empty mount point left on the
    // system disk) is not that destination.
    QHash<QString, QString> rootMounts_;
    std::optional<tarvo::ProxyPreflight::Presence> lutPresence_;
    std::optional<tarvo::ProxyPreflight::Presence> folderPresence_;
    std::optional<QString> folderChecked_;
    std::optional<QString> probedFolder_;
    std::chrono::steady_clock::time_point destAskedAt_ {};
    std::optional<QString> lutChecked_;
    QStringList probedRoots_;
    std::optional<QString> probedLut_;
    bool probing_ = false;
    bool probeAgain_ = false;
    // Card folders asked of the destination disks for the path preview, by path: whether one
    // stands there (forgotten when something changed: a mount notice, a rescan, a start, a disk
    // that came or went in a probe), and the questions still out.
    mutable QHash<QString, bool> foldersSeen_;
    mutable QSet<QString> foldersAsked_;
    mutable int folderQuestions_ = 0;
    // The cards whose finish is the answer focused in the question being asked: the path
    // preview behind the question names the folder that answer writes.
    QSet<QString> previewFinish_;

    // The start.
    bool starting_ = false;

    // The card watch: every card that was read, and the card of every backup not finished, is
    // asked now and then whether it still answers, so that one that stops answering after it was
    // read is said not to within the usual bound. `watching_`: a question in flight; `watched_`:
    // when each card's last answer came; `silentCards_`: the cards whose last answer was silence.
    QSet<QString> watching_;
    QHash<QString, std::chrono::steady_clock::time_point> watched_;
    QSet<QString> silentCards_;
    // The cards examined while a disk of their earlier backup did not answer: that disk is asked
    // again from the status tick (`backupDisksAsking_`: a question in flight; `backupDisksAsked_`:
    // when each card's last came back), and the card is examined again once every such disk answers.
    // The cards of the start under way that the user agreed to copy in full while their earlier
    // backup could not be looked at (UnsettledPrompt); forgotten at the next Start.
    QSet<QString> unsettledAgreed_;
    QSet<QString> backupDisksAsking_;
    QHash<QString, std::chrono::steady_clock::time_point> backupDisksAsked_;
    // The clip facts of each card that stopped answering, as its last reading gave them: its tile
    // says them while it is silent. Kept from the reading about to be replaced by a silent one.
    QHash<QString, QString> lastFacts_;
    void keepLastFacts(const QString& path);

    std::unique_ptr<ConcurrentQueue> inspectQueue_;
    std::unique_ptr<tarvo::SerialQueue> probeQueue_;
    std::unique_ptr<tarvo::SerialQueue> destQueue_;
};

} // namespace tarvoapp
