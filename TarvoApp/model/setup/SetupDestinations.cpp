// The destinations step of the setup column: the destination disks and what each holds (probed
// off the GUI thread), the disks added and removed by hand, the date of the new card folders and
// the path preview, with the card folders it asks the disks about.

#include "model/setup/SetupColumn.h"

#include "model/queue/JobItem.h"

#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"
#include "foundation/DiskHandle.h"
#include "foundation/Layout.h"
#include "settings/ProxyPreflight.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <mutex>

namespace tarvoapp {

namespace {

// How long a destination may take to answer a stat before it counts as not connected.
constexpr double destinationAnswerLimit = tarvo::ChildStat::answerLimit;

bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (folder == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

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

DestinationStatus SetupColumn::probe(const QString& path, const tarvo::SystemRoots& roots)
{
    DestinationStatus s;
    if (path.isEmpty()) return s;
    // A destination whose file system no longer answers is not connected. It is first asked from
    // a child process: a stat stuck there for good never holds a thread of this one, which could
    // then never end.
    const tarvo::ChildStat::Reply reply = tarvo::ChildStat::replyOf(path, destinationAnswerLimit);
    // No child could ask it: nothing is known of the disk, for or against it, and the tile says
    // that it could not be checked rather than calling it gone or silent.
    if (reply == tarvo::ChildStat::Reply::unasked) {
        s.unasked = true;
        return s;
    }
    // A disk that did not answer, or that answered this question while a call of this program on
    // it has not come back (it is held until that call does), is a disk that does not answer: not
    // one that is gone, and not one to count on.
    if (reply != tarvo::ChildStat::Reply::answered || tarvo::Unanswering::holds(path)) {
        static std::mutex saidLock;
        static QSet<QString> said;
        std::lock_guard lock(saidLock);
        if (!said.contains(path)) {
            said.insert(path);
            tarvo::systemLog(QStringLiteral("destination ") + path + QStringLiteral(" does not answer (no answer within ")
                             + QString::number(destinationAnswerLimit)
                             + QStringLiteral(" s, or a call on it has not come back); shown as not answering"));
        }
        s.silent = true;
        return s;
    }
    // The disk answered the child; its next call may still hang (a disk that takes a request and
    // never comes back): the looks are made through its door, bounded, and a disk that holds one
    // is shown as not answering.
    auto looked = tarvo::DiskHandle::lookOf<DestinationStatus>(path, [path, roots, s]() mutable {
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
    }, destinationAnswerLimit);
    if (looked) return *looked;
    s.silent = true;
    return s;
}

std::optional<QString> SetupColumn::mountPointOf(const QString& path, const tarvo::SystemRoots& roots)
{
    const auto mount = tarvo::VolumeFacts::mount(path, roots);
    if (!mount) return std::nullopt;
    return tarvo::trimmingTrailingSlash(mount->mountPoint);
}

void SetupColumn::refreshDestinations()
{
    if (isPreview_) return;
    if (probing_) {
        probeAgain_ = true;
        return;
    }
    probing_ = true;
    destAskedAt_ = std::chrono::steady_clock::now();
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
    QPointer<SetupColumn> guard(this);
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
        if (lut) result.lut = tarvo::ProxyPreflight::lutAt(*lut);
        if (folder) result.folder = tarvo::ProxyPreflight::folderAt(*folder);
        post(guard, [result, mounts, lut, folder](SetupColumn& m) {
            m.lutChecked_ = lut;
            m.folderChecked_ = folder;
            m.applyProbe(result, mounts);
        });
    });
}

void SetupColumn::recheckDestinations()
{
    bool settled = !queue_->anyBusy() && settings_.destRoots == probedRoots_;
    for (const QString& root : settings_.destRoots) {
        const auto it = destStatus_.constFind(root);
        if (it == destStatus_.constEnd() || it->silent || it->unasked || it->checking) settled = false;
    }
    if (settled && std::chrono::steady_clock::now() - destAskedAt_ < services_.idleDestinationsEvery) return;
    refreshDestinations();
}

void SetupColumn::settingsSaved()
{
    const auto lut = tarvo::ProxyPreflight::lutInUse(settings_.proxy, settings_.analyzeClips);
    const auto folder = settings_.proxy.enabled ? settings_.proxy.extraFolder : std::nullopt;
    if (settings_.destRoots != probedRoots_ || lut != probedLut_ || folder != probedFolder_) refreshDestinations();
}

void SetupColumn::applyProbe(const DestinationProbe& result, const QHash<QString, QString>& mounts)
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
    lutPresence_ = result.lut;
    folderPresence_ = result.folder;
    probing_ = false;
    Q_EMIT destStatusChanged();
    changed();
    Q_EMIT destinationsProbed();
    if (probeAgain_) {
        probeAgain_ = false;
        refreshDestinations();
    }
}

DestinationStatus SetupColumn::destinationInfo(const QString& root) const
{
    const auto it = destStatus_.constFind(root);
    return it == destStatus_.constEnd() ? DestinationStatus::unprobed() : *it;
}

void SetupColumn::addDestination()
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

void SetupColumn::removeDestination(const QString& path)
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

SetupColumn::HardwareRoles SetupColumn::hardwareRoles() const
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

void SetupColumn::setUseCustomDate(bool on)
{
    if (useCustomDate_ == on) return;
    useCustomDate_ = on;
    Q_EMIT useCustomDateChanged();
    changed();
}

void SetupColumn::setCustomDate(const QDateTime& date)
{
    if (customDate_ == date) return;
    customDate_ = date;
    Q_EMIT customDateChanged();
    changed();
}

QString SetupColumn::dateString() const
{
    if (useCustomDate_) return QLocale::c().toString(customDate_.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
    return tarvo::Layout::today();
}

QString SetupColumn::pathPreview() const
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
    const QSet<QString> taken = queue_->foldersTaken(date);
    // What stands on the disks already (an unfinished or cancelled backup's folder, one another
    // computer made) is taken too: the preview names the folder the start will claim.
    QString candidate = name;
    for (int n = 2; taken.contains(candidate) || folderOnDisks(date, candidate); ++n)
        candidate = name + QStringLiteral("_") + QString::number(n);
    return DestinationTile::pathPreview(date, candidate);
}

bool SetupColumn::folderOnDisks(const QString& date, const QString& name) const
{
    if (isPreview_ || date.isEmpty() || name.isEmpty()) return false;
    bool seen = false;
    for (const QString& root : settings_.destRoots) {
        const auto st = destStatus_.constFind(root);
        if (st == destStatus_.constEnd() || !st->exists) continue;
        const QString folder = root + QLatin1Char('/') + date + QLatin1Char('/') + name;
        const auto known = foldersSeen_.constFind(folder);
        if (known != foldersSeen_.constEnd()) {
            seen = seen || *known;
            continue;
        }
        if (foldersAsked_.contains(folder)) continue;
        foldersAsked_.insert(folder);
        ++folderQuestions_;
        QPointer<SetupColumn> guard(const_cast<SetupColumn*>(this));
        background([guard, root, folder] {
            // A dangling link holds the name too, as the start's claim finds it.
            const bool there =
                lookOnDisk<bool>(folder, [folder] { return tarvo::FileCalls::existsNoFollow(folder); }).value_or(false);
            post(guard, [folder, there](SetupColumn& m) {
                m.foldersAsked_.remove(folder);
                m.foldersSeen_.insert(folder, there);
                if (there) m.changed();
            });
        });
    }
    return seen;
}

QSet<QString> SetupColumn::foldersKnownTaken(const QString& date) const
{
    if (date.isEmpty()) return {};
    QSet<QString> taken = queue_->foldersTaken(date);
    QStringList dayFolders;
    for (const QString& root : settings_.destRoots)
        dayFolders << QDir::cleanPath(root + QLatin1Char('/') + date) + QLatin1Char('/');
    const auto under = [&](const QString& folder) -> std::optional<QString> {
        const QString clean = QDir::cleanPath(folder);
        for (const QString& day : dayFolders)
            if (clean.startsWith(day) && !clean.mid(day.size()).contains(QLatin1Char('/'))) return clean.mid(day.size());
        return std::nullopt;
    };
    for (auto it = foldersSeen_.constBegin(); it != foldersSeen_.constEnd(); ++it)
        if (it.value())
            if (const auto name = under(it.key())) taken.insert(*name);
    // The folders earlier backups of this day wrote there (also one another window made).
    if (const auto& history = queue_->history())
        for (const tarvo::HistoryEntry& e : *history)
            for (const tarvo::HistoryDestination& d : e.destinations)
                if (const auto name = under(d.cardPath); name && !name->isEmpty()) taken.insert(*name);
    return taken;
}

} // namespace tarvoapp
