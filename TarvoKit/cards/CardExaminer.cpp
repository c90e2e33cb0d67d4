#include "cards/CardExaminer.h"

#include "cards/CardFingerprint.h"
#include "cards/FileListStore.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/CardIdentity.h"
#include "platform/ChildStat.h"
#include "platform/PathText.h"

#include <QFileInfo>

namespace tarvo::CardExaminer {

namespace {

void checkCancelled(const std::function<bool()>& isCancelled)
{
    if (isCancelled && isCancelled()) throw CancelledError();
}

CardInsight failed(const QString& source, const QString& error)
{
    CardInsight insight(source);
    insight.error = error;
    return insight;
}

std::optional<HistoryEntry> candidateFor(const QList<HistoryEntry>& history, const std::optional<CardVolume>& volume,
                                         const QString& shape)
{
    return HistoryStore::findForCard(history, volume ? std::optional<CardKey>(volume->key()) : std::nullopt, shape);
}

// A backup that ended with every file of the card verified on every disk, and that no later Verify
// backup found damaged.
bool completeAndVerified(const HistoryEntry& e)
{
    if (e.unfinished || !e.success || !e.verified || e.damagedLater()) return false;
    for (const HistoryDestination& d : e.destinations)
        if (d.failure) return false;
    return true;
}

// Every card folder an append or finish would go to is there now. A disk refused for letter case
// is left out of both, whether it holds the backup as it was before (refused at an append) or no
// folder of it (refused at the backup): it is not looked for, and is not asked. A disk whose folder
// did not answer is kept in `silent` (its root), each disk looked at even after one failed, so that
// the card's line names every disk that keeps the offer back.
bool reachable(const HistoryEntry& entry, const Checks& checks, QStringList& silent)
{
    bool any = false, all = true;
    for (const HistoryDestination& d : entry.destinations) {
        if (d.refusedForCase()) continue;
        if (d.cardPath.isEmpty()) {
            all = false;
            continue;
        }
        switch (checks.folderLook(d.cardPath)) {
        case FolderLook::there: any = true; break;
        case FolderLook::absent: all = false; break;
        case FolderLook::silent:
            all = false;
            if (!silent.contains(d.root)) silent.append(d.root);
            break;
        }
    }
    return any && all;
}

} // namespace

bool isVolumeRoot(const QString& path, const SystemRoots& roots)
{
    const QString real = trimmingTrailingSlash(VolumeFacts::realPath(path));
    const auto mount = VolumeFacts::mount(real, roots);
    if (!mount) return false;
    return trimmingTrailingSlash(mount->mountPoint) == real && real != QStringLiteral("/");
}

Checks Checks::machine(const SystemRoots& roots)
{
    Checks c;
    c.volumeOf = [roots](const QString& path) { return CardVolume::of(path, roots); };
    c.identify = [roots](const QString& path) { return CardIdentity::of(path, roots); };
    c.isVolumeRoot = [roots](const QString& path) { return CardExaminer::isVolumeRoot(path, roots); };
    // Those folders sit on other disks, and any of them may hang, also one that answered a
    // child's question a moment ago: the look is made through the disk's door, within the usual
    // bound, and a disk that did not answer is said to be silent rather than to hold no folder.
    // A disk a call of this process still waits on is not asked (its door would say so at once);
    // any other is asked from a child first, so that a disk dead from the start holds no thread of
    // this process, and one marked silent before and answering now is known to answer again.
    c.folderLook = [](const QString& path) {
        if (DiskHandle::heldAt(path)) return FolderLook::silent;
        if (ChildStat::replyOf(path, ChildStat::answerLimit) == ChildStat::Reply::silent) return FolderLook::silent;
        const std::optional<bool> isDir = DiskHandle::reach(path, ChildStat::answerLimit, DiskTicket())
                                              .answer<bool>([path] { return QFileInfo(path).isDir(); });
        if (!isDir) return FolderLook::silent;
        return *isDir ? FolderLook::there : FolderLook::absent;
    };
    // The card is asked at its root, then its whole listing (what the scan below reads) is made
    // from a child process, which is left behind where the card stops answering part-way: this
    // process's own scan then never starts.
    // The device under it is asked too, with a read that reaches it: a card reader can hang below
    // a file system that still answers stat and listings from memory, while the volume facts and
    // the identity read the device itself.
    c.answers = [roots](const QString& path) {
        ChildStat::Reply reply = ChildStat::replyOf(path, ChildStat::answerLimit);
        if (reply == ChildStat::Reply::answered) reply = ChildStat::deviceReplyOf(path, ChildStat::answerLimit, roots);
        if (reply == ChildStat::Reply::answered) reply = ChildStat::walkReplyOf(path, ChildStat::answerLimit);
        return reply;
    };
    return c;
}

QString notAnswering()
{
    return Msg::cardNotAnswering(ChildStat::answerLimit);
}

QString notAsked()
{
    return Msg::cardNotAsked();
}

CardInsight inspect(const QString& folder, const std::optional<HistoryStore>& store,
                    const std::optional<QList<HistoryEntry>>& history, const std::function<bool()>& isCancelled,
                    const Checks& checks)
{
    checkCancelled(isCancelled);
    // Asked before the card is read, and again when the volume facts or the identity come back
    // empty: a card that stopped answering meanwhile is said to, not taken for a card that cannot
    // be read or was swapped.
    // Why the card is not to be read now: it did not answer, or no child could ask it (which says
    // nothing of the card).
    const auto silent = [&]() -> std::optional<QString> {
        if (!checks.answers) return std::nullopt;
        switch (checks.answers(folder)) {
        case ChildStat::Reply::answered: return std::nullopt;
        case ChildStat::Reply::silent: return notAnswering();
        case ChildStat::Reply::unasked: break;
        }
        return notAsked();
    };
    if (const auto why = silent()) return failed(folder, *why);
    std::optional<CardVolume> volume;
    std::optional<QString> filesystem;
    if (checks.isVolumeRoot(folder)) {
        volume = checks.volumeOf(folder);
        if (!volume) return failed(folder, silent().value_or(Msg::cardVolumeUnreadable()));
        filesystem = volume->filesystem;
    } else {
        const QString type = IO::filesystemType(folder);
        if (type != QStringLiteral("?")) filesystem = type;
    }

    SourceScan scan;
    try {
        scan = Scanner::scan(folder, isCancelled);
    } catch (const CancelledError&) {
        throw;
    } catch (const TarvoError& e) {
        if (e.code() == PreflightCode::noReadAccess) return failed(folder, e.message());
        return failed(folder, Msg::cardUnreadable(e.message()));
    } catch (const IOError& e) {
        return failed(folder, Msg::cardUnreadable(e.description()));
    }
    const CardDigests digests = CardFingerprint::compute(scan.files);
    checkCancelled(isCancelled);

    if (volume && volume->identity) {
        const auto now = checks.identify(folder);
        if (!now)
            if (const auto why = silent()) return failed(folder, *why);
        if (!now || now->compare(*volume->identity, Qt::CaseInsensitive) != 0)
            return failed(folder, Msg::cardSwapped());
    }

    CardInsight insight(folder);
    if (history) {
        if (const auto candidate = candidateFor(*history, volume, digests.shape)) {
            std::optional<QList<SourceFile>> stored;
            if (candidate->fingerprint != digests.fingerprint && store) stored = store->readFileList(*candidate);
            insight.match = HistoryMatcher::match(scan, digests.fingerprint, *candidate, stored, filesystem);
        }
    }
    // A later backup of the card that failed, or was cut short, undoes nothing of an earlier one
    // that ended complete and verified: while the card still holds exactly what that one proved,
    // the card's line says both.
    if (history && insight.match && !completeAndVerified(insight.match->entry)) {
        const std::optional<CardKey> key = volume ? std::optional<CardKey>(volume->key()) : std::nullopt;
        bool past = false;
        for (const HistoryEntry& e : *history) {
            if (!past) {
                past = e.id == insight.match->entry.id;
                continue;
            }
            if (!HistoryStore::findForCard({e}, key, digests.shape) || !completeAndVerified(e)) continue;
            std::optional<QList<SourceFile>> stored;
            if (e.fingerprint != digests.fingerprint && store) stored = store->readFileList(e);
            const HistoryMatch earlier = HistoryMatcher::match(scan, digests.fingerprint, e, stored, filesystem);
            if (earlier.kind == HistoryMatchKind::identical) insight.earlierVerified = earlier;
            break;
        }
    }
    if (insight.match && (insight.match->kind == HistoryMatchKind::newFiles ||
                          (insight.match->kind == HistoryMatchKind::identical && insight.match->entry.needsFinish())))
        insight.appendReachable = reachable(insight.match->entry, checks, insight.silentDisks);
    // The card's line names every disk of the backup found, and naming a disk asks it: each is
    // asked first within the usual bound, so that one that has stopped answering since is known
    // as such (Unanswering, its door) and named from its path instead of holding the inspection.
    if (insight.match && checks.folderLook)
        for (const HistoryDestination& d : insight.match->entry.destinations)
            if (!d.failure && !d.root.isEmpty() && !insight.silentDisks.contains(d.root)
                && checks.folderLook(d.root) == FolderLook::silent && !d.refusedForCase()
                && (insight.match->kind == HistoryMatchKind::newFiles || insight.match->entry.needsFinish()))
                insight.silentDisks.append(d.root);
    // What a disk that did not answer holds is not known: nothing is offered on its strength.
    if (!insight.silentDisks.isEmpty()) insight.appendReachable = false;
    checkCancelled(isCancelled);

    insight.clips = ClipDetector::detect(scan.files);
    const ReelSuggestion::FromClips reels = ReelSuggestion::fromClips(insight.clips);
    insight.nameSuggestion = reels.suggestion;
    insight.nameNote = reels.note;
    insight.volume = volume;
    insight.filesystem = filesystem;
    insight.totalBytes = scan.totalBytes();
    insight.fileCount = scan.files.size();
    insight.files = scan.files;
    insight.fingerprint = digests.fingerprint;
    insight.shape = digests.shape;
    return insight;
}

} // namespace tarvo::CardExaminer
