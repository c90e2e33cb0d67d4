// The application model: the one object the views read. This file holds its making and ending,
// the settings and the setup column's choices, the notices, the hardware roles and the status
// tick, and the pickers; the card sources, starting backups, the start rule, the queue's reading
// and the quit each have a file of their own (AppModelSources, AppModelJobs, AppModelStart,
// AppModelQueue, AppModelQuit).

#include "model/AppModel.h"

#include "desktop/DesktopAlerts.h"
#include "texts/CardTexts.h"
#include "desktop/DesktopServices.h"
#include "desktop/SettingsFile.h"
#include "model/ConcurrentQueue.h"
#include "model/SilentCards.h"
#include "platform/MainThread.h"
#include "platform/PathText.h"
#include "texts/Fmt.h"
#include "model/SettingsModel.h"

#include "cards/CameraHints.h"
#include "cards/MountWatcher.h"
#include "foundation/AppSupport.h"
#include "foundation/Layout.h"
#include "hardware/DriveLinks.h"
#include "hardware/UsbSpeeds.h"
#include "job/JobConfig.h"
#include "job/QueueRules.h"
#include "platform/SerialQueue.h"
#include "reports/DayReport.h"
#include "reports/PDFReport.h"
#include "settings/ProxyPreflight.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvoapp {

namespace {

// How a drive is connected: the USB link speed, else the bus; none for an unknown bus.
std::optional<QString> connectionText(const tarvo::DriveLink& link)
{
    if (link.usb) return tarvo::UsbSpeeds::label(link.usb->link);
    if (link.bus == tarvo::StorageBus::unknown) return std::nullopt;
    return tarvo::StorageBuses::label(link.bus);
}

} // namespace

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

AppModel::Services AppModel::Services::desktop()
{
    Services s;
    s.settingsStorage = std::make_shared<SettingsFile>();
    s.pickers = std::make_shared<DialogPickers>();
    s.fileManager = std::make_shared<DesktopFileManager>();
    s.alerts = std::make_shared<DesktopAlerts>();
    s.printer = &tarvo::PDFReport::shared();
    return s;
}

AppModel::AppModel(Services services, bool preview, QObject* parent)
    : QObject(parent), services_(std::move(services)), isPreview_(preview)
{
    // Whatever a caller leaves out is the real machine.
    const tarvo::SystemRoots roots = services_.roots;
    if (!services_.listVolumes)
        services_.listVolumes = [roots](const QStringList& destRoots) {
            VolumeScan scan;
            scan.volumes = tarvo::Volumes::scan(destRoots, roots);
            for (const tarvo::MountEntry& m : tarvo::Mounts::read(roots)) {
                QString point = m.mountPoint;
                while (point.size() > 1 && point.endsWith(QLatin1Char('/'))) point.chop(1);
                scan.mounted.insert(point);
            }
            return scan;
        };
    if (!services_.connectionOf)
        services_.connectionOf = [roots](const QString& path) { return connectionText(tarvo::DriveLinks::resolve(path, roots)); };
    if (!services_.resolveTools)
        services_.resolveTools = [](const tarvo::ExternalTools& tools) { return tools.resolved(); };
    if (!services_.now) services_.now = [] { return QDateTime::currentDateTime(); };
    luts_ = services_.luts ? services_.luts : &tarvo::LutCatalog::shared();
    if (!services_.cameraLabel) {
        const tarvo::LutCatalog* luts = luts_;
        services_.cameraLabel = [luts](const tarvo::CardInsight& insight, const tarvo::ExternalTools& tools) {
            const auto label = tarvo::CameraHints::probe(insight, tools, *luts);
            return label ? label->text() : std::nullopt;
        };
    }

    tarvo::prepareMainThread();
    pickerStarts_ = std::make_unique<PickerStarts>(
        services_.home.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation) : services_.home,
        tarvo::Mounts::mountBases(services_.roots));
    // The day reports after jobs print with the application's printer.
    if (!isPreview_ && services_.printer) tarvo::DayReportService::setJobPDF(services_.printer);
    customDate_ = services_.now();
    dayQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.day"));
    inspectQueue_ = std::make_unique<ConcurrentQueue>(QStringLiteral("app.inspect"));
    copyQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.copy"));
    postQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.post"));
    probeQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.probe"));
    destQueue_ = std::make_unique<tarvo::SerialQueue>(QStringLiteral("app.dest"));
    cardList_ = new CardListModel(this);
    destList_ = new DestinationListModel(this);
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
        connect(&destTimer_, &QTimer::timeout, this, [this] {
            refreshDestinations();
            recheckSilentCards(*this);
        });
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

void AppModel::onMain(std::function<void(AppModel&)> work)
{
    QPointer<AppModel> guard(this);
    tarvo::postToMain([guard, work = std::move(work)] {
        if (guard) work(*guard);
    });
}

void AppModel::changed()
{
    cardList_->refresh();
    destList_->refresh();
    jobList_->refresh(work_);
    Q_EMIT stateChanged();
}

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
    const auto lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const auto folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    if (settings_.destRoots != probedRoots_ || lut != probedLut_ || folder != probedFolder_) refreshDestinations();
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
        if (!isPreview_)
            for (auto it = insights_.constBegin(); it != insights_.constEnd(); ++it) probeCamera(it.key(), it.value());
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

void AppModel::setAfterCopy(const QString& kind, bool on)
{
    tarvo::AppSettings s = settings_;
    if (kind == QStringLiteral("verify")) s.verify = on;
    else if (kind == QStringLiteral("verifyInProxy")) {
        // The switch is disabled while verification or proxies are off.
        if (!s.verify || !s.proxy.enabled) return;
        s.verifyInProxy = on;
    } else if (kind == QStringLiteral("analysis")) s.analyzeClips = on;
    else if (kind == QStringLiteral("proxy")) s.proxy.enabled = on;
    else return;
    if (s == settings_) return;
    setSettings(s);
}

QVariantList AppModel::afterCopyRowList() const { return afterCopyRowList(settings_, *luts_, starting_); }

QVariantList AppModel::afterCopyRowList(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts, bool starting)
{
    QVariantList out;
    for (const AfterCopyRow& row : AfterCopyRow::rows(settings, luts)) {
        QVariantMap m;
        m[QStringLiteral("kind")] = AfterCopyRow::kindName(row.kind);
        m[QStringLiteral("label")] = row.label;
        m[QStringLiteral("value")] = row.value;
        m[QStringLiteral("on")] = row.on;
        m[QStringLiteral("warn")] = row.warn;
        m[QStringLiteral("disabled")] = row.disabled;
        m[QStringLiteral("section")] = AfterCopyRow::section(row.kind);
        m[QStringLiteral("sectionTip")] = AfterCopyRow::sectionTip(row.kind);
        m[QStringLiteral("markTip")] = row.markTip();
        m[QStringLiteral("markEnabled")] = row.markEnabled(starting);
        m[QStringLiteral("monoValue")] = row.monoValue();
        m[QStringLiteral("warnLine")] = row.warnLine();
        out << m;
    }
    return out;
}

QString AppModel::afterCopyLine() const { return AfterCopyRow::line(settings_); }

QString AppModel::afterCopyNotice() const
{
    // Nothing is said of missing tools before they have been looked for.
    if (!toolsKnown_) return QString();
    return AfterCopyTexts::toolsNotice(settings_, tools_).value_or(QString());
}

// ---- Plain published fields

void AppModel::setSelectedSources(const QSet<QString>& paths)
{
    if (paths == selectedSources_) return;
    selectedSources_ = paths;
    Q_EMIT selectedSourcesChanged();
    changed();
}

QStringList AppModel::selectedSourceList() const { return selectedInOrder(); }


void AppModel::setTicked(const QString& path, bool on)
{
    QSet<QString> s = selectedSources_;
    // Only a listed card or a folder added by hand can be ticked: a tick that arrives for a card
    // unplugged a moment ago is dropped.
    // The card of a paused backup goes on with that backup (its tile says so), not in a new one.
    if (on && allSources().contains(path) && !pausedJobOf(path)) s.insert(path);
    else s.remove(path);
    setSelectedSources(s);
}

void AppModel::setCardName(const QString& path, const QString& name)
{
    if (cardNames_.contains(path) && cardNames_.value(path) == name) return;
    cardNames_.insert(path, name);
    Q_EMIT cardNamesChanged();
    changed();
}

void AppModel::setUseCustomDate(bool on)
{
    if (useCustomDate_ == on) return;
    useCustomDate_ = on;
    Q_EMIT useCustomDateChanged();
    changed();
}

void AppModel::setCustomDate(const QDateTime& date)
{
    if (customDate_ == date) return;
    customDate_ = date;
    Q_EMIT customDateChanged();
    changed();
}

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

bool AppModel::setupCompact() const { return SetupColumnRule::compact(volumes_, manualSources_, backupJobCount()); }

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

void AppModel::setSaveVerifyReport(bool on)
{
    if (saveVerifyReport_ == on) return;
    saveVerifyReport_ = on;
    Q_EMIT saveVerifyReportChanged();
}

QString AppModel::queueTabName() const
{
    return queueTab_ == QueueTab::history ? QStringLiteral("history") : QStringLiteral("queue");
}

void AppModel::setQueueTabName(const QString& name)
{
    const QueueTab tab = name == QStringLiteral("history") ? QueueTab::history : QueueTab::queue;
    if (tab == queueTab_) return;
    queueTab_ = tab;
    Q_EMIT queueTabChanged();
}

void AppModel::setInSummary(const QString& id, bool on)
{
    if (on) summarySelection_.insert(id);
    else summarySelection_.remove(id);
    Q_EMIT summarySelectionChanged();
    // The summary button's label counts the ticks.
    Q_EMIT stateChanged();
}

QString AppModel::supportFolder() const
{
    return services_.supportFolder.isEmpty() ? tarvo::AppSupport::folder() : services_.supportFolder;
}

// ---- Selection rules

QStringList AppModel::selectedInOrder() const
{
    // Only a card the Cards column shows counts: a tick left on a disk hidden there (one removed
    // as a destination) starts nothing.
    QStringList out;
    for (const QString& p : allSources())
        if (selectedSources_.contains(p) && !out.contains(p)) out << p;
    return out;
}

std::optional<int64_t> AppModel::usedBytes(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return std::max<int64_t>(v.total - v.free, 0);
    return std::nullopt;
}

std::optional<int64_t> AppModel::startBytes(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd() || it->error) return usedBytes(path);
    // An append copies the new files; a finish what the interrupted run did not copy (the most
    // any disk still lacks), once that is known.
    if (appendChosen(path) && it->match) {
        if (it->match->entry.unfinished && it->finishLeftBytes) return it->finishLeftBytes;
        return it->match->newBytes;
    }
    // The card's files, as its tile counts them: the volume's used space holds its file system
    // too. A reading that found no file at all says nothing the volume does not.
    if (it->totalBytes > 0) return it->totalBytes;
    return usedBytes(path);
}

std::optional<int64_t> AppModel::selectedBytes() const
{
    int64_t sum = 0;
    for (const QString& p : selectedInOrder()) {
        const auto bytes = startBytes(p);
        if (!bytes) return std::nullopt;
        sum += *bytes;
    }
    return sum;
}

QString AppModel::dateString() const
{
    if (useCustomDate_) return QLocale::c().toString(customDate_.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
    return tarvo::Layout::today();
}

QString AppModel::pathPreview() const
{
    const QStringList ticked = selectedInOrder();
    if (ticked.size() != 1) return DestinationTile::pathPreview(dateString(), std::nullopt);
    const QString path = ticked.first();
    // An append or a finish goes into the earlier backup's folder.
    const auto insight = insights_.constFind(path);
    if ((appendChosen(path) || previewFinish_.contains(path)) && insight != insights_.constEnd() && insight->match &&
        !insight->match->entry.destinations.isEmpty()) {
        const QString folder = tarvo::trimmingTrailingSlash(insight->match->entry.destinations.first().cardPath);
        return DestinationTile::pathPreview(folder.section(QLatin1Char('/'), -2, -2),
                                            folder.section(QLatin1Char('/'), -1));
    }
    // A folder that a backup started here took (a cancelled one keeps its finished files there)
    // is not taken again: the job goes on to name_2, name_3, … as it claims its folder. Only what
    // this window started and saw end is known without asking the disks (a finished job's plan
    // no longer holds the card's listing, so it is cheap to read on every redraw).
    const QString date = dateString();
    const QString name = sourceName(path);
    QSet<QString> taken;
    for (const auto& item : jobs_) {
        // Only a run that copied (it has a report) took its folder; one refused before stays off.
        if (!item->job || !item->isFinished() || item->job->config().appendInto || !item->job->heldReport()) continue;
        if (const std::optional<tarvo::TarvoPlan> plan = item->job->plan(); plan && plan->date == date)
            taken.insert(plan->cardName);
    }
    // What stands on the disks already (an unfinished or cancelled backup's folder, one another
    // computer made) is taken too: the preview names the folder the start will claim.
    QString candidate = name;
    for (int n = 2; taken.contains(candidate) || folderOnDisks(date, candidate); ++n)
        candidate = name + QStringLiteral("_") + QString::number(n);
    return DestinationTile::pathPreview(date, candidate);
}

QString AppModel::defaultName(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return tarvo::Layout::sanitize(v.name);
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return tarvo::Layout::sanitize(p.section(QLatin1Char('/'), -1));
}

std::optional<QString> AppModel::customName(const QString& path) const
{
    const auto it = cardNames_.constFind(path);
    if (it == cardNames_.constEnd()) return std::nullopt;
    QString t = *it;
    // Blanks and tabs only: a line break typed into the name is kept and sanitised later.
    qsizetype a = 0, b = t.size();
    while (a < b && (t[a] == QLatin1Char(' ') || t[a] == QLatin1Char('\t'))) ++a;
    while (b > a && (t[b - 1] == QLatin1Char(' ') || t[b - 1] == QLatin1Char('\t'))) --b;
    t = t.mid(a, b - a);
    if (t.isEmpty()) return std::nullopt;
    return t;
}

void AppModel::addWork(std::shared_ptr<WorkItem> item)
{
    work_.push_back(std::move(item));
    Q_EMIT jobsChanged();
    changed();
}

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

AppModel::HardwareRoles AppModel::hardwareRoles() const
{
    HardwareRoles roles;
    QStringList candidates;
    for (const tarvo::VolumeItem& v : volumes_) candidates << v.path;
    candidates << manualSources_;
    for (const QString& c : candidates)
        if (selectedSources_.contains(c) && !roles.cards.contains(c)) roles.cards << c;
    for (const QString& root : settings_.destRoots) {
        const auto it = destStatus_.constFind(root);
        if (it != destStatus_.constEnd() && !it->exists && !it->checking) continue;
        roles.destinations << root;
    }
    roles.byDrive = roles.cards.isEmpty() && roles.destinations.isEmpty();
    return roles;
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
    for (const auto& v : verifies_)
        if (!v->isFinished()) v->refresh();
    for (const auto& j : jobs_)
        if (!j->isFinished()) {
            j->refresh(services_.now().toUTC());
            j->resolveChainIfNeeded(settings_.portNames);
        }
    watchCards();
    if (work_.empty()) return;
    // A job that changed group (started, ended) moves to its place in the column; rows whose work
    // did not change are not re-read (a finished card costs nothing per tick).
    jobList_->refresh(work_, JobListModel::Reread::changedRows);
    // Only what changed is announced: a model-wide announcement on every tick would make the
    // window read every value bound to the model again, several times a second.
    announceWork(false);
    // Busy work that has ended lets a confirmed quit go ahead.
    if (terminating_) workEnded();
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
    return w;
}

void AppModel::announceWork(bool all)
{
    const WorkShown now = workShown();
    const WorkShown before = std::exchange(shown_, now);
    if (all || !now.sameQueue(before)) Q_EMIT queueChanged();
    if (all || !now.sameStart(before)) Q_EMIT startChanged();
    if (now.copyRunning != before.copyRunning) Q_EMIT copyRunningChanged();
}

void AppModel::workEnded()
{
    if (terminating_ && !anyBusy()) Q_EMIT terminateNow();
}

// ---- Start bar

bool AppModel::answer(double within, std::function<bool()> question)
{
    struct Box {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        bool value = false;
    };
    auto box = std::make_shared<Box>();
    // A thread of its own: a question stuck in the kernel can never hold up the next one.
    std::thread([box, question = std::move(question)] {
        pthread_setname_np(pthread_self(), "app.answer");
        bool value = false;
        try {
            value = question();
        } catch (...) {
            value = false;
        }
        std::lock_guard lock(box->mutex);
        box->value = value;
        box->answered = true;
        box->done.notify_all();
    }).detach();
    std::unique_lock lock(box->mutex);
    const auto limit = std::chrono::duration<double>(std::max(within, 0.0));
    if (!box->done.wait_for(lock, limit, [&] { return box->answered; })) return false;
    return box->value;
}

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

} // namespace tarvoapp
