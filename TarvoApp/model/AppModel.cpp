// The application model: the one object the views read. This file holds its making and ending,
// the settings, the tools, the notices, the settings screen's page, the hardware window, the
// status tick and the pickers; the setup column (setup/), the queue column (queue/) and the quit
// (quit/) each have files of their own.

#include "model/AppModel.h"

#include "model/ConcurrentQueue.h"
#include "platform/MainThread.h"
#include "model/SettingsModel.h"

#include "cards/HistoryText.h"
#include "cards/MountWatcher.h"
#include "foundation/AppSupport.h"
#include "reports/DayReport.h"
#include "settings/SettingsStore.h"

#include <QStandardPaths>
#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace tarvoapp {

QString sectionName(SettingsSection section)
{
    switch (section) {
    case SettingsSection::folders: return QStringLiteral("folders");
    case SettingsSection::verify: return QStringLiteral("verify");
    case SettingsSection::analysis: return QStringLiteral("analysis");
    case SettingsSection::proxy: return QStringLiteral("proxy");
    case SettingsSection::report: return QStringLiteral("report");
    case SettingsSection::decoders: return QStringLiteral("decoders");
    case SettingsSection::hardware: return QStringLiteral("hardware");
    }
    return QString();
}

std::optional<SettingsSection> sectionFromName(const QString& name)
{
    for (SettingsSection s : {SettingsSection::folders, SettingsSection::verify, SettingsSection::analysis,
                              SettingsSection::proxy, SettingsSection::report, SettingsSection::decoders,
                              SettingsSection::hardware})
        if (sectionName(s) == name) return s;
    return std::nullopt;
}

AppModel::AppModel(Services services, bool preview, QObject* parent)
    : QObject(parent), services_(std::move(services).completed()), luts_(services_.luts), isPreview_(preview)
{
    tarvo::prepareMainThread();
    pickerStarts_ = std::make_unique<PickerStarts>(
        services_.home.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation) : services_.home,
        tarvo::Mounts::mountBases(services_.roots));
    // The day reports after jobs print with the application's printer.
    if (!isPreview_ && services_.printer) tarvo::DayReportService::setJobPDF(services_.printer);
    // The parts, one per screen, each told what it may ask of the window and of the others.
    ModelWindow& window = *this;
    setup_ = std::make_unique<SetupColumn>(window);
    queue_ = std::make_unique<QueueColumn>(window);
    quit_ = std::make_unique<QuitFlow>(window);
    setup_->join(*queue_, *quit_);
    queue_->join(*setup_, *quit_);
    quit_->join(*queue_);
    forwardSignals();
    cardList_ = new CardListModel(*setup_, this);
    destList_ = new DestinationListModel(*setup_, this);
    jobList_ = new JobListModel(this);
    proxyForm_ = new ProxySettingsModel(this);
    settingsForm_ = new SettingsModel(this);
    connect(this, &AppModel::settingsChanged, this, &AppModel::afterCopyChanged);
    connect(this, &AppModel::toolsChanged, this, &AppModel::afterCopyChanged);
    connect(this, &AppModel::startingChanged, this, &AppModel::afterCopyChanged);
    // A change of the model as a whole reaches every value that follows the work too.
    connect(this, &AppModel::stateChanged, this, [this] { announceWork(true); });
    // The compact rule reads the volumes, the folders added by hand and the queue.
    for (auto signal : {&AppModel::volumesChanged, &AppModel::manualSourcesChanged, &AppModel::jobsChanged,
                        &AppModel::stateChanged})
        connect(this, signal, this, &AppModel::setupCompactChanged);

    if (!isPreview_ && services_.settingsStorage) {
        settings_ = tarvo::SettingsStore::decode(services_.settingsStorage->read(), *luts_);
        // Settings that could not be read are said once, with where the old file went.
        if (const auto notice = services_.settingsStorage->takeNotice()) addNotice(*notice);
    }
    // A report that nothing on this desktop can open is said rather than dropped.
    if (!isPreview_ && services_.fileManager) {
        QPointer<AppModel> guard(this);
        services_.fileManager->tell = [guard](const QString& text) {
            tarvo::postToMain([guard, text] {
                if (guard) guard->addNotice(text);
            });
        };
    }
    resolveTools();

    if (isPreview_) return;
    // Where the pickers open is worked out now and again after every rescan (a card or disk
    // came or went), never while a picker is being opened.
    pickerStarts_->refresh();
    connect(this, &AppModel::volumesApplied, this, [this] { pickerStarts_->refresh(); });
    loadHistory();
    refreshVolumes();
    refreshDestinations();
    if (services_.watchMounts) {
        QPointer<AppModel> guard(this);
        mountWatcher_ = std::make_unique<tarvo::MountWatcher>(
            [guard] {
                tarvo::postToMain([guard] {
                    if (!guard) return;
                    guard->refreshVolumes();
                    guard->refreshDestinations();
                });
            },
            services_.roots.mountinfo, 200, services_.roots.udevData);
    }
    if (services_.timers) {
        statusTimer_.setInterval(330);
        connect(&statusTimer_, &QTimer::timeout, this, [this] { tick(); });
        statusTimer_.start();
        destTimer_.setInterval(5000);
        connect(&destTimer_, &QTimer::timeout, this, [this] { recheckDisks(); });
        destTimer_.start();
    }
}

AppModel::~AppModel()
{
    // The watcher first: its thread posts into the model.
    mountWatcher_.reset();
    // The hardware model stops its check while the model it reads is still whole.
    delete hardware_;
    hardware_ = nullptr;
}

void AppModel::forwardSignals()
{
    SetupColumn* setup = setup_.get();
    connect(setup, &SetupColumn::volumesChanged, this, &AppModel::volumesChanged);
    connect(setup, &SetupColumn::selectedSourcesChanged, this, &AppModel::selectedSourcesChanged);
    connect(setup, &SetupColumn::manualSourcesChanged, this, &AppModel::manualSourcesChanged);
    connect(setup, &SetupColumn::useCustomDateChanged, this, &AppModel::useCustomDateChanged);
    connect(setup, &SetupColumn::customDateChanged, this, &AppModel::customDateChanged);
    connect(setup, &SetupColumn::cardNamesChanged, this, &AppModel::cardNamesChanged);
    connect(setup, &SetupColumn::destStatusChanged, this, &AppModel::destStatusChanged);
    connect(setup, &SetupColumn::volumeConnectionsChanged, this, &AppModel::volumeConnectionsChanged);
    connect(setup, &SetupColumn::startingChanged, this, &AppModel::startingChanged);
    connect(setup, &SetupColumn::insightsChanged, this, &AppModel::insightsChanged);
    // A card read again may hold files no disk has: the card of its finished backup says so.
    connect(setup, &SetupColumn::insightsChanged, this, [this] {
        if (!queue_->workItems().empty()) rereadJobRows();
        queue_->noteCardsReadAgain();
    });
    connect(setup, &SetupColumn::appendSelectedChanged, this, &AppModel::appendSelectedChanged);
    connect(setup, &SetupColumn::cameraLabelsChanged, this, &AppModel::cameraLabelsChanged);
    connect(setup, &SetupColumn::startRequested, this, &AppModel::startRequested);
    connect(setup, &SetupColumn::volumesApplied, this, &AppModel::volumesApplied);
    connect(setup, &SetupColumn::destinationsProbed, this, &AppModel::destinationsProbed);
    QueueColumn* queue = queue_.get();
    connect(queue, &QueueColumn::jobsChanged, this, &AppModel::jobsChanged);
    connect(queue, &QueueColumn::historyChanged, this, &AppModel::historyChanged);
    connect(queue, &QueueColumn::saveVerifyReportChanged, this, &AppModel::saveVerifyReportChanged);
    connect(queue, &QueueColumn::queueTabChanged, this, &AppModel::queueTabChanged);
    connect(queue, &QueueColumn::summarySelectionChanged, this, &AppModel::summarySelectionChanged);
    connect(queue, &QueueColumn::makingSummaryChanged, this, &AppModel::makingSummaryChanged);
    connect(queue, &QueueColumn::dayReportsRunningChanged, this, &AppModel::dayReportsRunningChanged);
    connect(queue, &QueueColumn::jobItemChanged, this, &AppModel::jobItemChanged);
    QuitFlow* quit = quit_.get();
    connect(quit, &QuitFlow::quitAskingChanged, this, &AppModel::quitAskingChanged);
    connect(quit, &QuitFlow::terminatingChanged, this, &AppModel::terminatingChanged);
    connect(quit, &QuitFlow::quitWordsChanged, this, &AppModel::quitWordsChanged);
    connect(quit, &QuitFlow::terminateNow, this, &AppModel::terminateNow);
}

void AppModel::changed()
{
    cardList_->refresh();
    destList_->refresh();
    jobList_->refresh(queue_->workItems());
    Q_EMIT stateChanged();
}

void AppModel::announceState() { Q_EMIT stateChanged(); }

void AppModel::rereadJobRows() { jobList_->refresh(queue_->workItems(), JobListModel::Reread::everyRow); }

// ---- Settings

void AppModel::setSettings(const tarvo::AppSettings& settings)
{
    settings_ = settings;
    Q_EMIT settingsChanged();
    save();
    changed();
}

void AppModel::save()
{
    if (isPreview_) return;
    if (const auto data = tarvo::SettingsStore::encode(settings_); data && services_.settingsStorage) {
        services_.settingsStorage->write(*data);
        if (const auto notice = services_.settingsStorage->takeNotice()) addNotice(*notice);
    }
    resolveTools();
    setup_->settingsSaved();
}

void AppModel::resolveTools()
{
    const int asked = ++toolsAsked_;
    const tarvo::ExternalTools chosen = settings_.tools;
    const auto resolve = services_.resolveTools;
    QPointer<AppModel> guard(this);
    ConcurrentQueue(QStringLiteral("app.tools")).async([guard, asked, chosen, resolve] {
        // Each chosen file's disk is asked from a child process first; a file on a disk that does
        // not answer is left out of the look, which would otherwise wait on that disk for good.
        const SettingsTexts::ToolCheck check = SettingsTexts::checkTools(chosen);
        const tarvo::ExternalTools tools = resolve(check.answered);
        tarvo::postToMain([guard, asked, tools, refused = check.refused] {
            if (guard) guard->applyTools(asked, tools, refused);
        });
    });
}

void AppModel::applyTools(int asked, const tarvo::ExternalTools& tools, const QHash<QString, QString>& refused)
{
    // A later look is under way: its answer follows the newer settings.
    if (asked != toolsAsked_) return;
    toolsApplied_ = asked;
    const bool first = !toolsKnown_;
    toolsKnown_ = true;
    const bool toolsDiffer = !(tools == tools_);
    const bool reasonsDiffer = refused != toolRefusals_;
    // An equal answer is not assigned: the views of the tools do not redraw for nothing.
    if (toolsDiffer) tools_ = tools;
    if (reasonsDiffer) toolRefusals_ = refused;
    if (toolsDiffer || reasonsDiffer || first) Q_EMIT toolsChanged();
    if (toolsDiffer) {
        // The camera of a card is read with the tools (ffprobe): the cards already inspected are
        // read again with the tools now in use.
        if (!isPreview_) setup_->readCamerasAgain();
        changed();
    }
    Q_EMIT toolsResolved();
}

void AppModel::setAutoDestinations(bool on)
{
    if (settings_.autoDestinations == on) return;
    tarvo::AppSettings s = settings_;
    s.autoDestinations = on;
    setSettings(s);
    if (on) refreshVolumes();
}

void AppModel::setAppearance(const QString& appearance)
{
    if (settings_.appearance == appearance) return;
    tarvo::AppSettings s = settings_;
    s.appearance = appearance;
    setSettings(s);
}

QString AppModel::colorScheme() const
{
    if (settings_.appearance == QStringLiteral("light")) return QStringLiteral("light");
    if (settings_.appearance == QStringLiteral("system")) return QString();
    return QStringLiteral("dark");
}

// ---- The notices and the settings screen's page

void AppModel::setMessage(const std::optional<QString>& text)
{
    if (message_ == text) return;
    message_ = text;
    Q_EMIT messageChanged();
}

void AppModel::dismissMessage() { setMessage(std::nullopt); }

void AppModel::addNotice(const QString& text)
{
    // A message still shown is not lost under the new one.
    if (message_ && !message_->isEmpty() && *message_ != text) setMessage(*message_ + QStringLiteral("\n\n") + text);
    else setMessage(text);
}

QString AppModel::settingsSectionName() const
{
    return settingsSection_ ? sectionName(*settingsSection_) : QString();
}

void AppModel::setSettingsSectionName(const QString& name)
{
    const auto section = sectionFromName(name);
    if (section == settingsSection_) return;
    settingsSection_ = section;
    Q_EMIT settingsSectionChanged();
}

QString AppModel::supportFolder() const
{
    return services_.supportFolder.isEmpty() ? tarvo::AppSupport::folder() : services_.supportFolder;
}

// ---- The hardware window and the status tick

HardwareModel* AppModel::hardware()
{
    if (hardware_) return hardware_;
    HardwareModel::Setup setup;
    setup.machine.roots = services_.roots;
    setup.resultsPath = supportFolder() + QStringLiteral("/hwtest.json");
    if (services_.hardwareSetup) services_.hardwareSetup(setup);
    hardware_ = new HardwareModel(this, std::move(setup), this);
    // A backup start stops a running measurement, which is then not saved.
    QPointer<HardwareModel> hw(hardware_);
    services_.stopMeasurement = [previous = services_.stopMeasurement, hw] {
        if (previous) previous();
        if (hw) hw->stopMeasuring();
    };
    return hardware_;
}

void AppModel::tick()
{
    // "Today" and "Yesterday" move on at midnight.
    if (const QDate date = services_.now().date(); date != historyDate_) {
        const bool first = !historyDate_.isValid();
        historyDate_ = date;
        if (!first) {
            Q_EMIT historyChanged();
            // The date of new card folders moves on with it.
            Q_EMIT stateChanged();
        }
    }
    queue_->refreshRunning();
    setup_->watchCards();
    quit_->tick();
    if (queue_->workItems().empty()) return;
    // A job that changed group (started, ended) moves to its place in the column; rows whose work
    // did not change are not re-read (a finished card costs nothing per tick).
    jobList_->refresh(queue_->workItems(), JobListModel::Reread::changedRows);
    // Only what changed is announced: a model-wide announcement on every tick would make the
    // window read every value bound to the model again, several times a second.
    announceWork(false);
    // Busy work that has ended lets a confirmed quit go ahead.
    if (quit_->terminating()) quit_->workEnded();
}

bool AppModel::shutdown(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(seconds, 0.0)));
    statusTimer_.stop();
    destTimer_.stop();
    mountWatcher_.reset();
    bool whole = true;
    // A running hardware check is stopped; its queues get up to 10 s and are left behind after.
    if (hardware_ && !hardware_->stopAndWait(10)) whole = false;
    // Each part's work queues finish what they hold by the deadline, or are left behind.
    if (!queue_->drainQueues(deadline)) whole = false;
    if (!setup_->drainQueues(deadline)) whole = false;
    return whole;
}

bool AppModel::WorkShown::sameQueue(const WorkShown& o) const
{
    return queueCounts == o.queueCounts && queueTabCount == o.queueTabCount && hasFinishedWork == o.hasFinishedWork &&
           emptyQueue == o.emptyQueue && anyBusy == o.anyBusy && offloadRunning == o.offloadRunning;
}

bool AppModel::WorkShown::sameStart(const WorkShown& o) const
{
    return spaceProblems == o.spaceProblems && canStart == o.canStart && startQueues == o.startQueues;
}

AppModel::WorkShown AppModel::workShown() const
{
    WorkShown w;
    w.queueCounts = queueCountList();
    w.queueTabCount = queueTabCount();
    w.hasFinishedWork = hasFinishedWork();
    w.emptyQueue = emptyQueueMap();
    w.anyBusy = anyBusy();
    w.offloadRunning = offloadRunning();
    w.spaceProblems = spaceProblemList();
    w.canStart = canStart();
    w.startQueues = startQueues();
    w.copyRunning = copyRunning();
    for (const QString& path : setup_->allSources()) {
        const auto line = setup_->historyLine(path);
        w.cardLines << (line ? QString::number(int(line->second)) + QLatin1Char(' ') + line->first : QString());
    }
    return w;
}

void AppModel::announceWork(bool all)
{
    const WorkShown now = workShown();
    const WorkShown before = std::exchange(shown_, now);
    if (all || !now.sameQueue(before)) Q_EMIT queueChanged();
    if (all || !now.sameStart(before)) Q_EMIT startChanged();
    if (now.copyRunning != before.copyRunning) Q_EMIT copyRunningChanged();
    // A model-wide change has read the cards' rows again already.
    if (!all && now.cardLines != before.cardLines) cardList_->refresh();
}

// ---- The pickers and the settings chosen through them

QString AppModel::pickerStart(PickerKind kind) const { return pickerStarts_->start(kind); }

void AppModel::rememberPick(PickerKind kind, const QString& picked, bool file)
{
    pickerStarts_->remember(kind, PickerStart::rememberedFolder(picked, file));
}

std::optional<QString> AppModel::pickFolder(PickerKind kind, const QString& title)
{
    if (!services_.pickers) return std::nullopt;
    const auto path = services_.pickers->pickFolderLabelled(title, PickerStart::acceptLabel(kind), pickerStart(kind));
    if (path) rememberPick(kind, *path, false);
    else pickerStarts_->refresh();  // for the next time, in the background
    return path;
}

std::optional<QString> AppModel::pickFile(PickerKind kind, const QString& title, const QStringList& nameFilters)
{
    if (!services_.pickers) return std::nullopt;
    const auto path = services_.pickers->pickFile(title, nameFilters, pickerStart(kind));
    if (path) rememberPick(kind, *path, true);
    else pickerStarts_->refresh();
    return path;
}

bool AppModel::pickLUT()
{
    if (!services_.pickers) return false;
    const auto path = pickFile(PickerKind::lut, QStringLiteral("Choose a LUT (.cube)"), {QStringLiteral("LUT (*.cube)")});
    if (!path) return false;
    tarvo::AppSettings s = settings_;
    s.proxy.lutPath = *path;
    setSettings(s);
    s = settings_;
    s.proxy.lutMode = tarvo::LutMode::custom;
    setSettings(s);
    return true;
}

QString AppModel::lutChoice() const
{
    switch (tarvo::LutResolver::effectiveMode(settings_.proxy).value) {
    case tarvo::LutMode::auto_: return QStringLiteral("auto");
    case tarvo::LutMode::custom: return QStringLiteral("custom");
    case tarvo::LutMode::off: return QStringLiteral("none");
    case tarvo::LutMode::builtin:
        if (luts_->find(settings_.proxy.lutBuiltin)) return *settings_.proxy.lutBuiltin;
        return QStringLiteral("auto");
    }
    return QStringLiteral("auto");
}

void AppModel::setLutChoice(const QString& choice)
{
    tarvo::AppSettings s = settings_;
    if (choice == QStringLiteral("auto")) {
        s.proxy.lutMode = tarvo::LutMode::auto_;
        setSettings(s);
    } else if (choice == QStringLiteral("none")) {
        s.proxy.lutMode = tarvo::LutMode::off;
        setSettings(s);
    } else if (choice == QStringLiteral("custom")) {
        if (s.proxy.lutPath && !s.proxy.lutPath->isEmpty()) {
            s.proxy.lutMode = tarvo::LutMode::custom;
            setSettings(s);
        } else {
            QPointer<AppModel> guard(this);
            post(guard, [](AppModel& m) {
                // A cancelled picker leaves the choice as it was: the picker re-reads it.
                if (!m.pickLUT()) Q_EMIT m.settingsChanged();
            });
        }
    } else {
        s.proxy.lutBuiltin = choice;
        setSettings(s);
        s = settings_;
        s.proxy.lutMode = tarvo::LutMode::builtin;
        setSettings(s);
    }
}

void AppModel::pickTool(const QString& tool)
{
    if (!services_.pickers) return;
    std::optional<QString> tarvo::ExternalTools::*field = nullptr;
    if (tool == QStringLiteral("ffmpeg")) field = &tarvo::ExternalTools::ffmpeg;
    else if (tool == QStringLiteral("ffprobe")) field = &tarvo::ExternalTools::ffprobe;
    else if (tool == QStringLiteral("redline")) field = &tarvo::ExternalTools::redline;
    else if (tool == QStringLiteral("artCmd")) field = &tarvo::ExternalTools::artCmd;
    else if (tool == QStringLiteral("brawDecoder")) field = &tarvo::ExternalTools::brawDecoder;
    if (!field) return;
    const auto path = pickFile(PickerKind::tool, QString(), {});
    if (!path) return;
    tarvo::AppSettings s = settings_;
    s.tools.*field = *path;
    setSettings(s);
}

// ---- The empty queue: what the setup column would start

QVariantMap AppModel::emptyQueueMap() const
{
    const QStringList ticked = selectedInOrder();
    const QString only = ticked.size() == 1 ? sourceName(ticked.first()) : QString();
    // What the start bar says against starting: its message, else the first blocking space problem.
    QString blocker = startMessage();
    if (blocker.isEmpty())
        for (const tarvo::SpaceProblem& p : spaceProblems())
            if (p.severity == tarvo::SpaceSeverity::blocking) {
                blocker = p.text;
                break;
            }
    // A card still being checked against the card history is not ready yet, however the start
    // would wait for that check: the queue says so beside the card's "Checking…".
    const bool checking = setup_->tickedCardsChecking();
    if (checking && blocker.isEmpty()) blocker = tarvo::HistoryText::inspecting;
    return EmptyQueueText::map(int(ticked.size()), only, setup_->startDisks(), settings_.verify,
                               settings_.analyzeClips, settings_.proxy.enabled, canStart() && !checking, blocker);
}

} // namespace tarvoapp
