// The card side of the application model: volume rescans, card inspections and their lines, the
// append choice, card names and the source and destination actions.

#include "model/AppModel.h"
#include "platform/MainThread.h"

#include "model/ConcurrentQueue.h"
#include "model/SilentCards.h"
#include "texts/CardTexts.h"
#include "texts/Fmt.h"
#include "texts/JobCardState.h"
#include "model/JobItem.h"

#include "backups/AppendPlanner.h"
#include "cards/CardRules.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "foundation/Messages.h"
#include "foundation/Layout.h"
#include "media/LutChoice.h"
#include "platform/ChildStat.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/Unanswering.h"
#include "settings/ProxyPreflight.h"

#include "platform/VolumeFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <mutex>

namespace tarvoapp {

namespace {

template <typename Work>
void post(QPointer<AppModel> guard, Work work)
{
    tarvo::postToMain([guard, work = std::move(work)]() mutable {
        if (guard) work(*guard);
    });
}

constexpr double historyLockTimeout = 5.0;
// How long a destination may take to answer a stat before it counts as not connected.
constexpr double destinationAnswerLimit = tarvo::ChildStat::answerLimit;
constexpr int historyMaxEntries = 5000;

} // namespace

// ---- Volumes

void AppModel::refreshVolumes()
{
    if (isPreview_) return;
    ++rescansPending_;
    const QStringList roots = settings_.destRoots;
    const QHash<QString, QString> known = volumeConnections_;
    const auto list = services_.listVolumes;
    const auto connectionOf = services_.connectionOf;
    QPointer<AppModel> guard(this);
    probeQueue_->async([=] {
        const VolumeScan scan = list(roots);
        QHash<QString, QString> connections;
        for (const tarvo::VolumeItem& v : scan.volumes) {
            // A disk that did not answer the listing's question is not asked again here.
            if (v.isDestination || tarvo::Unanswering::holds(v.path)) continue;
            if (known.contains(v.path)) connections.insert(v.path, known.value(v.path));
            else if (const auto text = connectionOf(v.path)) connections.insert(v.path, *text);
        }
        post(guard, [scan, connections](AppModel& m) { m.applyVolumes(scan.volumes, scan.mounted, connections); });
    });
}

void AppModel::applyVolumes(const QList<tarvo::VolumeItem>& found, const QSet<QString>& mounted,
                            const QHash<QString, QString>& connections)
{
    --rescansPending_;
    // A rescan (a mount notice, a card in or out): what stands on the disks is asked again.
    foldersSeen_.clear();
    if (settings_.autoDestinations) {
        QSet<QString> sources = selectedSources_;
        for (const QString& p : manualSources_) sources.insert(p);
        const QSet<QString> ignored(settings_.ignoredVolumes.begin(), settings_.ignoredVolumes.end());
        const QStringList roots =
            tarvo::Volumes::autoDestinations(settings_.destRoots, found, mounted, ignored, sources, services_.roots);
        if (roots != settings_.destRoots) {
            tarvo::AppSettings s = settings_;
            s.destRoots = roots;
            setSettings(s);
            // The destination marks of this list were made with the old roots.
            refreshVolumes();
            return;
        }
    }
    QStringList previous;
    for (const tarvo::VolumeItem& v : volumes_) previous << v.path;
    // A card taken out while it was being read (an inspection that waits on the reader it left):
    // what that inspection learns is about the card taken out, and the card put back is read again.
    for (const QString& path : previous)
        if (inspecting_.contains(path)
            && std::none_of(found.cbegin(), found.cend(), [&](const tarvo::VolumeItem& v) { return v.path == path; }))
            inspectAgain_.insert(path);
    QSet<QString> selected =
        tarvo::Volumes::selectionAfterRefresh(previous, found, selectedSources_, manualSources_);
    volumes_ = found;
    // A disk the Cards column does not show (one removed as a destination) keeps no tick: it
    // would come back ticked, unseen, the moment it is shown again.
    dropHiddenTicks(selected);
    // A card put back while its backup is paused is that backup's, not a new one to offload (also
    // when it took the place of another card without a rescan between them).
    for (const QString& path : QSet<QString>(selected))
        if (pausedJobOf(path)) selected.remove(path);
    const bool selectionChanged = selected != selectedSources_;
    selectedSources_ = selected;
    if (connections != volumeConnections_) {
        volumeConnections_ = connections;
        Q_EMIT volumeConnectionsChanged();
    }
    Q_EMIT volumesChanged();
    if (selectionChanged) Q_EMIT selectedSourcesChanged();
    syncInspections();
    recheckSilentCards(*this);
    changed();
    Q_EMIT volumesApplied();
}

// ---- Destinations

DestinationStatus AppModel::probe(const QString& path, const tarvo::SystemRoots& roots)
{
    DestinationStatus s;
    if (path.isEmpty()) return s;
    // A destination whose file system no longer answers is not connected. It is first asked from
    // a child process: a stat stuck there for good never holds a thread of this one, which could
    // then never end.
    if (!tarvo::ChildStat::answers(path, destinationAnswerLimit)) {
        static std::mutex saidLock;
        static QSet<QString> said;
        std::lock_guard lock(saidLock);
        if (!said.contains(path)) {
            said.insert(path);
            tarvo::systemLog(QStringLiteral("destination ") + path + QStringLiteral(" did not answer within ")
                             + QString::number(destinationAnswerLimit) + QStringLiteral(" s; shown as not connected"));
        }
        return s;
    }
    QFileInfo info(path);
    if (!info.exists() || !info.isDir()) return s;
    const auto space = tarvo::Mounts::space(path);
    const auto mount = tarvo::VolumeFacts::mount(path, roots);
    if (!space || !mount) return s;
    s.free = space->free;
    s.total = space->total;
    s.blockSize = space->blockSize;
    s.format = mount->fsType;
    s.exists = true;
    s.checking = false;
    s.volume = tarvo::SpacePlanner::volumeKey(path);
    s.label = tarvo::VolumeFacts::diskName(path, roots);
    return s;
}

std::optional<QString> AppModel::mountPointOf(const QString& path, const tarvo::SystemRoots& roots)
{
    const auto mount = tarvo::VolumeFacts::mount(path, roots);
    if (!mount) return std::nullopt;
    return tarvo::trimmingTrailingSlash(mount->mountPoint);
}

namespace {

bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (folder == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

void AppModel::refreshDestinations()
{
    if (isPreview_) return;
    if (probing_) {
        probeAgain_ = true;
        return;
    }
    probing_ = true;
    const QStringList roots = settings_.destRoots;
    const auto lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const auto folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    const QHash<QString, QString> known = destConnections_;
    const QHash<QString, QString> remembered = rootMounts_;
    probedRoots_ = roots;
    probedLut_ = lut;
    probedFolder_ = folder;
    const auto connectionOf = services_.connectionOf;
    const auto probeRoot = services_.probeRoot;
    const tarvo::SystemRoots sys = services_.roots;
    QPointer<AppModel> guard(this);
    destQueue_->async([=] {
        DestinationProbe result;
        QHash<QString, QString> mounts;
        for (const QString& root : roots) {
            if (probeRoot) {
                result.status.insert(root, probeRoot(root));
                continue;
            }
            DestinationStatus st = probe(root, sys);
            if (st.exists) {
                // A root that now resolves to a file system above the one it lives on is the
                // empty mount point of a disk that is gone, not the destination.
                const auto point = mountPointOf(root, sys);
                const auto volume = tarvo::Volumes::volumeRoot(root, sys);
                bool connected = point.has_value();
                if (connected && volume && !isAtOrBelow(*point, *volume)) connected = false;
                if (connected && remembered.contains(root)) {
                    const QString before = remembered.value(root);
                    if (*point != before && isAtOrBelow(before, *point)) connected = false;
                }
                if (!connected) {
                    st = DestinationStatus();
                } else {
                    mounts.insert(root, *point);
                    if (known.contains(root)) st.connection = known.value(root);
                    else st.connection = connectionOf(root);
                }
            }
            result.status.insert(root, st);
        }
        // The LUT and the proxy folder may lie on a disk that has stopped answering: both are
        // asked from a child process first.
        if (lut) result.lutExists = tarvo::ProxyPreflight::lutFound(*lut);
        if (folder) result.folderExists = tarvo::ProxyPreflight::isDirectory(*folder);
        post(guard, [result, mounts, lut, folder](AppModel& m) {
            m.lutChecked_ = lut;
            m.folderChecked_ = folder;
            m.applyProbe(result, mounts);
        });
    });
}

void AppModel::applyProbe(const DestinationProbe& result, const QHash<QString, QString>& mounts)
{
    // The preview's folders are asked again only when a disk came, went or was swapped: a probe
    // runs every few seconds, and asking every disk again after each would keep the disks and
    // the program busy while nothing changes.
    bool disksChanged = result.status.size() != destStatus_.size();
    for (auto it = result.status.constBegin(); !disksChanged && it != result.status.constEnd(); ++it) {
        const auto before = destStatus_.constFind(it.key());
        disksChanged = before == destStatus_.constEnd() || before->exists != it->exists || before->volume != it->volume
                       || before->label != it->label;
    }
    if (disksChanged) foldersSeen_.clear();
    destStatus_ = result.status;
    destConnections_.clear();
    for (auto it = destStatus_.constBegin(); it != destStatus_.constEnd(); ++it)
        if (it->connection) destConnections_.insert(it.key(), *it->connection);
    for (auto it = mounts.constBegin(); it != mounts.constEnd(); ++it) rootMounts_.insert(it.key(), it.value());
    lutExists_ = result.lutExists;
    folderExists_ = result.folderExists;
    probing_ = false;
    Q_EMIT destStatusChanged();
    changed();
    Q_EMIT destinationsProbed();
    if (probeAgain_) {
        probeAgain_ = false;
        refreshDestinations();
    }
}

DestinationStatus AppModel::destinationInfo(const QString& root) const
{
    const auto it = destStatus_.constFind(root);
    return it == destStatus_.constEnd() ? DestinationStatus::unprobed() : *it;
}

// ---- Sources and destinations chosen by hand

namespace {

// The key that keeps a removed disk from coming back as an automatic destination, and from being
// offered as a card: what identifies the disk (its identity, else what the mount table and udev
// tell of it, which a disk that hangs has too), its folder name only when nothing identifies it.
std::optional<QString> volumeKeyOf(const QString& path, const QList<tarvo::VolumeItem>& volumes,
                                   const tarvo::SystemRoots& roots)
{
    const auto root = tarvo::Volumes::volumeRoot(path, roots);
    if (!root) return std::nullopt;
    for (const tarvo::VolumeItem& v : volumes)
        if (v.path == *root) return tarvo::Volumes::volumeKey(v);
    // Not listed (the listing left it out, or has not seen it yet): the mount table still tells.
    if (const auto key = tarvo::Volumes::deviceKeyAt(*root, roots)) return key;
    return root->section(QLatin1Char('/'), -1);
}

// Every entry that stands for the disk that holds a path: its keys as listed now and as the mount
// table tells them, and its folder name (an entry made while nothing identified it).
QSet<QString> volumeEntriesOf(const QString& path, const QList<tarvo::VolumeItem>& volumes,
                              const tarvo::SystemRoots& roots)
{
    QSet<QString> out;
    const auto root = tarvo::Volumes::volumeRoot(path, roots);
    if (!root) return out;
    out.insert(root->section(QLatin1Char('/'), -1));
    for (const tarvo::VolumeItem& v : volumes)
        if (v.path == *root) {
            out.insert(tarvo::Volumes::volumeKey(v));
            if (v.identity) out.insert(*v.identity);
            if (v.diskKey) out.insert(*v.diskKey);
        }
    if (const auto key = tarvo::Volumes::deviceKeyAt(*root, roots)) out.insert(*key);
    return out;
}

} // namespace

void AppModel::addManualSource()
{
    const auto path = pickFolder(PickerKind::source, QStringLiteral("Choose a card or a folder with footage"));
    if (!path) return;
    if (!manualSources_.contains(*path)) {
        manualSources_ << *path;
        Q_EMIT manualSourcesChanged();
    }
    selectedSources_.insert(*path);
    Q_EMIT selectedSourcesChanged();
    syncInspections();
    changed();
}

void AppModel::removeManualSource(const QString& path)
{
    manualSources_.removeAll(path);
    selectedSources_.remove(path);
    Q_EMIT manualSourcesChanged();
    Q_EMIT selectedSourcesChanged();
    syncInspections();
    changed();
}

void AppModel::addDestination()
{
    const auto path = pickFolder(PickerKind::destination, QStringLiteral("Choose a destination folder (root)"));
    if (!path) return;
    if (!settings_.destRoots.contains(*path)) {
        tarvo::AppSettings s = settings_;
        s.destRoots << *path;
        setSettings(s);
    }
    if (const QSet<QString> entries = volumeEntriesOf(*path, volumes_, services_.roots); !entries.isEmpty()) {
        tarvo::AppSettings s = settings_;
        s.ignoredVolumes.removeIf([&](const QString& v) { return entries.contains(v); });
        if (s.ignoredVolumes != settings_.ignoredVolumes) setSettings(s);
    }
    refreshVolumes();
}

void AppModel::removeDestination(const QString& path)
{
    if (const auto key = volumeKeyOf(path, volumes_, services_.roots); key && !settings_.ignoredVolumes.contains(*key)) {
        tarvo::AppSettings s = settings_;
        s.ignoredVolumes << *key;
        setSettings(s);
    }
    tarvo::AppSettings s = settings_;
    s.destRoots.removeAll(path);
    rootMounts_.remove(path);
    setSettings(s);
    QSet<QString> selected = selectedSources_;
    dropHiddenTicks(selected);
    if (selected != selectedSources_) setSelectedSources(selected);
    refreshVolumes();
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

// ---- Inspections

void AppModel::dropHiddenTicks(QSet<QString>& selected) const
{
    const QStringList shown = allSources();
    selected.removeIf([&](const QString& path) { return !shown.contains(path); });
}

QStringList AppModel::allSources() const
{
    // A disk the user removed as a destination is a destination disk, not a card: it is not
    // offered as one. It is known by what identifies it, never by its label: a card may carry
    // the label of a removed disk.
    const QSet<QString> removed(settings_.ignoredVolumes.begin(), settings_.ignoredVolumes.end());
    QStringList out;
    for (const tarvo::VolumeItem& v : volumes_)
        if (!v.isDestination && !tarvo::Volumes::isRemovedDisk(v, removed)) out << v.path;
    out << manualSources_;
    return out;
}

void AppModel::loadHistory()
{
    if (isPreview_) return;
    const QString folder = supportFolder();
    QPointer<AppModel> guard(this);
    ++historyLoads_;
    ConcurrentQueue(QStringLiteral("app.history")).async([folder, guard] {
        const tarvo::HistoryStore store(folder, historyLockTimeout, historyMaxEntries);
        const QList<tarvo::HistoryEntry> entries = store.load();
        const QList<tarvo::LeftFolder> left = tarvo::LeftBehind::load(folder);
        // What this process set aside since the last load (by this load, or by a job's record),
        // each named once: a document gone aside leaves every card looking never backed up.
        const QStringList aside = store.takeSetAside();
        // The records an earlier run of the program ended without writing, said once.
        const QList<tarvo::HistoryRecorder::Unwritten> unwritten = tarvo::HistoryRecorder::takeUnwritten(folder);
        post(guard, [entries, aside, left, unwritten](AppModel& m) {
            for (const tarvo::HistoryRecorder::Unwritten& u : unwritten) {
                tarvo::systemLog(QStringLiteral("history: ") + u.text());
                m.addNotice(u.text());
            }
            // Read once: afterwards this process writes the list itself as backups end.
            if (!m.leftBehindRead_) {
                m.leftBehind_ = left;
                m.leftBehindRead_ = true;
                ++m.leftBehindChanges_;
            }
            for (const QString& path : aside)
                m.addNotice(QFileInfo(path).fileName().startsWith(QStringLiteral("history.journal"))
                                ? tarvo::Msg::historyJournalSetAside(path)
                                : tarvo::Msg::historySetAside(path));
            m.history_ = entries;
            QSet<QString> ids;
            for (const tarvo::HistoryEntry& e : entries) ids.insert(e.id);
            if (!m.summarySelection_.isEmpty() && !ids.contains(m.summarySelection_)) {
                m.summarySelection_.intersect(ids);
                Q_EMIT m.summarySelectionChanged();
            }
            Q_EMIT m.historyChanged();
            // A finished card in the queue reads what a later Verify backup found of its copies
            // from the history: it is read again with it.
            if (!m.work_.empty()) m.jobList_->refresh(m.work_, JobListModel::Reread::everyRow);
            for (const QString& p : m.allSources()) m.inspect(p);
            --m.historyLoads_;
            m.changed();
            m.releaseMemoryWhenSettled();
        });
    });
}

void AppModel::dismissHistoryEntry(const QString& id)
{
    if (isPreview_) return;
    const QString folder = supportFolder();
    QPointer<AppModel> guard(this);
    ConcurrentQueue(QStringLiteral("app.history")).async([folder, id, guard] {
        const tarvo::HistoryWrite written = tarvo::HistoryStore(folder, historyLockTimeout, historyMaxEntries).dismiss(id);
        post(guard, [written](AppModel& m) {
            if (written == tarvo::HistoryWrite::written) m.loadHistory();
        });
    });
}

void AppModel::inspect(const QString& path)
{
    if (isPreview_) return;
    if (inspecting_.contains(path)) {
        inspectAgain_.insert(path);
        return;
    }
    inspecting_.insert(path);
    const std::optional<QString> listed = listedIdentity(path);
    const auto history = history_;
    const QString folder = supportFolder();
    const tarvo::SystemRoots roots = services_.roots;
    QPointer<AppModel> guard(this);
    inspectQueue_->async([=] {
        std::optional<tarvo::HistoryStore> store;
        if (history) store.emplace(folder, historyLockTimeout, historyMaxEntries);
        std::optional<tarvo::CardInsight> insight;
        std::optional<Line> line;
        try {
            insight = tarvo::CardExaminer::inspect(path, store, history, {}, tarvo::CardExaminer::Checks::machine(roots));
            if (insight && !insight->error && insight->match && insight->appendReachable
                && insight->match->entry.isOpenUnfinished())
                finishBytes(path, *insight);
            if (insight && !insight->error && insight->match)
                line = insight->fileCount == 0 && insight->match->removed > 0
                           ? tarvo::HistoryText::emptied(*insight->match, roots)
                           : tarvo::HistoryText::line(*insight->match, false, roots, insight->appendReachable,
                                                      copyFinishedOf(insight->finishLeftBytes));
            // A later backup that failed leaves the earlier verified one in place: both are said.
            if (line && insight && insight->earlierVerified)
                line->first += QLatin1Char('\n') + tarvo::HistoryText::earlierVerified(*insight->earlierVerified, roots);
        } catch (...) {
            insight.reset();
        }
        post(guard, [path, insight, line, listed](AppModel& m) { m.publishInspection(path, insight, line, listed); });
    });
    changed();
}

std::optional<bool> AppModel::copyFinishedOf(std::optional<int64_t> left)
{
    if (!left) return std::nullopt;
    return *left == 0;
}

void AppModel::finishBytes(const QString& path, tarvo::CardInsight& insight)
{
    // A finish writes what the interrupted run did not, which the history's file list does not
    // tell: the job's own count, so that the window's space check says what the job will ask,
    // and the tile and the start bar what it copies. Without it the estimate counts only the
    // files the history does not know.
    QStringList cardPaths;
    for (const tarvo::HistoryDestination& d : insight.match->entry.destinations) cardPaths << d.cardPath;
    try {
        const tarvo::AppendPlan plan =
            tarvo::AppendPlanner::estimate(path, cardPaths, tarvo::TarvoOptions{}.chunkSize);
        insight.finishCardBytes = plan.cardBytesPerDestination();
        const QList<int64_t> left = plan.bytesToWrite();
        insight.finishLeftBytes = left.isEmpty() ? 0 : *std::max_element(left.cbegin(), left.cend());
    } catch (...) {
    }
}

std::optional<QString> AppModel::listedIdentity(const QString& path) const
{
    for (const tarvo::VolumeItem& v : volumes_)
        if (v.path == path) return v.identity;
    return std::nullopt;
}

void AppModel::dropInsight(const QString& path)
{
    insights_.remove(path);
    lastFacts_.remove(path);
    matchLines_.remove(path);
    if (cameraLabels_.remove(path)) Q_EMIT cameraLabelsChanged();
    if (appendSelected_.remove(path)) Q_EMIT appendSelectedChanged();
    Q_EMIT insightsChanged();
}

void AppModel::publishInspection(const QString& path, std::optional<tarvo::CardInsight> insight,
                                 std::optional<Line> matchLine, const std::optional<QString>& listed)
{
    inspecting_.remove(path);
    // Another card went into the reader under the same path while this one was read: what was
    // learned is about the card taken out. Nothing of it is kept; the new card is read afresh.
    if (listed != listedIdentity(path)) {
        if (insights_.contains(path)) dropInsight(path);
        if (allSources().contains(path)) inspectAgain_.insert(path);
    } else if (allSources().contains(path)) {
        // A card read through answered every question the card watch asks. One that was silent
        // until now is listed again: a listing made while it was silent named it by its name
        // alone (no identity, no space), and nothing else lists it again while its mount stays as
        // it was; the start would not know it for the card it read (a card backed up since would
        // be copied again in full without the question).
        const bool answersAgain = insight && !insight->error && cardSilent(path);
        if (insight && !insight->error) silentCards_.remove(path);
        if (insight && insight->error == tarvo::CardExaminer::notAnswering()) keepLastFacts(path);
        else lastFacts_.remove(path);
        if (insight) insights_.insert(path, *insight);
        else insights_.remove(path);
        if (matchLine) matchLines_.insert(path, *matchLine);
        else matchLines_.remove(path);
        if (!tarvo::AppendRules::offer(insights_.contains(path) ? std::optional(insights_.value(path)) : std::nullopt) &&
            appendSelected_.remove(path))
            Q_EMIT appendSelectedChanged();
        if (insight) probeCamera(path, *insight);
        Q_EMIT insightsChanged();
        if (answersAgain) refreshVolumes();
    }
    if (inspectAgain_.remove(path)) inspect(path);
    changed();
    releaseMemoryWhenSettled();
}

void AppModel::probeCamera(const QString& path, const tarvo::CardInsight& insight)
{
    const tarvo::ExternalTools tools = tools_;
    const auto identity = insight.volume ? insight.volume->identity : std::nullopt;
    const auto label = services_.cameraLabel;
    QPointer<AppModel> guard(this);
    inspectQueue_->async([=] {
        const std::optional<QString> text = label(insight, tools);
        post(guard, [path, identity, text](AppModel& m) {
            if (!m.allSources().contains(path)) return;
            const auto it = m.insights_.constFind(path);
            const std::optional<QString> now =
                it != m.insights_.constEnd() && it->volume ? it->volume->identity : std::nullopt;
            if (now != identity) return;
            if (text) m.cameraLabels_.insert(path, *text);
            else m.cameraLabels_.remove(path);
            Q_EMIT m.cameraLabelsChanged();
            m.changed();
        });
    });
}

void AppModel::syncInspections()
{
    const QStringList sources = allSources();
    const QSet<QString> set(sources.begin(), sources.end());
    bool insightsGone = false;
    for (auto it = insights_.begin(); it != insights_.end();) {
        if (set.contains(it.key())) ++it;
        else {
            matchLines_.remove(it.key());
            lastFacts_.remove(it.key());
            it = insights_.erase(it);
            insightsGone = true;
        }
    }
    for (auto it = cameraLabels_.begin(); it != cameraLabels_.end();) {
        if (set.contains(it.key())) ++it;
        else it = cameraLabels_.erase(it);
    }
    const qsizetype before = appendSelected_.size();
    appendSelected_.intersect(set);
    if (appendSelected_.size() != before) Q_EMIT appendSelectedChanged();
    if (insightsGone) Q_EMIT insightsChanged();
    for (const QString& p : sources)
        if (!insights_.contains(p) && !inspecting_.contains(p)) inspect(p);
    for (const tarvo::VolumeItem& v : volumes_) {
        if (v.isDestination || !insights_.contains(v.path)) continue;
        const tarvo::CardInsight& i = insights_[v.path];
        // A card swapped under the same path: the earlier card's insight (its name, match and
        // append offer) must not serve the new card while it is read.
        if (i.volume && i.volume->identity && v.identity && *i.volume->identity != *v.identity) {
            dropInsight(v.path);
            inspect(v.path);
        }
    }
}

void recheckSilentCards(AppModel& model)
{
    QStringList silent;
    const auto& insights = model.insights();
    for (auto it = insights.constBegin(); it != insights.constEnd(); ++it)
        if (it->error == tarvo::CardExaminer::notAnswering() && !model.isInspecting(it.key())) silent << it.key();
    for (const QString& path : silent) model.inspect(path);
}

std::optional<QString> AppModel::partialFolderNote(const QString& path) const
{
    // The latest backup of this card started here decides: a cancelled one that finished files
    // left a folder the next backup cannot reuse.
    for (auto it = jobs_.crbegin(); it != jobs_.crend(); ++it) {
        const std::shared_ptr<JobItem>& item = *it;
        if (!item->job || item->job->config().source != path) continue;
        if (!item->job->config().appendInto && item->status().phase == tarvo::JobStatus::Phase::cancelled
            && !item->job->report())
            continue;
        if (!item->isFinished()) return std::nullopt;
        if (item->job->config().appendInto || item->status().phase != tarvo::JobStatus::Phase::cancelled)
            return std::nullopt;
        const std::optional<tarvo::TarvoReport> report = item->job->report();
        auto kept = report ? JobCardState::keptOf(*report) : std::nullopt;
        // Finished on some disks only (one was given up): the folder of the disk that holds most.
        if (!kept && report) {
            for (qsizetype at = 0; at < report->destinations.size(); ++at) {
                const tarvo::TarvoReport::Destination& d = report->destinations[at];
                JobCardState::KeptFiles k;
                for (const tarvo::TarvoReport::FileEntry& f : report->files)
                    if (at < f.destinations.size()
                        && (f.destinations[at] == QLatin1String("written") || f.destinations[at] == QLatin1String("verified"))) {
                        ++k.files;
                        k.bytes += f.size;
                    }
                k.folder = d.cardPath;
                k.disks = 1;
                if (k.files > 0 && (!kept || k.files > kept->files)) kept = k;
            }
        }
        if (!kept) return std::nullopt;
        // The card now in the slot holds the files that were finished (not another card).
        const auto insight = insights_.constFind(path);
        if (insight == insights_.constEnd()) return std::nullopt;
        QHash<QString, int64_t> onCard;
        for (const tarvo::SourceFile& f : insight->files) onCard.insert(f.relPath, f.size);
        for (const tarvo::TarvoReport::FileEntry& f : report->files)
            if (!onCard.contains(f.path) || onCard.value(f.path) != f.size) return std::nullopt;
        return CardTexts::partialFolderNote(kept->files, kept->bytes, kept->folder);
    }
    // No backup of this card started since the program started: what an earlier run of it
    // noted of a cancelled backup.
    const auto insight = insights_.constFind(path);
    if (insight == insights_.constEnd() || insight->error) return std::nullopt;
    const std::optional<QString> identity = insight->volume ? insight->volume->identity : std::nullopt;
    const auto left = tarvo::LeftBehind::of(leftBehind_, path, identity, insight->files);
    if (!left) return std::nullopt;
    if (left->files == 0) {
        // Finished on some disks only (one was given up): the folder of the disk that holds most.
        const tarvo::LeftDisk* most = nullptr;
        for (const tarvo::LeftDisk& d : left->disks)
            if (d.files > 0 && (!most || d.files > most->files)) most = &d;
        if (!most) return std::nullopt;
        return CardTexts::partialFolderNote(most->files, most->bytes, most->cardPath);
    }
    return CardTexts::partialFolderNote(left->files, left->bytes, left->folder);
}

std::optional<std::pair<QString, tarvo::HistoryTone>> AppModel::historyLine(const QString& path) const
{
    // A card put back while its backup is paused: that backup goes on with it, nothing else does.
    if (const auto paused = pausedJobOf(path)) {
        const std::optional<tarvo::TarvoPlan> plan = paused->job->plan();
        return std::pair(CardTexts::pausedJobCard(plan ? plan->cardName : paused->sourceName), tarvo::HistoryTone::warning);
    }
    const auto line = matchLine(path);
    if (appendChosen(path)) return line;
    const std::optional<QString> note = partialFolderNote(path);
    if (!note) return line;
    if (!line || line->first == tarvo::HistoryText::inspecting) return std::pair(*note, tarvo::HistoryTone::warning);
    return std::pair(line->first + QLatin1Char('\n') + *note, std::max(line->second, tarvo::HistoryTone::warning));
}

std::optional<std::pair<QString, tarvo::HistoryTone>> AppModel::matchLine(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) {
        if (!history_ || inspecting_.contains(path))
            return std::pair(tarvo::HistoryText::inspecting, tarvo::HistoryTone::neutral);
        return std::nullopt;
    }
    if (it->error) return std::pair(*it->error, tarvo::HistoryTone::error);
    if (!it->match) {
        // An inspection that ran before the history was read could not match anything: whether
        // the card was backed up before is not known yet.
        if (!history_ || inspecting_.contains(path))
            return std::pair(tarvo::HistoryText::inspecting, tarvo::HistoryTone::neutral);
        return std::nullopt;
    }
    const auto line = matchLines_.constFind(path);
    if (line == matchLines_.constEnd()) return std::nullopt;
    return *line;
}

std::optional<QString> AppModel::clipFacts(const QString& path) const
{
    const auto it = insights_.constFind(path);
    if (it == insights_.constEnd()) return std::nullopt;
    // A card that does not answer: what its last reading gave, or that it is not known.
    if (it->error) {
        if (!cardSilent(path)) return std::nullopt;
        const auto last = lastFacts_.constFind(path);
        return last == lastFacts_.constEnd() ? CardTexts::factsNotKnown : CardTexts::lastReadFacts(*last);
    }
    int n = 0;
    for (const tarvo::Clip& c : it->clips)
        if (!c.isCameraProxy) ++n;
    if (n == 0) return Fmt::bytes(it->totalBytes);
    return QString::number(n) + (n == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips")) +
           QStringLiteral(" \u00B7 ") + Fmt::bytes(it->totalBytes);
}

// ---- Append choice and names

namespace {

std::optional<tarvo::CardInsight> insightOf(const QHash<QString, tarvo::CardInsight>& insights, const QString& path)
{
    const auto it = insights.constFind(path);
    if (it == insights.constEnd()) return std::nullopt;
    return *it;
}

} // namespace

bool AppModel::appendChosen(const QString& path) const
{
    return appendSelected_.contains(path) && tarvo::AppendRules::offer(insightOf(insights_, path)) && !pausedJobOf(path);
}

void AppModel::setAppend(const QString& path, bool on)
{
    const bool before = appendSelected_.contains(path);
    if (on && tarvo::AppendRules::offer(insightOf(insights_, path)) && !pausedJobOf(path)) appendSelected_.insert(path);
    else appendSelected_.remove(path);
    if (before != appendSelected_.contains(path)) Q_EMIT appendSelectedChanged();
    changed();
}

bool AppModel::appendIsResume(const QString& path) const
{
    const auto i = insightOf(insights_, path);
    return i && i->match && i->match->entry.unfinished;
}

std::optional<QString> AppModel::appendText(const QString& path) const
{
    const auto i = insightOf(insights_, path);
    if (!tarvo::AppendRules::offer(i) || !i->match || pausedJobOf(path)) return std::nullopt;
    return tarvo::AppendRules::checkboxText(*i->match, i->finishLeftBytes);
}

std::optional<QString> AppModel::appendFolderText(const QString& path) const
{
    if (!appendChosen(path)) return std::nullopt;
    const auto i = insightOf(insights_, path);
    if (!i || !i->match) return std::nullopt;
    return tarvo::AppendRules::folderText(i->match->entry);
}

QHash<QString, NameProposal> AppModel::cardNames(const QStringList& paths) const
{
    QList<tarvo::CardNameInput> inputs;
    for (const QString& p : paths) {
        tarvo::CardNameInput in;
        in.key = p;
        if (cardNames_.contains(p)) in.typed = cardNames_.value(p);
        in.insight = insightOf(insights_, p);
        in.fallback = defaultName(p);
        inputs << in;
    }
    const auto resolved = tarvo::CardNaming::resolve(settings_.naming.suggestFromClips, inputs, history_, dateString(),
                                                     tarvo::Layout::today(), std::nullopt);
    QHash<QString, NameProposal> out;
    for (auto it = resolved.constBegin(); it != resolved.constEnd(); ++it)
        // A typed name, a volume label or a clip name becomes a folder name only through the
        // layout's sanitiser: no slash, no "..", no reserved folder name.
        out.insert(it.key(), NameProposal {tarvo::Layout::sanitize(it->name), it->hint});
    return out;
}

NameProposal AppModel::namePlaceholder(const QString& path) const
{
    QStringList paths = selectedInOrder();
    if (!paths.contains(path)) paths << path;
    const auto names = cardNames(paths);
    if (names.contains(path)) return names.value(path);
    return {defaultName(path), std::nullopt};
}

QString AppModel::sourceName(const QString& path) const
{
    QStringList paths = selectedInOrder();
    if (!paths.contains(path)) paths << path;
    const auto names = cardNames(paths);
    if (names.contains(path)) return names.value(path).name;
    return defaultName(path);
}

} // namespace tarvoapp
