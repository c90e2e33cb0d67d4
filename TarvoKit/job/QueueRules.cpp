/*
 * Decides what queued jobs and their cards may do from the phases, paths and identity texts the
 * caller hands in, and keeps no state between calls. PausedQueue and the card-in-use rule share
 * one notion of a job that still reads its card. An eject gathers the facts of the mount and its
 * disk, passes them through a fixed list of objections, and touches the volume only when none
 * stands. Apart from the eject functions and the search for an existing report, the rules ask
 * neither the disk nor the mount table.
 */
#include "job/QueueRules.h"

#include "cards/VolumeEject.h"
#include "cards/Volumes.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "records/Report.h"

namespace tarvo {

namespace {

bool copiesFromCard(JobStatus::Phase phase)
{
    // The check before an append or a finish reads the card too.
    return phase == JobStatus::Phase::checking || phase == JobStatus::Phase::copying ||
           phase == JobStatus::Phase::flushing ||
           phase == JobStatus::Phase::verifying || phase == JobStatus::Phase::reporting;
}

// a lies inside b (b alone when b is the root).
bool inside(const QString& a, const QString& b)
{
    // The slash added to b keeps siblings apart: "/media/card2" does not lie inside "/media/card".
    // Equal paths are not inside each other, so callers test equality themselves, and b must come
    // without a trailing slash.
    return a.startsWith(b == QLatin1String("/") ? b : b + QLatin1Char('/'));
}

} // namespace

namespace PausedQueue {

bool blocked(JobStatus::Phase phase, const QList<std::pair<JobStatus::Phase, bool>>& others)
{
    // Only a job that has not begun can be held back; one in a later phase goes on whatever the
    // others do.
    if (phase != JobStatus::Phase::waiting)
        return false;
    for (const auto& [other, paused] : others) {
        if (paused && copiesFromCard(other))
            return true;
    }
    return false;
}

} // namespace PausedQueue

namespace CardEject {

std::optional<QString> problem(bool exists, bool isVolumeRoot, bool isLocal, bool isRootFileSystem,
                               std::optional<bool> isInternal, bool isEjectable, bool isRemovable)
{
    if (!exists)
        return QStringLiteral("card is not connected");
    if (!isLocal)
        return Volumes::networkFolderNotEjected;
    if (!isVolumeRoot)
        return QStringLiteral("the source is a folder, not a whole card");
    if (isRootFileSystem)
        return QStringLiteral("the system disk cannot be ejected");
    // An unknown bus counts as internal, so a disk that cannot be identified is refused unless it
    // is ejectable or removable.
    if (isInternal.value_or(true) && !isEjectable && !isRemovable)
        return QStringLiteral("an internal disk cannot be ejected");
    return std::nullopt;
}

std::optional<QString> problem(const QString& source, const SystemRoots& roots)
{
    if (!FileCalls::exists(source))
        return QStringLiteral("card is not connected");
    const auto mount = VolumeFacts::mount(source, roots);
    if (!mount)
        return QStringLiteral("card is not connected");
    // Both sides are resolved, so a source reached through a symbolic link still counts as the
    // volume's root.
    const bool root = VolumeFacts::realPath(mount->mountPoint) == VolumeFacts::realPath(source);
    const auto disk = Mounts::diskOf(source, roots);
    // A disk image on a loop device is ejected like a disk of its own; a card reader's disk is
    // removable or hangs off USB or SD.
    const bool loop = disk && disk->name.startsWith(QStringLiteral("loop"));
    const bool removable = disk && (Mounts::isRemovable(*disk) || loop);
    const bool external = disk && Mounts::isExternalBus(*disk);
    // Without a disk behind the mount this stays unknown and the two flags below are false, which
    // ends in the internal-disk objection for a local volume that passes the earlier tests.
    const std::optional<bool> internal = disk ? std::optional<bool>(!external && !loop) : std::nullopt;
    return problem(true, root, mount->local, mount->mountPoint == QLatin1String("/"), internal, external || loop,
                   removable);
}

std::pair<bool, std::optional<QString>> eject(const QString& source, const SystemRoots& roots)
{
    if (auto objection = problem(source, roots))
        return {false, objection};
    // The mount is looked up again after the check; if it has gone in between, the eject is tried
    // with the source path itself.
    const auto mount = VolumeFacts::mount(source, roots);
    const EjectOutcome outcome = VolumeEject::eject(mount ? mount->mountPoint : source, roots);
    if (outcome.ok())
        return {true, std::nullopt};
    return {false, outcome.problem.value_or(QStringLiteral("the card could not be ejected"))};
}

} // namespace CardEject

namespace QueueRules {

QString trimmed(const QString& path)
{
    return trimmingTrailingSlash(path);
}

std::optional<QString> ejectProblem(const std::optional<QString>& copied, const std::optional<QString>& current,
                                    bool cardInUse)
{
    if (!current) return QStringLiteral("card is not connected");
    // A copy without a recorded identity cannot be matched and is treated like another card. This
    // comes before the in-use test, so a swapped card is named first.
    if (!copied || copied->compare(*current, Qt::CaseInsensitive) != 0) return otherCardText;
    if (cardInUse) return inUseText;
    return std::nullopt;
}

bool cardInUse(const QString& source, const QList<std::pair<QString, JobStatus::Phase>>& others)
{
    const QString s = trimmed(source);
    for (const auto& [path, phase] : others) {
        // A waiting job counts as well, since it has yet to read its card; jobs past reporting no
        // longer do. The list must leave out the job being asked about, or its own source would
        // match.
        if (phase != JobStatus::Phase::waiting && !copiesFromCard(phase))
            continue;
        const QString a = trimmed(path);
        // Either path may be the outer one: a job on "/media/A/DCIM" holds "/media/A", and the
        // reverse.
        if (a == s || inside(a, s) || inside(s, a))
            return true;
    }
    return false;
}

bool cardInDrive(const QString& source, const std::optional<QString>& copied, const QList<VolumeItem>& scanned)
{
    if (!copied)
        return false;
    const QString s = trimmed(source);
    for (const VolumeItem& v : scanned) {
        // Only the source is trimmed here, so a scanned path has to come without a trailing slash
        // to match. A volume without an identity never matches.
        if (v.path == s && v.identity && v.identity->compare(*copied, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool measureBlocked(const QList<JobStatus::Phase>& phases)
{
    for (JobStatus::Phase p : phases) {
        // Unlike copiesFromCard, this leaves out reporting, so measuring may start while reports
        // are written.
        if (p == JobStatus::Phase::checking || p == JobStatus::Phase::copying || p == JobStatus::Phase::flushing ||
            p == JobStatus::Phase::verifying)
            return true;
    }
    return false;
}

QString reportPath(const QString& cardPath, const QString& cardName, int generation)
{
    return cardPath + QStringLiteral("/_REPORT/") + TarvoReport::htmlName(cardName, generation);
}

std::optional<QString> firstReport(const QStringList& cardPaths, const QString& cardName, int generation)
{
    // The order of the folders decides when several hold the report.
    for (const QString& p : cardPaths) {
        const QString r = reportPath(p, cardName, generation);
        if (FileCalls::exists(r)) return r;
    }
    return std::nullopt;
}

} // namespace QueueRules

} // namespace tarvo
