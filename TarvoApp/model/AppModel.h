#pragma once
// The one view model of the main window. It keeps the settings, the mounted volumes and the
// ticked cards, the status of every destination, the card history and what each card's
// inspection found; it words all of it for the views and runs every disk question on its work
// queues, never on the GUI thread. Fields live on the GUI thread only; background work copies
// its inputs there, and its answers come back as queued calls that do nothing once the model
// is gone.

#include "desktop/Alerts.h"
#include "desktop/Services.h"
#include "model/CardListModel.h"
#include "model/HardwareModel.h"
#include "model/DestinationListModel.h"
#include "model/JobItem.h"
#include "model/VerifyItem.h"
#include "model/JobListModel.h"
#include "model/PickerStart.h"
#include "model/ProxySettingsModel.h"
#include "texts/QueueTexts.h"
#include "texts/SetupTexts.h"
#include "model/WorkItem.h"

#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/SpaceCheck.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "cards/LeftBehind.h"
#include "cards/RateMemory.h"
#include "cards/Volumes.h"
#include "media/Luts.h"
#include "media/Tools.h"
#include "platform/Mounts.h"
#include "settings/AppSettings.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {
class MountWatcher;
class ReportPrinter;
class SerialQueue;
} // namespace tarvo

namespace tarvoapp {

class ConcurrentQueue;
class SettingsModel;

// The pages of the settings screen, in their order; the text is the case name.
enum class SettingsSection { folders, verify, analysis, proxy, report, decoders, hardware };
QString sectionName(SettingsSection section);
std::optional<SettingsSection> sectionFromName(const QString& name);

enum class QueueTab { queue, history };

// What a volume rescan found.
struct VolumeScan {
    QList<tarvo::VolumeItem> volumes;
    QSet<QString> mounted;   // every mount point of the machine
};

// A proposed card folder name and where it came from.
struct NameProposal {
    QString name;
    std::optional<QString> hint;
    bool operator==(const NameProposal&) const = default;
};

// The LUT, the proxy folder and the sizes of one destination probe.
struct DestinationProbe {
    QHash<QString, DestinationStatus> status;
    std::optional<bool> lutExists;
    std::optional<bool> folderExists;
};

class AppModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("model/SettingsModel.h")

    // Published fields.
    Q_PROPERTY(QStringList destRoots READ destRoots NOTIFY settingsChanged)
    Q_PROPERTY(bool autoDestinations READ autoDestinations WRITE setAutoDestinations NOTIFY settingsChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY settingsChanged)
    Q_PROPERTY(QString colorScheme READ colorScheme NOTIFY settingsChanged)
    Q_PROPERTY(QStringList manualSources READ manualSources NOTIFY manualSourcesChanged)
    Q_PROPERTY(QStringList selectedSources READ selectedSourceList NOTIFY selectedSourcesChanged)
    Q_PROPERTY(bool useCustomDate READ useCustomDate WRITE setUseCustomDate NOTIFY useCustomDateChanged)
    Q_PROPERTY(QDateTime customDate READ customDate WRITE setCustomDate NOTIFY customDateChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    // The alert shows while a message is set, the empty text included.
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    // Steps 2 and 3 of the setup column drawn compact.
    Q_PROPERTY(bool setupCompact READ setupCompact NOTIFY setupCompactChanged)
    Q_PROPERTY(QString settingsSection READ settingsSectionName WRITE setSettingsSectionName NOTIFY settingsSectionChanged)
    Q_PROPERTY(bool terminating READ terminating NOTIFY terminatingChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
    Q_PROPERTY(bool historyLoaded READ historyLoaded NOTIFY historyChanged)
    Q_PROPERTY(bool saveVerifyReport READ saveVerifyReport WRITE setSaveVerifyReport NOTIFY saveVerifyReportChanged)
    Q_PROPERTY(QString queueTab READ queueTabName WRITE setQueueTabName NOTIFY queueTabChanged)
    Q_PROPERTY(bool makingSummary READ makingSummary NOTIFY makingSummaryChanged)
    Q_PROPERTY(int dayReportsRunning READ dayReportsRunning NOTIFY dayReportsRunningChanged)

    // Lists.
    Q_PROPERTY(tarvoapp::CardListModel* cards READ cards CONSTANT)
    Q_PROPERTY(tarvoapp::DestinationListModel* destinations READ destinations CONSTANT)
    Q_PROPERTY(tarvoapp::JobListModel* jobs READ jobs CONSTANT)
    // The proxy settings page.
    Q_PROPERTY(tarvoapp::ProxySettingsModel* proxyForm READ proxyForm CONSTANT)
    Q_PROPERTY(int jobCount READ jobCount NOTIFY jobsChanged)
    // The backup jobs in the queue, ended ones included: what the setup column's empty card and
    // compact form go by (a verify-backup job reads no card).
    Q_PROPERTY(int backupJobCount READ backupJobCount NOTIFY jobsChanged)
    // A backup job at work on its card (not waiting, paused or ended): the empty card then says
    // that a card inserted now joins the queue after it.
    Q_PROPERTY(bool offloadRunning READ offloadRunning NOTIFY queueChanged)
    // Running, paused and waiting jobs, in that order: the top bar's pill.
    Q_PROPERTY(QVariantList queueCounts READ queueCountList NOTIFY queueChanged)

    // Derived values, read afresh on every change of the model.
    Q_PROPERTY(QString dateString READ dateString NOTIFY stateChanged)
    Q_PROPERTY(QString pathPreview READ pathPreview NOTIFY stateChanged)
    Q_PROPERTY(QString destinationsNotice READ destinationsNotice NOTIFY settingsChanged)
    Q_PROPERTY(QString noDestinationsText READ noDestinationsText CONSTANT)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY stateChanged)
    Q_PROPERTY(bool selectedBytesKnown READ selectedBytesKnown NOTIFY stateChanged)
    Q_PROPERTY(qint64 selectedBytesValue READ selectedBytesValue NOTIFY stateChanged)
    Q_PROPERTY(bool needsDestinations READ needsDestinations NOTIFY stateChanged)
    Q_PROPERTY(QString lutProblem READ lutProblemText NOTIFY stateChanged)
    Q_PROPERTY(QString proxyFolderProblem READ proxyFolderProblemText NOTIFY stateChanged)
    Q_PROPERTY(QString startProblem READ startProblemText NOTIFY stateChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY startChanged)
    Q_PROPERTY(bool startQueues READ startQueues NOTIFY startChanged)
    Q_PROPERTY(bool copyRunning READ copyRunning NOTIFY copyRunningChanged)
    Q_PROPERTY(bool anyBusy READ anyBusy NOTIFY queueChanged)

    // The start bar.
    Q_PROPERTY(QString startCounts READ startCounts NOTIFY stateChanged)
    Q_PROPERTY(QString startSize READ startSize NOTIFY stateChanged)
    Q_PROPERTY(QString startEstimateText READ startEstimateTextValue NOTIFY stateChanged)
    Q_PROPERTY(QString startMessage READ startMessage NOTIFY stateChanged)
    Q_PROPERTY(bool startMessageIsProblem READ startMessageIsProblem NOTIFY stateChanged)
    Q_PROPERTY(QString startButtonTitle READ startButtonTitle NOTIFY startChanged)
    Q_PROPERTY(QString startHint READ startHint NOTIFY startChanged)
    Q_PROPERTY(QString startShortcut READ startShortcut CONSTANT)
    Q_PROPERTY(QString startReturnShortcut READ startReturnShortcut CONSTANT)
    Q_PROPERTY(QVariantList spaceProblems READ spaceProblemList NOTIFY startChanged)

    // The after-copy step.
    Q_PROPERTY(QVariantList afterCopyRows READ afterCopyRowList NOTIFY afterCopyChanged)
    Q_PROPERTY(QString afterCopyLine READ afterCopyLine NOTIFY afterCopyChanged)
    Q_PROPERTY(QString afterCopyNotice READ afterCopyNotice NOTIFY afterCopyChanged)

    // The quit question, while it is asked.
    Q_PROPERTY(bool quitAsking READ quitAsking NOTIFY quitAskingChanged)
    Q_PROPERTY(QString quitQuestion READ quitQuestion CONSTANT)
    Q_PROPERTY(QString quitNote READ quitNote CONSTANT)
    Q_PROPERTY(QString quitButton READ quitButton CONSTANT)
    Q_PROPERTY(QString keepRunningButton READ keepRunningButton CONSTANT)

    // The history column and the report commands.
    Q_PROPERTY(QString summaryButtonText READ summaryButtonText NOTIFY stateChanged)
    // The queue column: the ticked history entries, today's group and every day group (maps of
    // title, summary and rows), the count beside "Queue", whether anything has ended, and the
    // empty queue's flow, title and sentence.
    Q_PROPERTY(QStringList summarySelection READ summarySelectionList NOTIFY summarySelectionChanged)
    Q_PROPERTY(QVariantMap todayDay READ todayDayShown NOTIFY historyChanged)
    Q_PROPERTY(QVariantList historyDayList READ historyDaysShown NOTIFY historyChanged)
    Q_PROPERTY(int queueTabCount READ queueTabCount NOTIFY queueChanged)
    Q_PROPERTY(bool hasFinishedWork READ hasFinishedWork NOTIFY queueChanged)
    Q_PROPERTY(QVariantMap emptyQueue READ emptyQueueMap NOTIFY queueChanged)

    // The fields and texts of the settings pages.
    Q_PROPERTY(tarvoapp::SettingsModel* settingsForm READ settingsForm CONSTANT)

    // The hardware window's model, made on first use.
    Q_PROPERTY(tarvoapp::HardwareModel* hardware READ hardware CONSTANT)

public:
    // Everything the model reaches outside itself; the defaults are the real machine.
    struct Services {
        tarvo::SystemRoots roots;                 // mount table, sysfs, udev and mount bases
        QString supportFolder;                    // card history; empty: the support folder of this computer
        std::shared_ptr<SettingsStorage> settingsStorage;
        std::shared_ptr<Pickers> pickers;
        std::shared_ptr<FileManager> fileManager;
        // Lists the mounted volumes with the destination roots; default: the engine's scan of `roots`.
        std::function<VolumeScan(const QStringList& destRoots)> listVolumes;
        // Probes one destination root in place of the disk and mount checks (tests and previews
        // give fixed answers); default: none, the disk is asked.
        std::function<DestinationStatus(const QString& root)> probeRoot;
        // How the drive that holds a path is connected; default: its drive link.
        std::function<std::optional<QString>(const QString& path)> connectionOf;
        // The camera label of an inspected card; default: the engine's camera hints.
        std::function<std::optional<QString>(const tarvo::CardInsight&, const tarvo::ExternalTools&)> cameraLabel;
        // The tool paths in use for the tools of the settings; default: the search of this machine.
        std::function<tarvo::ExternalTools(const tarvo::ExternalTools&)> resolveTools;
        std::function<QDateTime()> now;           // the clock
        const tarvo::LutCatalog* luts = nullptr;  // default: the shared catalogue
        bool watchMounts = true;                  // follow the mount table of `roots`
        bool timers = true;                       // the status and destination timers
        // The PDF printer of the jobs' and the commands' reports; none: HTML only. Default: the
        // shared printer (set by desktop()).
        const tarvo::ReportPrinter* printer = nullptr;
        std::shared_ptr<Alerts> alerts;           // sounds, attention, questions; none: silent, every question cancelled
        // How a job's copy chain is found; default: the engine's drive links and USB scan.
        std::optional<JobItem::ChainSource> chainSource;
        // Where summary reports are kept on this computer; empty: the engine's folder.
        QString summaryRoot;
        // Where a picker opens when it has no better place; empty: the user's home folder.
        QString home;
        // Stops a running disk speed measurement without saving it: a measurement and a backup
        // never share the disks. The hardware window sets it while it measures.
        std::function<void()> stopMeasurement;
        // Adjusts what the hardware check runs on (tests: a smaller measurement, a scripted check);
        // default: the machine of `roots` and "hwtest.json" in the support folder.
        std::function<void(HardwareModel::Setup&)> hardwareSetup;
        // Gives the memory the process freed back to the system; called off the GUI thread once
        // the work after a job's end has settled. Default: the C library's trim of every arena.
        std::function<void()> releaseMemory;

        // The real machine and desktop.
        static Services desktop();
    };

    enum class TerminateReply { now, cancel };
    Q_ENUM(TerminateReply)

    explicit AppModel(Services services, bool preview = false, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- Fields (C++ side).
    const tarvo::AppSettings& settings() const { return settings_; }
    // Every assignment saves.
    void setSettings(const tarvo::AppSettings& settings);
    const QList<tarvo::VolumeItem>& volumes() const { return volumes_; }
    const QSet<QString>& selectedSources() const { return selectedSources_; }
    void setSelectedSources(const QSet<QString>& paths);
    const QHash<QString, QString>& cardNames() const { return cardNames_; }
    // The tool paths in use: looked for off the GUI thread at the start and after every save;
    // every path unset until the first answer is in (toolsKnown).
    const tarvo::ExternalTools& tools() const { return tools_; }
    // Why each chosen tool file is not used, by the settings row's key ("ffmpeg", …), worked out
    // with the tools in use.
    const QHash<QString, QString>& toolRefusals() const { return toolRefusals_; }
    // The tools have been looked for at least once.
    bool toolsKnown() const { return toolsKnown_; }
    // A look for the tools is under way whose answer has not been applied yet.
    bool resolvingTools() const { return toolsApplied_ != toolsAsked_; }
    std::optional<QString> message() const { return message_; }
    const QHash<QString, DestinationStatus>& destStatus() const { return destStatus_; }
    const QHash<QString, QString>& volumeConnections() const { return volumeConnections_; }
    const std::optional<QList<tarvo::HistoryEntry>>& history() const { return history_; }
    const QHash<QString, tarvo::CardInsight>& insights() const { return insights_; }
    const QSet<QString>& appendSelected() const { return appendSelected_; }
    const QHash<QString, QString>& cameraLabels() const { return cameraLabels_; }
    const QSet<QString>& summarySelection() const { return summarySelection_; }
    std::optional<SettingsSection> settingsSection() const { return settingsSection_; }
    QueueTab queueTab() const { return queueTab_; }
    bool isPreview() const { return isPreview_; }
    bool isInspecting(const QString& path) const { return inspecting_.contains(path); }
    // The card at `path` does not answer: the card watch found it silent since it was read, or
    // its inspection said so (setup/SetupCardWatch.cpp).
    bool cardSilent(const QString& path) const;
    // A destination probe is running (or another follows the one running).
    bool probing() const { return probing_; }
    // Volume rescans asked for whose answer has not been applied yet.
    int rescansPending() const { return rescansPending_; }
    // How many questions the path preview has put to the destination disks so far (whether a card
    // folder stands there): asked again only after something changed, never on the probe's timer.
    int folderQuestionsAsked() const { return folderQuestions_; }
    // Those of them not answered yet.
    int folderQuestionsPending() const { return int(foldersAsked_.size()); }
    const tarvo::LutCatalog& luts() const { return *luts_; }

    // ---- Property accessors.
    QStringList destRoots() const { return settings_.destRoots; }
    bool autoDestinations() const { return settings_.autoDestinations; }
    void setAutoDestinations(bool on);
    QString appearance() const { return settings_.appearance; }
    void setAppearance(const QString& appearance);
    // "light", "dark", or empty to follow the desktop.
    QString colorScheme() const;
    QStringList manualSources() const { return manualSources_; }
    QStringList selectedSourceList() const;
    bool useCustomDate() const { return useCustomDate_; }
    void setUseCustomDate(bool on);
    QDateTime customDate() const { return customDate_; }
    void setCustomDate(const QDateTime& date);
    QString messageText() const { return message_.value_or(QString()); }
    bool hasMessage() const { return message_.has_value(); }
    bool setupCompact() const;
    QString settingsSectionName() const;
    void setSettingsSectionName(const QString& name);
    bool terminating() const { return terminating_; }
    bool starting() const { return starting_; }
    bool historyLoaded() const { return history_.has_value(); }
    bool saveVerifyReport() const { return saveVerifyReport_; }
    void setSaveVerifyReport(bool on);
    QString queueTabName() const;
    void setQueueTabName(const QString& name);
    bool makingSummary() const { return makingSummary_; }
    int dayReportsRunning() const { return dayReportsRunning_; }
    // How many times freed memory was given back to the system after jobs ended.
    int memoryReleases() const { return memoryReleases_; }
    CardListModel* cards() const { return cardList_; }
    DestinationListModel* destinations() const { return destList_; }
    JobListModel* jobs() const { return jobList_; }
    ProxySettingsModel* proxyForm() const { return proxyForm_; }
    int jobCount() const { return int(work_.size()); }
    int backupJobCount() const;
    bool offloadRunning() const;
    SettingsModel* settingsForm() const { return settingsForm_; }

    // ---- Selection rules.
    QStringList allSources() const;
    QStringList selectedInOrder() const;
    std::optional<int64_t> usedBytes(const QString& path) const;
    std::optional<int64_t> selectedBytes() const;
    // What a start copies from the card at path: its files, or what an append or a finish chosen
    // for it still copies; the volume's used space while the card has not been read.
    std::optional<int64_t> startBytes(const QString& path) const;
    int selectedCount() const { return int(selectedInOrder().size()); }
    bool selectedBytesKnown() const { return selectedBytes().has_value(); }
    qint64 selectedBytesValue() const { return selectedBytes().value_or(0); }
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
    // "Only one destination — …" for exactly one root, else empty.
    QString destinationsNotice() const
    {
        return DestinationTile::countNotice(int(settings_.destRoots.size())).value_or(QString());
    }
    QString noDestinationsText() const { return DestinationTile::noDestinations; }
    QString defaultName(const QString& path) const;
    std::optional<QString> customName(const QString& path) const;
    std::optional<QString> lutProblem() const;
    std::optional<QString> proxyFolderProblem() const;
    QString lutProblemText() const { return lutProblem().value_or(QString()); }
    QString proxyFolderProblemText() const { return proxyFolderProblem().value_or(QString()); }

    // ---- Append choice and card names.
    bool appendChosen(const QString& path) const;
    bool appendIsResume(const QString& path) const;
    std::optional<QString> appendText(const QString& path) const;
    std::optional<QString> appendFolderText(const QString& path) const;
    // Folder names: typed, suggested or the fallback, always through the layout's sanitiser.
    QHash<QString, NameProposal> cardNames(const QStringList& paths) const;
    NameProposal namePlaceholder(const QString& path) const;

    // ---- Card lines.
    std::optional<std::pair<QString, tarvo::HistoryTone>> historyLine(const QString& path) const;
    // Where a cancelled backup of the card in this slot left its finished files; none when the
    // latest backup of it here was not cancelled or finished nothing.
    std::optional<QString> partialFolderNote(const QString& path) const;
    std::optional<QString> clipFacts(const QString& path) const;

    // ---- Destinations.
    DestinationStatus destinationInfo(const QString& root) const;
    bool needsDestinations() const;
    std::optional<QString> startProblem() const;
    QString startProblemText() const { return startProblem().value_or(QString()); }

    // ---- Start rule, hardware roles, busy work.
    bool canStart() const;
    bool startQueues() const;
    bool copyRunning() const;
    bool anyBusy() const;
    // The connected, measured destinations as the space check sees them.
    QList<tarvo::SpaceTarget> spaceTargets() const;
    // What one card would put on each destination volume.
    QList<tarvo::TargetDemand> demands(const QString& path) const;
    // What the ticked cards need on each destination volume against its free space.
    QList<tarvo::SpaceProblem> spaceProblems() const;
    std::optional<QString> startEstimateText() const;
    struct HardwareRoles {
        QStringList cards;
        QStringList destinations;
        bool byDrive = false;
    };
    HardwareRoles hardwareRoles() const;

    // ---- Start bar texts.
    QString startCounts() const;
    QString startSize() const;
    QString startEstimateTextValue() const { return startEstimateText().value_or(QString()); }
    QString startMessage() const;
    bool startMessageIsProblem() const;
    QString startButtonTitle() const;
    QString startHint() const;
    QString startShortcut() const { return Shortcuts::start; }
    QString startReturnShortcut() const { return Shortcuts::startReturn; }
    QVariantList spaceProblemList() const;

    // ---- After-copy step.
    QVariantList afterCopyRowList() const;
    // The rows as the views read them, one map per row.
    static QVariantList afterCopyRowList(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts, bool starting);
    QString afterCopyLine() const;
    // The missing-tools notice of the step, or empty.
    QString afterCopyNotice() const;

    // ---- Quitting.
    bool quitAsking() const { return quitAsking_; }
    QString quitQuestion() const;
    QString quitNote() const;
    QString quitButton() const;
    QString keepRunningButton() const;

    // A job or other long work the quit decision waits for; the queue of jobs adds its items here.
    void addWork(std::shared_ptr<WorkItem> item);

    // ---- The queue of jobs.
    const std::vector<std::shared_ptr<JobItem>>& jobItems() const { return jobs_; }
    const std::vector<std::shared_ptr<VerifyItem>>& verifyItems() const { return verifies_; }
    void enqueue(std::shared_ptr<JobItem> item);
    void jobFinished(const std::shared_ptr<JobItem>& item);
    void writeDayReports(const std::shared_ptr<JobItem>& item);
    struct QueueCounts {
        int running = 0;
        int paused = 0;
        int waiting = 0;
        bool operator==(const QueueCounts&) const = default;
    };
    QueueCounts queueCounts() const;
    bool waitsForPausedJob(const JobItem& item) const;
    // The card the job still reads from is no longer in the reader: its volume is gone from the
    // list, or another card is mounted in its place. Only for a card (not a folder added by hand).
    bool cardOut(const JobItem& item) const;
    // The paused job that the card now listed at `path` belongs to (its source, the same card, a
    // copy not yet finished with the card): the card's tile offers no backup of its own then.
    std::shared_ptr<JobItem> pausedJobOf(const QString& path) const;
    bool hasBusyJobs() const { return anyBusy(); }
    // The card of a job, as its view shows it.
    JobCardState cardState(const JobItem& item) const;
    JobView jobView(const JobItem& item) const;
    std::shared_ptr<JobItem> jobById(const QString& id) const;
    std::shared_ptr<VerifyItem> verifyById(const QString& id) const;
    // The insight a start may use for a card: none when the card in the reader is not the one
    // that was inspected (its volume identity differs from the listed volume's).
    std::optional<tarvo::CardInsight> startInsight(const QString& path) const;
    const tarvo::RateMemory& rates() const { return rates_; }

    // ---- Card and job actions.
    bool canShowEject(const JobItem& item) const;
    void eject(const std::shared_ptr<JobItem>& item);
    void revealProxies(const std::shared_ptr<JobItem>& item);
    void openReport(const std::shared_ptr<JobItem>& item);

    // ---- Verify backup.
    void enqueueVerify(std::shared_ptr<VerifyItem> item);
    void revealVerify(const std::shared_ptr<VerifyItem>& item);
    void openVerifyReport(const std::shared_ptr<VerifyItem>& item);

    // ---- History and reports.
    std::optional<tarvo::HistoryDay> today() const;
    QList<tarvo::HistoryDay> historyDays() const;
    QString summaryButtonText() const;
    QStringList summarySelectionList() const;
    // Today's group; the empty map when there is none.
    QVariantMap todayDayMap() const;
    QVariantList historyDayList() const;
    // The same, as the window reads them: made once per change of the history or of the date.
    QVariantMap todayDayShown() const;
    QVariantList historyDaysShown() const;
    // How many times the day groups were made from the history.
    int dayGroupBuilds() const { return dayGroupBuilds_; }
    // How many history rows were put in the form the window reads, over the model's life.
    int historyRowMaps() const { return historyRowMaps_; }
    // The queue as the order of the column sees it, in queue order.
    std::vector<QueueEntry> queueEntries() const;
    int queueTabCount() const;
    bool hasFinishedWork() const;
    QVariantMap emptyQueueMap() const;

    // ---- The hardware window's model: made on first use, then the same one for the whole run.
    HardwareModel* hardware();
    // None until something asked for it.
    HardwareModel* hardwareIfMade() const { return hardware_; }

    // ---- Model services.
    // Runs the question on a thread of its own and waits at most `within` seconds for it; no
    // answer in time counts as false (the question runs on and its answer is dropped).
    static bool answer(double within, std::function<bool()> question);
    // Free and total bytes, file system, volume key and disk name of a destination folder; the
    // empty status when it is not a reachable folder. Touches the disk: never on the GUI thread.
    static DestinationStatus probe(const QString& path, const tarvo::SystemRoots& roots = {});
    // The mount point that holds a path; none when the path cannot be examined.
    static std::optional<QString> mountPointOf(const QString& path, const tarvo::SystemRoots& roots = {});
    // The pickers, each opening where the same picker was left last time (see PickerStart);
    // what is picked is remembered for the rest of the session.
    std::optional<QString> pickFolder(PickerKind kind, const QString& title);
    std::optional<QString> pickFile(PickerKind kind, const QString& title, const QStringList& nameFilters);
    // The folder the picker of `kind` opens in: the last answer worked out ahead of time (see
    // PickerStarts); asks nothing of the disk.
    QString pickerStart(PickerKind kind) const;

    // ---- Actions (one per user action).
    // The start button: nothing unless Start is possible now; then the queue of jobs takes the
    // ticked cards (startRequested).
    Q_INVOKABLE void start();
    Q_INVOKABLE void setTicked(const QString& path, bool on);
    Q_INVOKABLE void setCardName(const QString& path, const QString& name);
    Q_INVOKABLE void setAppend(const QString& path, bool on);
    Q_INVOKABLE void addManualSource();
    Q_INVOKABLE void removeManualSource(const QString& path);
    Q_INVOKABLE void addDestination();
    Q_INVOKABLE void removeDestination(const QString& path);
    Q_INVOKABLE bool pickLUT();
    Q_INVOKABLE QString lutChoice() const;
    Q_INVOKABLE void setLutChoice(const QString& choice);
    // One of "ffmpeg", "ffprobe", "redline", "artCmd", "brawDecoder".
    Q_INVOKABLE void pickTool(const QString& tool);
    Q_INVOKABLE QString sourceName(const QString& path) const;
    // Switches one after-copy row ("verify", "verifyInProxy", "analysis", "proxy").
    Q_INVOKABLE void setAfterCopy(const QString& kind, bool on);
    Q_INVOKABLE void setInSummary(const QString& id, bool on);
    // Puts an unfinished backup of the history aside: its row no longer reads "unfinished". The
    // history is read again once the mark is written.
    Q_INVOKABLE void dismissHistoryEntry(const QString& id);
    Q_INVOKABLE void clearSummarySelection();
    Q_INVOKABLE void dismissMessage();
    Q_INVOKABLE void refreshVolumes();
    Q_INVOKABLE void refreshDestinations();
    Q_INVOKABLE void loadHistory();
    void inspect(const QString& path);
    void syncInspections();

    // The quit decision: terminate now when nothing is busy; otherwise ask (quitAsking) and
    // cancel this attempt. The answer comes through answerQuit.
    Q_INVOKABLE tarvoapp::AppModel::TerminateReply shouldTerminate();
    // The status step the 0.33 s timer runs: follows the busy work; a confirmed quit ends here.
    void tick();
    Q_INVOKABLE void answerQuit(bool quit);
    // A quit nobody can be asked about (a logout, a shutdown, Ctrl+C in a terminal): the answer
    // "Quit" without the question. Running work is cancelled and cleans up; now when nothing is
    // busy any more, else terminateNow follows once it is.
    tarvoapp::AppModel::TerminateReply quitWithoutQuestion();
    // The end of the process: the timers and the mount watcher stop, a hardware check is stopped
    // (up to 10 s), and the work queues get until `seconds` from now to finish what they hold.
    // A queue still busy then (its work stuck on a disk that does not answer) is left running and
    // named in the system log, never waited for. False when anything was left behind.
    bool shutdown(double seconds);

    // One call per button of a job card; the id is the item's.
    Q_INVOKABLE QVariantMap jobCard(const QString& id) const;
    Q_INVOKABLE void cancelJob(const QString& id);
    Q_INVOKABLE void pauseJob(const QString& id);
    Q_INVOKABLE void resumeJob(const QString& id);
    Q_INVOKABLE void confirmContent(const QString& id);
    Q_INVOKABLE void ejectJob(const QString& id);
    Q_INVOKABLE void revealJobProxies(const QString& id);
    Q_INVOKABLE void openJobReport(const QString& id);
    // Shows the card folder on the first destination selected in the file manager; nothing
    // before the job has a plan with a card folder.
    Q_INVOKABLE void revealJob(const QString& id);
    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void verifyBackup();
    Q_INVOKABLE QVariantMap verifyCard(const QString& id) const;
    Q_INVOKABLE void cancelVerify(const QString& id);
    // (running, paused, waiting) for the top bar.
    Q_INVOKABLE QVariantMap queueCountMap() const;
    QVariantList queueCountList() const;
    Q_INVOKABLE void revealVerifyItem(const QString& id);
    Q_INVOKABLE void openVerifyItemReport(const QString& id);
    Q_INVOKABLE void makeSummaryReport();
    Q_INVOKABLE void dayReportOnRequest();

Q_SIGNALS:
    void settingsChanged();
    void volumesChanged();
    void selectedSourcesChanged();
    void manualSourcesChanged();
    void jobsChanged();
    void setupCompactChanged();
    void useCustomDateChanged();
    void customDateChanged();
    void cardNamesChanged();
    void toolsChanged();
    void messageChanged();
    void settingsSectionChanged();
    void destStatusChanged();
    void volumeConnectionsChanged();
    void terminatingChanged();
    void startingChanged();
    void historyChanged();
    void insightsChanged();
    void appendSelectedChanged();
    void saveVerifyReportChanged();
    void queueTabChanged();
    void summarySelectionChanged();
    void makingSummaryChanged();
    void cameraLabelsChanged();
    void dayReportsRunningChanged();
    // A job or verify item changed (polled, finished, ejected).
    void jobItemChanged(const QString& id);
    void quitAskingChanged();
    // The settings, the tools or the start flag changed: the after-copy rows are read again.
    void afterCopyChanged();
    // Any change of the model that a derived value may follow (it implies the three below). The
    // status tick never announces it: the work's progress reaches the queue's cards through their
    // own items and rows, and the few values of the window that follow it through the signals below.
    void stateChanged();
    // What the queue column and the top bar show of the work (counts, busy, ended work, the empty
    // queue) changed.
    void queueChanged();
    // What the start bar shows of the space and the queue (the space problems, whether a start is
    // possible and whether it would wait) changed.
    void startChanged();
    // Nothing is busy any more after the user chose to quit: the application may end now.
    void terminateNow();
    // Whether a copy runs changed: the hardware window re-reads whether it may measure.
    void copyRunningChanged();
    // Something asks for the hardware window (the settings' hardware page): opened, or raised
    // when it is open.
    void hardwareWindowRequested();
    // Start was pressed while possible: the ticked cards in display order.
    void startRequested(const QStringList& cards);
    // A volume rescan and a destination probe have been applied (tests wait for these).
    void volumesApplied();
    void destinationsProbed();
    // The answer of a look for the tools has been applied (tests wait for it).
    void toolsResolved();

private:
    std::unique_ptr<PickerStarts> pickerStarts_;  // where each picker opens, this session
    void rememberPick(PickerKind kind, const QString& picked, bool file);
    // The settings pages read the support folder for the last hardware check.
    friend class SettingsModel;
    void save();
    void changed();
    // The values of the window that follow the work's progress, as last announced; a tick
    // announces a group only when one of its values differs.
    struct WorkShown {
        QVariantList queueCounts;
        int queueTabCount = 0;
        bool hasFinishedWork = false;
        QVariantMap emptyQueue;
        bool anyBusy = false;
        bool offloadRunning = false;
        QVariantList spaceProblems;
        bool canStart = false;
        bool startQueues = false;
        bool copyRunning = false;
        bool sameQueue(const WorkShown& o) const;
        bool sameStart(const WorkShown& o) const;
    };
    WorkShown workShown() const;
    // Announces the groups whose values changed since the last announcement (every group when
    // `all`: the model as a whole changed).
    void announceWork(bool all);
    // Looks for the tools of the settings and works out the rows' reasons off the GUI thread: a
    // tool chosen on a disk that does not answer must not freeze the window. Only the answer to
    // the latest look is applied.
    void resolveTools();
    void applyTools(int asked, const tarvo::ExternalTools& tools, const QHash<QString, QString>& refused);
    void applyVolumes(const QList<tarvo::VolumeItem>& found, const QSet<QString>& mounted,
                      const QHash<QString, QString>& connections);
    void applyProbe(const DestinationProbe& result, const QHash<QString, QString>& mounts);
    using Line = std::pair<QString, tarvo::HistoryTone>;
    // `listed` is the identity the volume list gave the path when the inspection was asked for.
    void publishInspection(const QString& path, std::optional<tarvo::CardInsight> insight, std::optional<Line> matchLine,
                           const std::optional<QString>& listed);
    // The identity of the card the volume list shows at `path`, if any.
    // What finishing the interrupted backup of the card at path would still write to each of the
    // entry's card folders; none when it cannot be planned. Reads the disks: off the GUI thread.
    // What finishing the interrupted backup the card matched still writes (insight's
    // finishCardBytes and finishLeftBytes); left unset when it cannot be worked out.
    static void finishBytes(const QString& path, tarvo::CardInsight& insight);
    // Whether the interrupted run's copy was complete, from what a finish still copies; none
    // while unknown.
    static std::optional<bool> copyFinishedOf(std::optional<int64_t> left);
    std::optional<QString> listedIdentity(const QString& path) const;
    // Forgets what was learned about the card at `path`: it is no longer the card in the reader.
    void dropInsight(const QString& path);
    void probeCamera(const QString& path, const tarvo::CardInsight& insight);
    void workEnded();
    void startAfterInspections();
    void pollInspections(QDateTime deadline);
    void startSelected();
    // The ticked cards that the already-backed-up question asks about.
    QStringList backedUpCards(const QStringList& paths) const;
    // The ticked cards whose interrupted backup can be finished but finishing is not chosen.
    QStringList unfinishedCards(const QStringList& paths) const;
    bool appendChosenAtStart(const QString& path) const;
    std::optional<std::pair<QString, tarvo::HistoryTone>> matchLine(const QString& path) const;
    // The questions, worded off the GUI thread (first whether the unfinished cards are finished,
    // then whether the backed-up ones are copied again), then the jobs of the cards the answers
    // leave.
    void askBackedUp(QStringList paths, const QStringList& asked, const QStringList& unfinished,
                     const QHash<QString, NameProposal>& names, const tarvo::BackedUpPromptModel& prompt,
                     const tarvo::BackedUpPromptModel& finishPrompt);
    void startJobs(const QStringList& paths, const QHash<QString, NameProposal>& names);
    // Takes out of `selected` every path the Cards column does not show.
    void dropHiddenTicks(QSet<QString>& selected) const;
    bool startPending(const QString& path) const;
    QList<tarvo::TargetDemand> demandsWith(const QString& path, const std::optional<tarvo::CardInsight>& insight,
                                           bool append) const;
    void playSound(Alerts::Sound sound);
    void requestAttention();
    int ask(const QString& message, const QString& detail, const QStringList& buttons);
    int askFollowingFocus(const QString& message, const QString& detail, const QStringList& buttons,
                          const std::function<void(int)>& focused);
    void watchItem(QObject* item, const QString& id);
    void setMessage(const std::optional<QString>& text);
    // A one-off notice: shown, joined to a message already shown.
    void addNotice(const QString& text);
    QString supportFolder() const;
    // Posts work to the GUI thread; it runs only while the model exists.
    void onMain(std::function<void(AppModel&)> work);

    Services services_;
    const tarvo::LutCatalog* luts_ = nullptr;
    bool isPreview_ = false;

    tarvo::AppSettings settings_;
    QList<tarvo::VolumeItem> volumes_;
    QSet<QString> selectedSources_;
    QStringList manualSources_;
    bool useCustomDate_ = false;
    QDateTime customDate_;
    QHash<QString, QString> cardNames_;
    tarvo::ExternalTools tools_;
    QHash<QString, QString> toolRefusals_;
    bool toolsKnown_ = false;
    int toolsAsked_ = 0;
    int toolsApplied_ = 0;
    std::optional<QString> message_;
    std::optional<SettingsSection> settingsSection_;
    QHash<QString, DestinationStatus> destStatus_;
    // Card folders asked of the destination disks for the path preview, by path: whether one
    // stands there (forgotten when something changed: a mount notice, a rescan, a start, a disk
    // that came or went in a probe), and the questions still out.
    mutable QHash<QString, bool> foldersSeen_;
    mutable QSet<QString> foldersAsked_;
    mutable int folderQuestions_ = 0;
    // The cards whose finish is the answer focused in the question being asked: the path
    // preview behind the question names the folder that answer writes.
    QSet<QString> previewFinish_;
    QHash<QString, QString> volumeConnections_;
    std::optional<bool> lutExists_;
    bool terminating_ = false;
    std::optional<bool> folderExists_;
    bool starting_ = false;
    std::optional<QList<tarvo::HistoryEntry>> history_;
    // The day groups of one history list for one date, with the forms the window reads. The list
    // is held, so that a history loaded afterwards is always another list, never one that took
    // its memory.
    // What cancelled backups left on the disks (read with the history, written when a backup
    // ends): the card's tile and the day's line speak of it after a restart too.
    QList<tarvo::LeftFolder> leftBehind_;
    bool leftBehindRead_ = false;
    int leftBehindChanges_ = 0;
    // Records how a backup that ended leaves its card: a cancelled new backup's folder, or the
    // card backed up again.
    void noteLeftBehind(const std::shared_ptr<JobItem>& item);
    struct DayGroups {
        std::optional<QList<tarvo::HistoryEntry>> history;
        int leftBehindChanges = 0;
        QDate date;
        std::optional<tarvo::HistoryDay> today;
        QList<tarvo::HistoryDay> days;
        QVariantMap todayMap;
        // Made at the first read: only the history tab reads it.
        mutable std::optional<QVariantList> dayList;
    };
    const DayGroups& dayGroups() const;
    mutable std::optional<DayGroups> dayGroups_;
    mutable int dayGroupBuilds_ = 0;
    mutable int historyRowMaps_ = 0;
    QHash<QString, tarvo::CardInsight> insights_;
    // The line of each insight's history match, worded where the inspection ran: naming the
    // destination disks asks the disks, which the GUI thread never does.
    QHash<QString, Line> matchLines_;
    QSet<QString> appendSelected_;
    bool saveVerifyReport_ = true;
    QueueTab queueTab_ = QueueTab::queue;
    QSet<QString> summarySelection_;
    bool makingSummary_ = false;
    QHash<QString, QString> cameraLabels_;
    int dayReportsRunning_ = 0;
    // A job ended and the memory its end freed has not been given back yet; history reads in
    // flight, whose end inspects the cards again.
    bool releasePending_ = false;
    int historyLoads_ = 0;
    int memoryReleases_ = 0;
    // Gives the freed memory back once nothing of a job's end is left to run: the day reports,
    // the history read and the inspections it starts, the other jobs.
    void releaseMemoryWhenSettled();
    QSet<QString> inspecting_;
    QSet<QString> inspectAgain_;
    // The card watch (setup/SetupCardWatch.cpp): every card that was read, and the card of every
    // backup not finished, is asked now and then whether it still answers, so that one that
    // stops answering after it was read is said not to within the usual bound. `watching_`: a
    // question in flight; `watched_`: when each card's last answer came; `silentCards_`: the
    // cards whose last answer was silence.
    void watchCards();
    void cardAnswered(const QString& path, bool answers, const std::optional<QString>& listed);
    QSet<QString> watching_;
    QHash<QString, std::chrono::steady_clock::time_point> watched_;
    QSet<QString> silentCards_;
    std::optional<QString> folderChecked_;
    std::optional<QString> probedFolder_;
    std::optional<QString> lutChecked_;
    QStringList probedRoots_;
    std::optional<QString> probedLut_;
    bool probing_ = false;
    bool probeAgain_ = false;
    int rescansPending_ = 0;
    QHash<QString, QString> destConnections_;
    // The mount point each destination root was last found on while connected: a root that
    // later resolves to another file system (its disk gone, the empty mount point left on the
    // system disk) is not that destination.
    QHash<QString, QString> rootMounts_;
    bool quitAsking_ = false;
    WorkShown shown_;
    QDate historyDate_;  // the day the history's groups were last named for
    std::vector<std::shared_ptr<WorkItem>> work_;
    std::vector<std::shared_ptr<JobItem>> jobs_;
    std::vector<std::shared_ptr<VerifyItem>> verifies_;
    tarvo::RateMemory rates_;

    CardListModel* cardList_ = nullptr;
    DestinationListModel* destList_ = nullptr;
    JobListModel* jobList_ = nullptr;
    ProxySettingsModel* proxyForm_ = nullptr;
    SettingsModel* settingsForm_ = nullptr;
    std::unique_ptr<tarvo::SerialQueue> dayQueue_;
    std::unique_ptr<ConcurrentQueue> inspectQueue_;
    std::unique_ptr<tarvo::SerialQueue> copyQueue_;
    std::unique_ptr<tarvo::SerialQueue> postQueue_;
    std::unique_ptr<tarvo::SerialQueue> probeQueue_;
    std::unique_ptr<tarvo::SerialQueue> destQueue_;
    QTimer statusTimer_;
    QTimer destTimer_;
    std::unique_ptr<tarvo::MountWatcher> mountWatcher_;
    HardwareModel* hardware_ = nullptr;
};

} // namespace tarvoapp
