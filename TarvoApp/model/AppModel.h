#pragma once
// The one view model of the main window: the properties, calls and signals the views read, over
// the state of each screen. It keeps what belongs to the whole window (the settings and the tool
// paths, the notices, the settings screen's page, the pickers, the hardware window and the status
// tick that follows the work) and owns one part per screen, each with its state and rules: the
// setup column (setup/SetupColumn), the queue column (queue/QueueColumn) and the quit
// (quit/QuitFlow). What the views read of a part is read here from that part; the parts ask the
// window and each other through the faces of model/ModelParts.h. Fields live on the GUI thread
// only.

#include "model/setup/CardListModel.h"
#include "model/setup/DestinationListModel.h"
#include "model/HardwareModel.h"
#include "model/queue/JobListModel.h"
#include "model/ModelParts.h"
#include "model/ModelServices.h"
#include "model/PickerStart.h"
#include "model/ProxySettingsModel.h"
#include "model/queue/QueueColumn.h"
#include "model/quit/QuitFlow.h"
#include "model/setup/SetupColumn.h"
#include "texts/QueueTexts.h"
#include "texts/SetupTexts.h"

#include "settings/AppSettings.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <memory>
#include <optional>
#include <utility>

namespace tarvo {
class MountWatcher;
} // namespace tarvo

namespace tarvoapp {

class SettingsModel;

// The pages of the settings screen, in their order; the text is the case name.
enum class SettingsSection { folders, verify, analysis, proxy, report, decoders, hardware };
QString sectionName(SettingsSection section);
std::optional<SettingsSection> sectionFromName(const QString& name);

class AppModel : public QObject, private ModelWindow {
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
    Q_PROPERTY(QString quitQuestion READ quitQuestion NOTIFY quitWordsChanged)
    Q_PROPERTY(QString quitNote READ quitNote NOTIFY quitWordsChanged)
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
    using Services = ModelServices;
    using HardwareRoles = SetupColumn::HardwareRoles;
    using QueueCounts = QueueColumn::QueueCounts;

    enum class TerminateReply { now, cancel };
    Q_ENUM(TerminateReply)

    explicit AppModel(Services services, bool preview = false, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- The whole window: settings, tools, notices, the settings screen's page.
    const tarvo::AppSettings& settings() const override { return settings_; }
    // Every assignment saves.
    void setSettings(const tarvo::AppSettings& settings) override;
    // The tool paths in use: looked for off the GUI thread at the start and after every save;
    // every path unset until the first answer is in (toolsKnown).
    const tarvo::ExternalTools& tools() const override { return tools_; }
    // Why each chosen tool file is not used, by the settings row's key ("ffmpeg", …), worked out
    // with the tools in use.
    const QHash<QString, QString>& toolRefusals() const { return toolRefusals_; }
    // The tools have been looked for at least once.
    bool toolsKnown() const override { return toolsKnown_; }
    // A look for the tools is under way whose answer has not been applied yet.
    bool resolvingTools() const { return toolsApplied_ != toolsAsked_; }
    std::optional<QString> message() const { return message_; }
    std::optional<SettingsSection> settingsSection() const { return settingsSection_; }
    bool isPreview() const override { return isPreview_; }
    const tarvo::LutCatalog& luts() const override { return *luts_; }
    QStringList destRoots() const { return settings_.destRoots; }
    bool autoDestinations() const { return settings_.autoDestinations; }
    void setAutoDestinations(bool on);
    QString appearance() const { return settings_.appearance; }
    void setAppearance(const QString& appearance);
    // "light", "dark", or empty to follow the desktop.
    QString colorScheme() const;
    QString messageText() const { return message_.value_or(QString()); }
    bool hasMessage() const { return message_.has_value(); }
    QString settingsSectionName() const;
    void setSettingsSectionName(const QString& name);
    // "Only one destination — …" for exactly one root, else empty.
    QString destinationsNotice() const
    {
        return DestinationTile::countNotice(int(settings_.destRoots.size())).value_or(QString());
    }
    QString noDestinationsText() const { return DestinationTile::noDestinations; }
    QString startShortcut() const { return Shortcuts::start; }
    QString startReturnShortcut() const { return Shortcuts::startReturn; }
    CardListModel* cards() const { return cardList_; }
    DestinationListModel* destinations() const { return destList_; }
    JobListModel* jobs() const { return jobList_; }
    ProxySettingsModel* proxyForm() const { return proxyForm_; }
    SettingsModel* settingsForm() const { return settingsForm_; }
    // The hardware window's model: made on first use, then the same one for the whole run.
    HardwareModel* hardware();
    // None until something asked for it.
    HardwareModel* hardwareIfMade() const { return hardware_; }
    // The pickers, each opening where the same picker was left last time (see PickerStart);
    // what is picked is remembered for the rest of the session.
    std::optional<QString> pickFolder(PickerKind kind, const QString& title) override;
    std::optional<QString> pickFile(PickerKind kind, const QString& title, const QStringList& nameFilters);
    // The folder the picker of `kind` opens in: the last answer worked out ahead of time (see
    // PickerStarts); asks nothing of the disk.
    QString pickerStart(PickerKind kind) const override;
    // The empty queue's flow, title and sentence: what the setup column would start.
    QVariantMap emptyQueueMap() const;
    // The status step the 0.33 s timer runs: follows the busy work; a confirmed quit ends here.
    void tick();
    // The end of the process: the timers and the mount watcher stop, a hardware check is stopped
    // (up to 10 s), and the work queues get until `seconds` from now to finish what they hold.
    // A queue still busy then (its work stuck on a disk that does not answer) is left running and
    // named in the system log, never waited for. False when anything was left behind.
    bool shutdown(double seconds);
    Q_INVOKABLE bool pickLUT();
    Q_INVOKABLE QString lutChoice() const;
    Q_INVOKABLE void setLutChoice(const QString& choice);
    // One of "ffmpeg", "ffprobe", "redline", "artCmd", "brawDecoder".
    Q_INVOKABLE void pickTool(const QString& tool);
    Q_INVOKABLE void dismissMessage();

    // ---- The setup column (setup/SetupColumn.h says what each is).
    const QList<tarvo::VolumeItem>& volumes() const { return setup_->volumes(); }
    const QSet<QString>& selectedSources() const { return setup_->selectedSources(); }
    void setSelectedSources(const QSet<QString>& paths) { setup_->setSelectedSources(paths); }
    const QHash<QString, QString>& cardNames() const { return setup_->cardNames(); }
    const QHash<QString, DestinationStatus>& destStatus() const { return setup_->destStatus(); }
    const QHash<QString, QString>& volumeConnections() const { return setup_->volumeConnections(); }
    const QHash<QString, tarvo::CardInsight>& insights() const { return setup_->insights(); }
    const QSet<QString>& appendSelected() const { return setup_->appendSelected(); }
    const QHash<QString, QString>& cameraLabels() const { return setup_->cameraLabels(); }
    bool isInspecting(const QString& path) const { return setup_->isInspecting(path); }
    bool cardSilent(const QString& path) const { return setup_->cardSilent(path); }
    bool probing() const { return setup_->probing(); }
    int rescansPending() const { return setup_->rescansPending(); }
    int folderQuestionsAsked() const { return setup_->folderQuestionsAsked(); }
    int folderQuestionsPending() const { return setup_->folderQuestionsPending(); }
    QStringList manualSources() const { return setup_->manualSources(); }
    QStringList selectedSourceList() const { return setup_->selectedInOrder(); }
    bool useCustomDate() const { return setup_->useCustomDate(); }
    void setUseCustomDate(bool on) { setup_->setUseCustomDate(on); }
    QDateTime customDate() const { return setup_->customDate(); }
    void setCustomDate(const QDateTime& date) { setup_->setCustomDate(date); }
    bool setupCompact() const { return setup_->setupCompact(); }
    bool starting() const { return setup_->starting(); }
    QStringList allSources() const { return setup_->allSources(); }
    QStringList selectedInOrder() const { return setup_->selectedInOrder(); }
    std::optional<int64_t> usedBytes(const QString& path) const { return setup_->usedBytes(path); }
    std::optional<int64_t> selectedBytes() const { return setup_->selectedBytes(); }
    std::optional<int64_t> startBytes(const QString& path) const { return setup_->startBytes(path); }
    int selectedCount() const { return setup_->selectedCount(); }
    bool selectedBytesKnown() const { return selectedBytes().has_value(); }
    qint64 selectedBytesValue() const { return selectedBytes().value_or(0); }
    QString dateString() const { return setup_->dateString(); }
    QString pathPreview() const { return setup_->pathPreview(); }
    bool folderOnDisks(const QString& date, const QString& name) const { return setup_->folderOnDisks(date, name); }
    QSet<QString> foldersKnownTaken(const QString& date) const { return setup_->foldersKnownTaken(date); }
    QString defaultName(const QString& path) const { return setup_->defaultName(path); }
    std::optional<QString> customName(const QString& path) const { return setup_->customName(path); }
    std::optional<QString> lutProblem() const { return setup_->lutProblem(); }
    std::optional<QString> proxyFolderProblem() const { return setup_->proxyFolderProblem(); }
    QString lutProblemText() const { return lutProblem().value_or(QString()); }
    QString proxyFolderProblemText() const { return proxyFolderProblem().value_or(QString()); }
    bool appendChosen(const QString& path) const { return setup_->appendChosen(path); }
    bool appendIsResume(const QString& path) const { return setup_->appendIsResume(path); }
    std::optional<QString> appendText(const QString& path) const { return setup_->appendText(path); }
    std::optional<QString> appendFolderText(const QString& path) const { return setup_->appendFolderText(path); }
    QHash<QString, NameProposal> cardNames(const QStringList& paths) const { return setup_->cardNames(paths); }
    NameProposal namePlaceholder(const QString& path) const { return setup_->namePlaceholder(path); }
    std::optional<std::pair<QString, tarvo::HistoryTone>> historyLine(const QString& path) const
    {
        return setup_->historyLine(path);
    }
    std::optional<QString> partialFolderNote(const QString& path) const { return setup_->partialFolderNote(path); }
    std::optional<QString> clipFacts(const QString& path) const { return setup_->clipFacts(path); }
    DestinationStatus destinationInfo(const QString& root) const { return setup_->destinationInfo(root); }
    bool needsDestinations() const { return setup_->needsDestinations(); }
    std::optional<QString> startProblem() const { return setup_->startProblem(); }
    QString startProblemText() const { return startProblem().value_or(QString()); }
    bool canStart() const { return setup_->canStart(); }
    QList<tarvo::SpaceTarget> spaceTargets() const { return setup_->spaceTargets(); }
    QList<tarvo::TargetDemand> demands(const QString& path) const { return setup_->demands(path); }
    QList<tarvo::SpaceProblem> spaceProblems() const { return setup_->spaceProblems(); }
    std::optional<QString> startEstimateText() const { return setup_->startEstimateText(); }
    HardwareRoles hardwareRoles() const { return setup_->hardwareRoles(); }
    QString startCounts() const { return setup_->startCounts(); }
    QString startSize() const { return setup_->startSize(); }
    QString startEstimateTextValue() const { return startEstimateText().value_or(QString()); }
    QString startMessage() const { return setup_->startMessage(); }
    bool startMessageIsProblem() const { return setup_->startMessageIsProblem(); }
    QString startButtonTitle() const { return setup_->startButtonTitle(); }
    QString startHint() const { return setup_->startHint(); }
    QVariantList spaceProblemList() const { return setup_->spaceProblemList(); }
    QVariantList afterCopyRowList() const { return setup_->afterCopyRowList(); }
    static QVariantList afterCopyRowList(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts, bool starting)
    {
        return SetupColumn::afterCopyRowList(settings, luts, starting);
    }
    QString afterCopyLine() const { return setup_->afterCopyLine(); }
    QString afterCopyNotice() const { return setup_->afterCopyNotice(); }
    std::optional<tarvo::CardInsight> startInsight(const QString& path) const { return setup_->startInsight(path); }
    static bool answer(double within, std::function<bool()> question)
    {
        return SetupColumn::answer(within, std::move(question));
    }
    static DestinationStatus probe(const QString& path, const tarvo::SystemRoots& roots = {})
    {
        return SetupColumn::probe(path, roots);
    }
    static std::optional<QString> mountPointOf(const QString& path, const tarvo::SystemRoots& roots = {})
    {
        return SetupColumn::mountPointOf(path, roots);
    }
    void inspect(const QString& path) { setup_->inspect(path); }
    void syncInspections() { setup_->syncInspections(); }
    Q_INVOKABLE void start() { setup_->start(); }
    Q_INVOKABLE void setTicked(const QString& path, bool on) { setup_->setTicked(path, on); }
    Q_INVOKABLE void setCardName(const QString& path, const QString& name) { setup_->setCardName(path, name); }
    Q_INVOKABLE void setAppend(const QString& path, bool on) { setup_->setAppend(path, on); }
    Q_INVOKABLE void addManualSource() { setup_->addManualSource(); }
    Q_INVOKABLE void removeManualSource(const QString& path) { setup_->removeManualSource(path); }
    Q_INVOKABLE void addDestination() { setup_->addDestination(); }
    Q_INVOKABLE void removeDestination(const QString& path) { setup_->removeDestination(path); }
    Q_INVOKABLE QString sourceName(const QString& path) const { return setup_->sourceName(path); }
    // Switches one after-copy row ("verify", "verifyInProxy", "analysis", "proxy").
    Q_INVOKABLE void setAfterCopy(const QString& kind, bool on) { setup_->setAfterCopy(kind, on); }
    Q_INVOKABLE void refreshVolumes() { setup_->refreshVolumes(); }
    // What the 5 s timer asks again: the destinations (as often as they need), the cards that did not answer or could not
    // be asked, and the volume list while a volume could not be asked.
    void recheckDisks()
    {
        setup_->recheckDestinations();
        setup_->recheckSilentCards();
        setup_->recheckUnaskedVolumes();
    }
    Q_INVOKABLE void refreshDestinations() { setup_->refreshDestinations(); }

    // ---- The queue column (queue/QueueColumn.h says what each is).
    const std::optional<QList<tarvo::HistoryEntry>>& history() const { return queue_->history(); }
    const QSet<QString>& summarySelection() const { return queue_->summarySelection(); }
    QueueTab queueTab() const { return queue_->queueTab(); }
    bool historyLoaded() const { return queue_->history().has_value(); }
    bool saveVerifyReport() const { return queue_->saveVerifyReport(); }
    void setSaveVerifyReport(bool on) { queue_->setSaveVerifyReport(on); }
    QString queueTabName() const { return queue_->queueTabName(); }
    void setQueueTabName(const QString& name) { queue_->setQueueTabName(name); }
    bool makingSummary() const { return queue_->makingSummary(); }
    int dayReportsRunning() const { return queue_->dayReportsRunning(); }
    int memoryReleases() const { return queue_->memoryReleases(); }
    int jobCount() const { return int(queue_->workItems().size()); }
    int backupJobCount() const { return queue_->backupJobCount(); }
    bool offloadRunning() const { return queue_->offloadRunning(); }
    bool startQueues() const { return queue_->startQueues(); }
    bool copyRunning() const { return queue_->copyRunning(); }
    bool anyBusy() const { return queue_->anyBusy(); }
    bool hasBusyJobs() const { return anyBusy(); }
    void addWork(std::shared_ptr<WorkItem> item) { queue_->addWork(std::move(item)); }
    const std::vector<std::shared_ptr<JobItem>>& jobItems() const { return queue_->jobItems(); }
    const std::vector<std::shared_ptr<VerifyItem>>& verifyItems() const { return queue_->verifyItems(); }
    void enqueue(std::shared_ptr<JobItem> item) { queue_->enqueue(std::move(item)); }
    void jobFinished(const std::shared_ptr<JobItem>& item) { queue_->jobFinished(item); }
    void writeDayReports(const std::shared_ptr<JobItem>& item) { queue_->writeDayReports(item); }
    QueueCounts queueCounts() const { return queue_->queueCounts(); }
    bool waitsForPausedJob(const JobItem& item) const { return queue_->waitsForPausedJob(item); }
    bool cardOut(const JobItem& item) const { return queue_->cardOut(item); }
    std::shared_ptr<JobItem> pausedJobOf(const QString& path) const { return queue_->pausedJobOf(path); }
    JobCardState cardState(const JobItem& item) const { return queue_->cardState(item); }
    JobView jobView(const JobItem& item) const { return queue_->jobView(item); }
    std::shared_ptr<JobItem> jobById(const QString& id) const { return queue_->jobById(id); }
    std::shared_ptr<VerifyItem> verifyById(const QString& id) const { return queue_->verifyById(id); }
    const tarvo::RateMemory& rates() const { return queue_->rates(); }
    bool canShowEject(const JobItem& item) const { return queue_->canShowEject(item); }
    void eject(const std::shared_ptr<JobItem>& item) { queue_->eject(item); }
    void revealProxies(const std::shared_ptr<JobItem>& item) { queue_->revealProxies(item); }
    void openReport(const std::shared_ptr<JobItem>& item) { queue_->openReport(item); }
    void enqueueVerify(std::shared_ptr<VerifyItem> item) { queue_->enqueueVerify(std::move(item)); }
    void revealVerify(const std::shared_ptr<VerifyItem>& item) { queue_->revealVerify(item); }
    void openVerifyReport(const std::shared_ptr<VerifyItem>& item) { queue_->openVerifyReport(item); }
    std::optional<tarvo::HistoryDay> today() const { return queue_->today(); }
    QList<tarvo::HistoryDay> historyDays() const { return queue_->historyDays(); }
    QString summaryButtonText() const { return queue_->summaryButtonText(); }
    QStringList summarySelectionList() const { return queue_->summarySelectionList(); }
    QVariantMap todayDayMap() const { return queue_->todayDayMap(); }
    QVariantList historyDayList() const { return queue_->historyDayList(); }
    QVariantMap todayDayShown() const { return queue_->todayDayShown(); }
    QVariantList historyDaysShown() const { return queue_->historyDaysShown(); }
    int dayGroupBuilds() const { return queue_->dayGroupBuilds(); }
    int historyRowMaps() const { return queue_->historyRowMaps(); }
    std::vector<QueueEntry> queueEntries() const { return queue_->queueEntries(); }
    int queueTabCount() const { return queue_->queueTabCount(); }
    bool hasFinishedWork() const { return queue_->hasFinishedWork(); }
    QVariantList queueCountList() const { return queue_->queueCountList(); }
    Q_INVOKABLE QVariantMap queueCountMap() const { return queue_->queueCountMap(); }
    Q_INVOKABLE void setInSummary(const QString& id, bool on) { queue_->setInSummary(id, on); }
    Q_INVOKABLE void dismissHistoryEntry(const QString& id) { queue_->dismissHistoryEntry(id); }
    Q_INVOKABLE void clearSummarySelection() { queue_->clearSummarySelection(); }
    Q_INVOKABLE void loadHistory() { queue_->loadHistory(); }
    Q_INVOKABLE QVariantMap jobCard(const QString& id) const { return queue_->jobCard(id); }
    Q_INVOKABLE void cancelJob(const QString& id) { queue_->cancelJob(id); }
    Q_INVOKABLE void pauseJob(const QString& id) { queue_->pauseJob(id); }
    Q_INVOKABLE void resumeJob(const QString& id) { queue_->resumeJob(id); }
    Q_INVOKABLE void confirmContent(const QString& id) { queue_->confirmContent(id); }
    Q_INVOKABLE void ejectJob(const QString& id) { queue_->ejectJob(id); }
    Q_INVOKABLE void revealJobProxies(const QString& id) { queue_->revealJobProxies(id); }
    Q_INVOKABLE void openJobReport(const QString& id) { queue_->openJobReport(id); }
    Q_INVOKABLE void revealJob(const QString& id) { queue_->revealJob(id); }
    Q_INVOKABLE void clearFinished() { queue_->clearFinished(); }
    Q_INVOKABLE void verifyBackup() { queue_->verifyBackup(); }
    Q_INVOKABLE QVariantMap verifyCard(const QString& id) const { return queue_->verifyCard(id); }
    Q_INVOKABLE void cancelVerify(const QString& id) { queue_->cancelVerify(id); }
    Q_INVOKABLE void revealVerifyItem(const QString& id) { queue_->revealVerifyItem(id); }
    Q_INVOKABLE void openVerifyItemReport(const QString& id) { queue_->openVerifyItemReport(id); }
    Q_INVOKABLE void makeSummaryReport() { queue_->makeSummaryReport(); }
    Q_INVOKABLE void dayReportOnRequest() { queue_->dayReportOnRequest(); }

    // ---- The quit (quit/QuitFlow.h says what each is).
    bool terminating() const { return quit_->terminating(); }
    bool quitAsking() const { return quit_->quitAsking(); }
    QString quitQuestion() const { return quit_->quitQuestion(); }
    QString quitNote() const { return quit_->quitNote(); }
    QString quitButton() const { return quit_->quitButton(); }
    QString keepRunningButton() const { return quit_->keepRunningButton(); }
    // The quit decision: terminate now when nothing is busy; otherwise ask (quitAsking) and
    // cancel this attempt. The answer comes through answerQuit.
    Q_INVOKABLE tarvoapp::AppModel::TerminateReply shouldTerminate()
    {
        return quit_->shouldTerminate() == QuitFlow::TerminateReply::now ? TerminateReply::now : TerminateReply::cancel;
    }
    Q_INVOKABLE void answerQuit(bool quit) { quit_->answerQuit(quit); }
    // A quit nobody can be asked about (a logout, a shutdown, Ctrl+C in a terminal): the answer
    // "Quit" without the question; now when nothing is busy any more, else terminateNow follows.
    tarvoapp::AppModel::TerminateReply quitWithoutQuestion()
    {
        return quit_->quitWithoutQuestion() == QuitFlow::TerminateReply::now ? TerminateReply::now
                                                                             : TerminateReply::cancel;
    }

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
    void quitWordsChanged();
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
    // The window's side of the parts (ModelWindow).
    QString supportFolder() const override;
    void changed() override;
    void announceState() override;
    void setMessage(const std::optional<QString>& text) override;
    // A one-off notice: shown, joined to a message already shown.
    void addNotice(const QString& text) override;
    void rememberPick(PickerKind kind, const QString& picked, bool file) override;
    void rereadJobRows() override;
    const Services& services() const override { return services_; }

    void save();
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
        // Each card's history line with its tone: a card whose backup goes from waiting its turn
        // to running, or pauses, reads otherwise with no other change to the model.
        QStringList cardLines;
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
    // Hands each signal of the parts on as the model's own.
    void forwardSignals();

    Services services_;
    const tarvo::LutCatalog* luts_ = nullptr;
    bool isPreview_ = false;

    tarvo::AppSettings settings_;
    tarvo::ExternalTools tools_;
    QHash<QString, QString> toolRefusals_;
    bool toolsKnown_ = false;
    int toolsAsked_ = 0;
    int toolsApplied_ = 0;
    std::optional<QString> message_;
    std::optional<SettingsSection> settingsSection_;
    std::unique_ptr<PickerStarts> pickerStarts_;  // where each picker opens, this session
    WorkShown shown_;
    QDate historyDate_;  // the day the history's groups were last named for

    CardListModel* cardList_ = nullptr;
    DestinationListModel* destList_ = nullptr;
    JobListModel* jobList_ = nullptr;
    ProxySettingsModel* proxyForm_ = nullptr;
    SettingsModel* settingsForm_ = nullptr;
    QTimer statusTimer_;
    QTimer destTimer_;
    std::unique_ptr<tarvo::MountWatcher> mountWatcher_;
    HardwareModel* hardware_ = nullptr;

    // The parts, made after the window's state they read and ended before it.
    std::unique_ptr<SetupColumn> setup_;
    std::unique_ptr<QueueColumn> queue_;
    std::unique_ptr<QuitFlow> quit_;
};

} // namespace tarvoapp
