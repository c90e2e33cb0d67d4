#include "job/Job.h"

#include "backups/AppendPlanner.h"
#include "backups/BackupVerifier.h"
#include "backups/CommittedRecords.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "copy/OwnCopies.h"
#include "cards/DiskVerdict.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/PathText.h"
#include "platform/StallWatch.h"
#include "platform/SystemLog.h"
#include "platform/VolumeFacts.h"
#include "records/CardRecord.h"
#include "records/MHL.h"
#include "records/RecordFiles.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <numeric>

namespace tarvo {

namespace {

const QString nothingNewNote = Msg::nothingNew();

// What an earlier backup that still has failed files holds, disk by disk, as its history tells
// it: the disks that hold the card and those that failed, with why. None when the history names
// no failed disk, or no disk that holds the card: then only the count of files is known.
std::optional<QString> earlierDisksVerdict(const std::optional<HistoryEntry>& entry, bool verified)
{
    if (!entry)
        return std::nullopt;
    QList<DiskResult> disks;
    bool anyHolds = false;
    for (const HistoryDestination& d : entry->destinations) {
        DiskResult r;
        // Named from its path alone: the disk that failed may be one that stopped answering.
        r.disk = VolumeFacts::diskNameFromPath(d.root);
        r.failure = d.failure;
        r.holdsCopy = !d.failure;
        anyHolds = anyHolds || r.holdsCopy;
        disks.append(r);
    }
    const std::optional<QString> text = anyHolds ? DiskVerdict::text(disks, verified) : std::nullopt;
    if (!text)
        return std::nullopt;
    return *text + QStringLiteral(" \u2014 do not format the card before it is copied again.");
}

// Each copy a read-back found bad (changed, missing, unreadable): its path in the card folder, and
// why, as the disk's failure and the file's line in its records say it.
QList<std::pair<QString, QString>> badCopies(const VerifyResult& r)
{
    QList<std::pair<QString, QString>> bad;
    for (const QString& path : r.changed)
        bad.append({path, path + QStringLiteral(" no longer matches what was copied (read back again)")});
    for (const QString& path : r.missing)
        bad.append({path, path + QStringLiteral(" is missing")});
    for (const VerifyResult::Unreadable& u : r.unreadable)
        bad.append({u.path, u.path + QStringLiteral(": ") + u.error});
    return bad;
}

// Why a card folder, read back now, holds no proven copy of the backup: the first problem the
// read-back found (a copy that is another disk's file, changed, missing or unreadable, a damaged
// history, nothing to compare with); none when every copy proved right.
std::optional<QString> readBackProblem(const VerifyResult& r, const QString& sharedFile)
{
    if (!sharedFile.isEmpty())
        return Msg::copyNotAsWritten(sharedFile, FileCalls::CopyRefusal::replaced);
    if (const QList<std::pair<QString, QString>> bad = badCopies(r); !bad.isEmpty())
        return bad.first().second;
    if (!r.failedAtCopy.isEmpty())
        return r.failedAtCopy.first() + QStringLiteral(" failed at the copy");
    if (!r.chainProblems.isEmpty())
        return r.chainProblems.first();
    if (r.nothingCompared || r.folderGone)
        return QStringLiteral("nothing of the backup could be read back");
    return std::nullopt;
}

// What a card folder's own records (its latest generation's report) say of the disk it is on:
// the failure its run's end or a later read-back found there; none where they name none.
std::optional<QString> recordedFailure(const CardFolder& folder)
{
    const QString& cardPath = folder.path();
    const CardRecord record = CardRecord::load(folder);
    if (record.generations.isEmpty())
        return std::nullopt;
    const TarvoReport& last = record.generations.constLast().report;
    for (const TarvoReport::Destination& dest : last.destinations)
        if (dest.failure && QDir::cleanPath(dest.cardPath) == QDir::cleanPath(cardPath))
            return dest.failure;
    return std::nullopt;
}

} // namespace

QString TarvoJob::leftOutText(int64_t count)
{
    return count == 1
               ? QStringLiteral("1 file on the card is not in the interrupted backup and was not copied \u2014 "
                                "do not format the card; append it to the backup first.")
               : QStringLiteral("%1 files on the card are not in the interrupted backup and were not copied \u2014 "
                                "do not format the card; append them to the backup first.")
                     .arg(count);
}

namespace {

// One card folder of a Finish or an append, as its disk's door asks it: why it is refused, whether
// its records stand for the folder (the folder the run recorded), and the folder held open.
void checkCardFolder(const QString& cardPath, std::optional<QString>& refusedOut, bool& provenOut,
                     std::optional<CardFolder>& valueOut)
{
    // A card folder lies two folders below its destination root (<root>/<date>/<card>), and
    // is opened from the root without following a link or stepping onto another mount.
    std::optional<CardFolder> folder;
    try {
        folder = CardFolder::open(parentFolder(parentFolder(QDir::cleanPath(cardPath))), cardPath);
    } catch (const IOError& e) {
        // A link, another folder mounted or another disk in its place: that disk is refused
        // in those words. A folder that is not there at all is left to the planner's words.
        if (e.code == 0 && e.path.isEmpty())
            refusedOut = e.description();
        return;
    }
    // Its copy manifest: a link there would lead the run's records elsewhere and leave the
    // folder's own without them; refused as a hash list that is a link is.
    const QString manifest = ManifestFile::path(cardPath);
    try {
        const UniqueFd report = folder->openBelow(Layout::reportDirName);
        struct stat st {};
        if (::fstatat(report.get(), FileCalls::encode(ManifestFile::fileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                refusedOut = RecordFiles::linkRefusal(manifest).description();
            } else if (!S_ISREG(st.st_mode)) {
                refusedOut = Msg::recordNotAPlainFile(manifest);
            }
        }
    } catch (const IOError& e) {
        // A report folder that is a link or another mount is no folder of the card's either.
        if (e.code == 0 && e.path.isEmpty())
            refusedOut = e.description();
    }
    if (refusedOut)
        return;
    valueOut = folder;
    // The folder the backup's run recorded, and none other: a copy of it, another folder,
    // the twin disk, or a backup recorded before runs recorded their folder is not proven;
    // nor is any folder of a disk whose identities tell no folder apart (a FUSE disk).
    const std::optional<QString> recorded = ManifestFile::recordedFolder(ManifestFile::read(*folder));
    const std::optional<FolderIdentity> was = recorded ? FolderIdentity::fromText(*recorded) : std::nullopt;
    provenOut = was && folder->identity().proves(*was);
}

} // namespace

void TarvoJob::checkCardFolders(const QStringList& cardPaths)
{
    // Each disk asked through its door, all at once, within the copy's stall time: a disk that
    // does not answer is refused in those words, and the others are checked and go on. The steps
    // own what they fill in: one left behind comes back, if ever, after this call.
    struct Checked {
        std::optional<QString> refused;
        bool proven = false;
        std::optional<CardFolder> value;
    };
    auto checked = std::make_shared<std::vector<Checked>>(size_t(cardPaths.size()));
    std::vector<std::function<void()>> steps;
    QStringList roots;
    for (qsizetype d = 0; d < cardPaths.size(); ++d) {
        const QString cardPath = cardPaths[d];
        roots.append(parentFolder(parentFolder(QDir::cleanPath(cardPath))));
        steps.push_back([checked, d, cardPath] {
            Checked& c = (*checked)[size_t(d)];
            checkCardFolder(cardPath, c.refused, c.proven, c.value);
        });
    }
    const double bound = engine_->options.stallTimeout;
    // Each on its root's disk as the job holds it: the disk the folder is checked on.
    const std::vector<DoorOutcome> outcomes = DiskHandle::askEach(rootDisks(roots), steps, bound);
    std::vector<std::optional<QString>> refused(size_t(cardPaths.size()));
    std::vector<bool> proven(size_t(cardPaths.size()), false);
    std::vector<bool> standIns(size_t(cardPaths.size()), false);
    QList<std::optional<CardFolder>> values(cardPaths.size());
    for (qsizetype d = 0; d < cardPaths.size(); ++d) {
        const DoorOutcome& o = outcomes[size_t(d)];
        if (o.answer == DoorAnswer::silent) {
            refused[size_t(d)] = Msg::diskNotAnswering(roots[d], bound);
            continue;
        }
        if (!o.answered()) {
            refused[size_t(d)] = Msg::diskStillWaitedOn(roots[d]);
            continue;
        }
        const Checked& c = (*checked)[size_t(d)];
        refused[size_t(d)] = c.refused;
        standIns[size_t(d)] = c.refused.has_value();
        proven[size_t(d)] = c.proven;
        values[d] = c.value;
    }
    {
        std::lock_guard guard(lock_);
        folderRefusals_ = refused;
        folderProven_ = proven;
        folderStandIns_ = standIns;
        folderValues_ = values;
    }
    // Held until the job ends, then let go: an ended job keeps no disk from unmounting.
    pauses_->whenEnded([values] {
        for (const std::optional<CardFolder>& folder : values)
            if (folder)
                folder->letGo();
    });
    engine_->refuseBeforeRun(refused);
}

std::optional<QString> TarvoJob::folderRefusal(qsizetype d) const
{
    std::lock_guard guard(lock_);
    return size_t(d) < folderRefusals_.size() ? folderRefusals_[size_t(d)] : std::nullopt;
}

QStringList TarvoJob::withoutRefusedDisks(const QStringList& appendInto, bool& finishing)
{
    leftOut_ = QList<std::optional<QString>>(appendInto.size());
    const auto entry = historyEntryOf(appendInto);
    finishing = entry && entry->first.needsFinish();
    if (!entry)
        return appendInto;
    QStringList kept;
    for (qsizetype i = 0; i < appendInto.size(); ++i) {
        const QString path = AppendPlanner::standardized(appendInto[i]);
        const auto refused = std::find_if(
            entry->first.destinations.cbegin(), entry->first.destinations.cend(), [&](const HistoryDestination& d) {
                return d.refusedForCase() && AppendPlanner::standardized(d.cardPath) == path;
            });
        // Whatever stands there now: no folder (refused at the backup), or the backup as it was
        // before the append that refused it, which cannot take the card's files either.
        if (refused != entry->first.destinations.cend())
            leftOut_[i] = refused->failure;
        else
            kept.append(appendInto[i]);
    }
    // No disk left to append to: the planner says what it finds.
    if (kept.isEmpty()) {
        leftOut_ = QList<std::optional<QString>>(appendInto.size());
        return appendInto;
    }
    return kept;
}

void TarvoJob::leaveOut(QStringList& cardPaths, qsizetype d, const QString& why)
{
    std::vector<std::optional<QString>> refused;
    std::optional<QString> refusedBefore;
    {
        std::lock_guard guard(lock_);
        // A folder the check refused already (its disk did not answer then) keeps those words.
        if (size_t(d) < folderRefusals_.size()) {
            refusedBefore = folderRefusals_[size_t(d)];
            folderRefusals_.erase(folderRefusals_.begin() + d);
        }
        if (size_t(d) < folderProven_.size()) folderProven_.erase(folderProven_.begin() + d);
        if (size_t(d) < folderStandIns_.size()) folderStandIns_.erase(folderStandIns_.begin() + d);
        if (d < folderValues_.size()) {
            if (folderValues_[d]) folderValues_[d]->letGo();
            folderValues_.removeAt(d);
        }
        refused = folderRefusals_;
    }
    // Its place among the folders the append was given: the d-th of those not left out.
    for (qsizetype i = 0, kept = 0; i < leftOut_.size(); ++i) {
        if (leftOut_[i]) continue;
        if (kept++ == d) {
            leftOut_[i] = refusedBefore.value_or(why);
            break;
        }
    }
    cardPaths.removeAt(d);
    // The run's refusals follow the folders it goes to.
    engine_->refuseBeforeRun(refused);
}

QStringList TarvoJob::diskFailuresShown(const std::optional<QStringList>& failures) const
{
    if (std::none_of(leftOut_.cbegin(), leftOut_.cend(), [](const auto& r) { return bool(r); }))
        return failures.value_or(QStringList());
    QStringList shown;
    qsizetype next = 0;
    for (const std::optional<QString>& refused : leftOut_)
        shown.append(refused ? *refused : failures ? failures->value(next++) : (next++, QString()));
    return shown;
}

QStringList TarvoJob::planDiskFailures(const QStringList& shown) const
{
    if (std::none_of(leftOut_.cbegin(), leftOut_.cend(), [](const auto& r) { return bool(r); }))
        return shown;
    QStringList failures;
    for (qsizetype i = 0; i < leftOut_.size(); ++i)
        if (!leftOut_[i])
            failures.append(shown.value(i));
    return failures;
}

// Whatever an append or a finish meets on its disks that its steps do not say themselves ends the
// job in words, never the program nor its queue: a disk that does not answer is named as the disk
// it is, anything else as what it is. The folders it locked are let go with their last holder.
bool TarvoJob::runAppend(const QStringList& appendInto)
try {
    // A disk refused for letter case, at the backup or at an earlier append, holds no card folder
    // of it or the backup as it was then, by design: it is neither "unavailable" nor one of the
    // backup's folders to compare. It stays out of every later append (and is not asked); the new
    // files go to the other disks, and the job says why that one takes none.
    // A Finish says so in its own words: it finishes the backup on the other disks.
    bool finishing = false;
    QStringList cardPaths = withoutRefusedDisks(appendInto, finishing);
    for (qsizetype i = 0; i < appendInto.size(); ++i)
        if (const std::optional<QString> refused = leftOut_.value(i)) {
            const QString disk =
                VolumeFacts::diskNameFromPath(parentFolder(parentFolder(QDir::cleanPath(appendInto[i]))));
            warn(finishing ? Msg::finishDiskRefusedForCase(disk, *refused, cardPaths.size())
                           : Msg::appendDiskRefusedForCase(disk, *refused, cardPaths.size()));
        }
    // A disk left out takes none of the new files: the backup is not whole on it.
    const auto leftOutDisk = [this] {
        return std::any_of(leftOut_.cbegin(), leftOut_.cend(), [](const auto& r) { return bool(r); });
    };
    // The card folders' disks are asked from child processes before anything of the job touches
    // them (their locks are named by what the folders are, the check reads every one of them): a
    // disk that does not answer is left out of the append in its words, and the others take the
    // new files; with none answering, the job ends in the first one's words.
    try {
        engine_->lookAtDestinations(cardPaths);
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    for (qsizetype d = cardPaths.size() - 1; d >= 0; --d) {
        if (!engine_->isSilent(cardPaths[d])) continue;
        if (cardPaths.size() == 1) {
            failText(TarvoEngine::silentText(cardPaths[d]), PreflightCode::destinationUnreadable);
            return false;
        }
        leaveOut(cardPaths, d, TarvoEngine::silentText(cardPaths[d]));
    }
    std::shared_ptr<FolderLocks> locks;
    try {
        locks = FolderLocks::acquire(cardPaths);
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    // The folders stay locked until the run ends, unless the verification takes them over.
    bool handedOn = false;
    const auto releaseLocks = [&] {
        if (!handedOn)
            locks->release();
    };

    AppendPlan append;
    // Before anything is copied the card's files are compared with the backup, and a finish reads
    // again, in full, every card file it takes from the interrupted run's records: the card shows
    // this step, with how far it has come, as a step of its own.
    const auto proving = [this](const AppendPlanner::Proof& p) {
        updateStatus([&](JobStatus& s) {
            s.check = p;
            if (p.wholeFiles)
                s.finishesInterrupted = true;
        });
    };
    setPhase(JobStatus::Phase::checking);
    // Each card folder opened again and checked against what the backup recorded with its run,
    // before any of its records is trusted or anything is written there.
    checkCardFolders(cardPaths);
    bool allRefused = !cardPaths.isEmpty();
    for (qsizetype d = 0; d < cardPaths.size(); ++d)
        allRefused = allRefused && folderRefusal(d);
    if (allRefused) {
        failText(*folderRefusal(0), PreflightCode::appendUnavailable);
        releaseLocks();
        return false;
    }
    // A run killed while it wrote its records left its temporary files beside them; with the
    // folders locked no writer of this program writes there now, and only the records' own
    // folders are looked at (a card may hold files of any name). A card folder refused above is
    // not the backup's: nothing is removed there.
    // Each through its disk's door: one that does not answer is left as it is here, and the plan
    // below leaves that disk out.
    const auto rootOf = [](const QString& cardPath) { return parentFolder(parentFolder(QDir::cleanPath(cardPath))); };
    for (qsizetype d = 0; d < cardPaths.size(); ++d) {
        if (folderRefusal(d)) continue;
        // Through the card folder the check opened and holds, never by its path again: a folder
        // swapped in since gets nothing.
        std::optional<CardFolder> held;
        {
            std::lock_guard guard(lock_);
            held = folderValues_.value(d);
        }
        if (!held) continue;
        const QString cardPath = cardPaths[d];
        QStringList removed;
        try {
            removed = diskAt(cardPath).read<QStringList>([card = *held] {
                QStringList out;
                for (const QString& folder : {Layout::reportDirName, Layout::mhlDirName})
                    out += IO::removeLeftTemporaries(card, folder);
                return out;
            });
        } catch (const std::exception&) {
            continue;
        }
        for (const QString& path : removed)
            systemLog(QStringLiteral("removed ") + path + QStringLiteral(", left by a run stopped in its records"));
    }
    // A card folder whose own records tell that its copy of the backup is bad (a Finish read it
    // back and found a copy changed or missing, or the backup's end found the disk failed) holds
    // no backup to add to: that disk is left out of the append in those words, the new files go
    // to the others, and every record of the append names it.
    for (qsizetype d = cardPaths.size() - 1; d >= 0; --d) {
        if (folderRefusal(d)) continue;
        // Read through the card folder the check holds; one it does not hold is read by the
        // planner, which says what it finds.
        std::optional<CardFolder> held;
        {
            std::lock_guard guard(lock_);
            held = folderValues_.value(d);
        }
        if (!held) continue;
        std::optional<QString> failed;
        try {
            failed = diskAt(cardPaths[d]).read<std::optional<QString>>([card = *held] {
                return recordedFailure(card);
            });
        } catch (const std::exception&) {
            // Its records are read again by the planner, which says what it finds.
            continue;
        }
        if (!failed) continue;
        if (cardPaths.size() == 1) {
            failText(Msg::disksVerdict({}, {{VolumeFacts::diskNameFromPath(rootOf(cardPaths[d])), failed}}, false) +
                         QStringLiteral(" \u2014 back the card up again in full."),
                     PreflightCode::appendUnavailable);
            releaseLocks();
            return false;
        }
        leaveOut(cardPaths, d, *failed);
    }
    // What the card history holds of this backup: whether it trusts the records, and (for a
    // backup interrupted in its copy) the card's files as its start record listed them.
    const auto entry = historyEntryOf(cardPaths);
    std::optional<QList<SourceFile>> startListing;
    if (entry && entry->first.unfinished)
        startListing = entry->second;
    try {
        // Every read of the card folders through their disks' doors: a disk that does not answer
        // is left out of the append in its words, and the plan is made again of the others.
        for (;;) {
            try {
                // A card folder the check refused for what stands at its path is not the backup's:
                // the plan is made of the others and reads nothing of it, not even its records to
                // compare; it keeps its place, refused, with nothing to write there.
                std::vector<bool> standIns;
                {
                    std::lock_guard guard(lock_);
                    standIns = folderStandIns_;
                }
                const auto standsIn = [&standIns](qsizetype d) {
                    return size_t(d) < standIns.size() && standIns[size_t(d)];
                };
                QStringList planned;
                for (qsizetype d = 0; d < cardPaths.size(); ++d)
                    if (!standsIn(d))
                        planned.append(cardPaths[d]);
                if (planned.isEmpty()) {
                    const auto first = std::find_if(standIns.cbegin(), standIns.cend(), [](bool s) { return s; });
                    throw TarvoError::preflight(folderRefusal(first - standIns.cbegin()).value_or(QString()),
                                                PreflightCode::appendUnavailable);
                }
                append = AppendPlanner::plan(config_.source, disksAt(planned), std::nullopt, {},
                                             engine_->options.chunkSize, [this] { return isCancelled(); }, proving,
                                             startListing, StallWatch::Watch {readStall(), engine_->ticket()});
                for (qsizetype d = 0; d < cardPaths.size(); ++d)
                    if (standsIn(d))
                        append.putBack(d, diskAt(cardPaths[d]));
                break;
            } catch (const DiskUnanswered& e) {
                const QString silent = AppendPlanner::standardized(e.path);
                const auto at = std::find_if(cardPaths.cbegin(), cardPaths.cend(), [&](const QString& p) {
                    return AppendPlanner::standardized(p) == silent;
                });
                if (at == cardPaths.cend() || cardPaths.size() == 1)
                    throw TarvoError::preflight(e.text, PreflightCode::destinationUnreadable);
                leaveOut(cardPaths, at - cardPaths.cbegin(), stoppedRespondingNow());
            }
        }
        // The check's figures stay, full, until the job moves on: what follows the check (the
        // space check, the records of a backup with nothing new) must not read as a check that
        // has not begun.
        const bool finishing = append.resuming;
        updateStatus([finishing](JobStatus& s) { s.finishesInterrupted = finishing; });
    } catch (const CancelledError&) {
        setPhase(JobStatus::Phase::cancelled);
        releaseLocks();
        return false;
    } catch (const std::exception& e) {
        fail(e);
        releaseLocks();
        return false;
    }
    const std::optional<QString> folder = historyFolder();
    const std::optional<CardVolume> volume = folder ? CardVolume::of(append.source) : std::nullopt;
    if (append.newFiles.isEmpty()) {
        nothingNew(append, folder, volume, entry ? std::optional<HistoryEntry>(entry->first) : std::nullopt);
        releaseLocks();
        return false;
    }

    // A card folder that is not proven to be the one the backup recorded (a copy of it, another
    // folder in its place, a backup recorded before runs recorded their folder) has its copies
    // read back before anything is added to it: the copies it holds must be the backup's before
    // the card is called safe to format on their word. One that fails is refused in those words.
    if (!append.resuming) {
        std::vector<bool> unproven(size_t(cardPaths.size()), false);
        bool any = false;
        {
            std::lock_guard guard(lock_);
            for (size_t d = 0; d < unproven.size(); ++d) {
                const bool refused = d < folderRefusals_.size() && folderRefusals_[d];
                unproven[d] = !refused && !(d < folderProven_.size() && folderProven_[d]);
                any = any || unproven[d];
            }
        }
        if (any) {
            systemLog(QStringLiteral("append: the copies of ") + append.cardName +
                      QStringLiteral(" in a card folder not proven to be the backup's are read back first"));
            const std::optional<QList<DiskResult>> read = readCopiesBack(append, unproven);
            if (!read) {
                setPhase(JobStatus::Phase::cancelled);
                releaseLocks();
                return false;
            }
            std::vector<std::optional<QString>> refused;
            {
                std::lock_guard guard(lock_);
                for (size_t d = 0; d < unproven.size() && d < size_t(read->size()); ++d) {
                    if (d >= folderRefusals_.size())
                        folderRefusals_.resize(d + 1);
                    if (unproven[d] && (*read)[qsizetype(d)].failure)
                        folderRefusals_[d] = (*read)[qsizetype(d)].failure;
                }
                refused = folderRefusals_;
            }
            engine_->refuseBeforeRun(refused);
            if (std::all_of(refused.cbegin(), refused.cend(), [](const auto& r) { return r.has_value(); })) {
                failText(*refused.front(), PreflightCode::appendUnavailable);
                releaseLocks();
                return false;
            }
            setPhase(JobStatus::Phase::checking);
        }
    }

    // Not a warning: a file changed on the card is copied again and proven like any other, and
    // the earlier files are the backup's own; the card says what was done with them.
    QStringList said;
    for (const QString& text : {AppendPlanner::changedSinceText(append.changedOnCard),
                                AppendPlanner::earlierComparedText(append.earlierSampled, append.earlierUnsampled)})
        if (!text.isEmpty())
            said.append(text);
    if (!said.isEmpty())
        updateStatus([&](JobStatus& s) { s.note = said.join(QLatin1Char(' ')); });

    TarvoPlan plan = append.copyPlan();
    if (!plan.project && config_.project)
        plan.project = config_.project;
    plan.leftOut = leftOutDisks();
    {
        // The run writes into the card folders as they were checked, never by their paths.
        std::lock_guard guard(lock_);
        plan.cardFolders = folderValues_;
        plan_ = plan;
    }
    try {
        // Each destination is asked for room only for what it still lacks: a finish with most of
        // the card already on a disk must not be refused for the card's whole size.
        const auto blockSizeOf = [this](const QString& path) { return engine_->blockSize(path); };
        engine_->checkSpace(plan.cardPaths(), append.cardBytesPerDestination(blockSizeOf), spaceExtra(plan.scan));
    } catch (const std::exception& e) {
        fail(e);
        releaseLocks();
        return false;
    }
    {
        // A disk that did not answer the question for its space is refused in those words, before
        // anything of the append is asked of it; the others take the new files.
        std::vector<std::optional<QString>> refused;
        bool silent = false;
        {
            std::lock_guard guard(lock_);
            const QStringList paths = plan.cardPaths();
            if (folderRefusals_.size() < size_t(paths.size()))
                folderRefusals_.resize(size_t(paths.size()));
            for (qsizetype d = 0; d < paths.size(); ++d)
                if (!folderRefusals_[size_t(d)] && engine_->isSilent(paths[d])) {
                    folderRefusals_[size_t(d)] = TarvoEngine::silentText(paths[d]);
                    silent = true;
                }
            refused = folderRefusals_;
        }
        if (silent)
            engine_->refuseBeforeRun(refused);
    }
    for (const QString& line : engine_->spaceWarnings())
        warn(line);
    if (plan.unverifiedEarlier > 0)
        warn(Msg::unverifiedEarlier(plan.unverifiedEarlier));
    if (plan.notInBackup > 0)
        warn(leftOutText(plan.notInBackup));
    setPhase(JobStatus::Phase::copying);
    const bool deferred = verifiesInProxy(plan);
    engine_->options.deferVerify = deferred;
    updateStatus([deferred](JobStatus& s) { s.verifyInProxy = deferred; });
    // The run's last look at the card compares with the whole card's listing: the plan lists
    // only the files this append copies.
    engine_->setWholeCardListing(append.fullScan.files);

    TarvoReport report;
    try {
        report = engine_->run(plan);
    } catch (const std::exception& e) {
        // A disk that took no report (held, read-only, full, gone) fails that disk, not the new
        // copies the others hold, as in a first backup.
        const std::optional<TarvoReport> kept = reportOfOtherDisks(e);
        if (!kept) {
            fail(e);
            releaseLocks();
            return false;
        }
        report = *kept;
    }
    // The card folders as the run holds them: one whose path leads elsewhere later fails its disk.
    if (const std::optional<TarvoPlan> used = engine_->plan()) {
        plan.cardFolders = used->cardFolders;
        std::lock_guard guard(lock_);
        plan_ = plan;
    }
    pausedAtCopyEnd_ = engine_->pauses()->pausedTotal();
    if (report.verifyNotes && !report.verifyNotes->isEmpty())
        warn(report.verifyNotes->constFirst());
    const bool pending = report.verifyPending.value_or(false);
    if (pending && !isCancelled()) {
        std::lock_guard guard(lock_);
        verifyLock_ = locks;
        handedOn = true;
    }
    syncLocalReports(plan);
    {
        std::lock_guard guard(lock_);
        report_ = report;
    }
    const BackupState whole = backupState(cardPathsInReach(plan));
    const bool noFailures = report.failedFiles().isEmpty();
    // Disk by disk, as a first backup names them: a copy the read-back failed is tied to its disk.
    const std::optional<QStringList> diskFailures = DiskVerdict::failures(disksOf(report));
    const ProgressSnapshot snap = engine_->snapshot();
    // The run looked at the card once more before it wrote its reports (the whole card's
    // listing); its report already says what changed.
    const std::optional<QString> changed = engine_->cardChangedText();
    updateStatus([&](JobStatus& s) {
        s.safeToEject = noFailures && whole.failed == 0 && !diskFailures;
        s.safeToFormat = whole.failed == 0 && report.safeToFormat() && whole.unverified == 0 &&
                         plan.unverifiedEarlier == 0 && plan.notInBackup == 0 && !changed && !diskFailures &&
                         !leftOutDisk();
        s.copySucceeded = noFailures && !diskFailures;
        s.diskFailures = diskFailuresShown(diskFailures);
        s.copy = snap;
        if (changed)
            s.warning = *changed;
    });
    if (isCancelled()) {
        if (pending && folder)
            recordFinished(plan, report, volume, append.fullScan, *folder);
        // A cancel that came after the hand-over must not leave the folders locked: the next
        // "Finish interrupted backup" would be refused as busy.
        releaseVerifyLock();
        locks->release();
        setPhase(JobStatus::Phase::cancelled);
        return false;
    }
    if (folder)
        recordFinished(plan, report, volume, append.fullScan, *folder);
    if (engine_->cardChanged()) {
        if (pending) {
            startVerification(plan, report);
            const TarvoReport verified = finishVerification(report, plan);
            std::lock_guard guard(lock_);
            report_ = verified;
        }
        const bool result = endCardChanged(this->report().value_or(report), plan);
        releaseLocks();
        return result;
    }
    if (pending || config_.analyzeClips || config_.proxy.enabled) {
        setPhase(JobStatus::Phase::analyzing);
        releaseLocks();
        return true;
    }
    endRun(report, plan);
    releaseLocks();
    return false;
} catch (const CancelledError&) {
    setPhase(JobStatus::Phase::cancelled);
    return false;
} catch (const DiskUnanswered& e) {
    systemLog(QStringLiteral("append: ") + e.text);
    failText(e.text, std::nullopt);
    return false;
} catch (const std::exception& e) {
    systemLog(QStringLiteral("append: ") + QString::fromUtf8(e.what()));
    fail(e);
    return false;
}

void TarvoJob::nothingNew(const AppendPlan& append, const std::optional<QString>& folder,
                          const std::optional<CardVolume>& volume, const std::optional<HistoryEntry>& entry)
{
    const bool complete = append.later == 0;
    // What the records say is not always what holds on the disks. Complete and committed records
    // stand for the copies: each was read back and proven when its generation was committed, and
    // a later look at them is what Verify backup is for. Records that are behind do not: a run
    // stopped between the commit and its history record left the card offered as unfinished, one
    // stopped inside the commit left a destination's reports "pending", and a copy may have
    // changed, or been replaced by another disk's file, since. A finish that then ends "safe to
    // format" has read every copy back itself, all disks at once.
    // Every record read on its disk through its door, within the copy's stall time: a disk that
    // does not answer is left out of the finish in those words (its door holds it), and the
    // others are read and end the run.
    const auto answering = [&] {
        QStringList paths;
        std::lock_guard guard(lock_);
        for (qsizetype d = 0; d < append.cardPaths.size(); ++d)
            if (!(size_t(d) < folderRefusals_.size() && folderRefusals_[size_t(d)]))
                paths.append(append.cardPaths[d]);
        return paths;
    };
    // Refuses the disk of the folder a read was asked on; false when no folder of the backup is it.
    const auto leaveSilentOut = [&](const DiskUnanswered& e) {
        const QString silent = AppendPlanner::standardized(e.path);
        const QString words = stoppedRespondingNow();
        std::lock_guard guard(lock_);
        for (qsizetype d = 0; d < append.cardPaths.size(); ++d) {
            if (AppendPlanner::standardized(append.cardPaths[d]) != silent)
                continue;
            if (folderRefusals_.size() <= size_t(d))
                folderRefusals_.resize(size_t(d) + 1);
            if (!folderRefusals_[size_t(d)])
                folderRefusals_[size_t(d)] = words;
            return true;
        }
        return false;
    };
    std::optional<QString> behind;
    while (complete) {
        AppendPlan asked = append;
        asked.cardPaths = answering();
        if (asked.cardPaths.isEmpty())
            break;
        try {
            behind = CommittedRecords::notCommitted(asked, entry, disksAt(asked.cardPaths));
            break;
        } catch (const DiskUnanswered& e) {
            if (!leaveSilentOut(e)) {
                behind = e.text;
                break;
            }
        }
    }
    // The card folders that are still the ones the backup's run recorded; one that is not (a copy
    // of it, another folder, a backup recorded before runs recorded their folder) has its copies
    // read back before its records stand for them. A refused one is neither read nor written.
    QStringList ours;
    QList<CardFolder> ourFolders;
    std::vector<std::optional<QString>> refused;
    bool unproven = false;
    {
        std::lock_guard guard(lock_);
        for (qsizetype d = 0; d < append.cardPaths.size(); ++d) {
            const std::optional<QString> why = size_t(d) < folderRefusals_.size() ? folderRefusals_[size_t(d)] : std::nullopt;
            refused.push_back(why);
            if (why)
                continue;
            ours.append(append.cardPaths[d]);
            if (const std::optional<CardFolder> held = folderValues_.value(d))
                ourFolders.append(*held);
            if (size_t(d) >= folderProven_.size() || !folderProven_[size_t(d)])
                unproven = true;
        }
    }
    if (complete && !behind && unproven)
        behind = QStringLiteral("a card folder is not proven to be the one the backup was written into");
    for (const CardFolder& held : ourFolders) {
        try {
            diskAt(held.path()).ask([held, cardName = append.cardName] { TarvoReport::healHashList(held, cardName); });
        } catch (const DiskUnanswered& e) {
            leaveSilentOut(e);
        } catch (const std::exception& e) {
            warn(Msg::hashListNotHealed(held.path(), QString::fromUtf8(e.what())));
        }
    }
    const BackupState whole = backupState(append.cardPaths);
    // A disk that holds the card is named as such: the card is safe there, whatever another disk
    // of the backup lacks.
    if (whole.failed > 0)
        warn(earlierDisksVerdict(entry, whole.unverified == 0).value_or(Msg::backupStillFailed(whole.failed)));
    if (whole.unverified > 0)
        warn(Msg::unverifiedEarlier(whole.unverified));
    // Card files left out of the interrupted generation were never copied: the backup is not
    // complete while they are on the card only.
    if (append.later > 0)
        warn(leftOutText(append.later));
    std::optional<QStringList> diskFailures;
    QList<DiskResult> disks;
    QList<QList<std::pair<QString, QString>>> found;
    // One decision for what the card says and what it does: the header reads the read-back's
    // figures, which readCopiesBack then counts, or that nothing is read.
    const bool readsCopies = behind && whole.failed == 0 && whole.unverified == 0;
    if (!readsCopies)
        updateStatus([](JobStatus& s) { s.readBackPlan = JobStatus::ReadBackPlan{}; });
    if (readsCopies) {
        systemLog(QStringLiteral("finish: every copy of ") + append.cardName + QStringLiteral(" is read back (") +
                  *behind + QLatin1Char(')'));
        const std::optional<QList<DiskResult>> read = readCopiesBack(append, {}, &found);
        if (!read) {
            setPhase(JobStatus::Phase::cancelled);
            return;
        }
        disks = *read;
        diskFailures = DiskVerdict::failures(disks);
    }
    // What the read-back found, apart from the disks refused before it: the run ends on the
    // others all the same.
    bool readFailed = false;
    for (qsizetype d = 0; d < disks.size(); ++d)
        readFailed = readFailed || (disks[d].failure && !(size_t(d) < refused.size() && refused[size_t(d)]));
    {
        // A disk that stopped answering since is refused as well.
        std::lock_guard guard(lock_);
        for (size_t d = 0; d < refused.size() && d < folderRefusals_.size(); ++d)
            if (!refused[d])
                refused[d] = folderRefusals_[d];
    }
    const bool anyRefused = std::any_of(refused.cbegin(), refused.cend(), [](const auto& r) { return r.has_value(); });
    if (anyRefused) {
        // A refused disk holds no copy this job stands for: it is named by why.
        if (disks.isEmpty()) {
            for (qsizetype d = 0; d < append.cardPaths.size(); ++d) {
                DiskResult result;
                result.disk = engine_->diskName(append.destRoots.value(d));
                result.holdsCopy = true;
                disks.append(result);
            }
        }
        for (qsizetype d = 0; d < disks.size() && size_t(d) < refused.size(); ++d) {
            if (!refused[size_t(d)])
                continue;
            disks[d].failure = refused[size_t(d)];
            disks[d].holdsCopy = false;
        }
        diskFailures = DiskVerdict::failures(disks);
    }
    // A run stopped inside the commit, or between the commit and its history record, leaves a
    // backup that is whole on the disks while some of its records still say otherwise: one
    // destination's text and HTML reports "pending", the card history "unfinished". Every
    // destination gets the records of the one committed state again (the commit is safe to
    // repeat), and the history records the backup as verified.
    // The records are read again of the folders whose disks still answer, each through its door.
    const auto committedNow = [&]() -> std::optional<TarvoReport> {
        try {
            return CommittedRecords::committedState(disksAt(answering()));
        } catch (const DiskUnanswered& e) {
            leaveSilentOut(e);
            return std::nullopt;
        }
    };
    if (behind && whole.failed == 0 && whole.unverified == 0 && !readFailed) {
        if (const std::optional<TarvoReport> committed = committedNow()) {
            // One destination behind: all of them get the committed state again, so that every
            // destination's reports read alike. A disk that does not answer stands for records
            // behind: it takes none, and the others are written.
            const bool stale = std::any_of(ours.cbegin(), ours.cend(), [&](const QString& path) {
                try {
                    return CommittedRecords::recordsBehind(*committed, diskAt(path));
                } catch (const DiskUnanswered& e) {
                    leaveSilentOut(e);
                    return true;
                }
            });
            // Written again with the clip pictures the run's HTML reports hold: the JSON keeps none.
            const TarvoReport pictured = stale ? withThumbnails(*committed, ourFolders, false) : *committed;
            const auto shared = std::make_shared<const TarvoReport>(pictured);
            for (const CardFolder& held : stale ? ourFolders : QList<CardFolder>()) {
                try {
                    diskAt(held.path()).ask([held, shared] { shared->commit(held); });
                } catch (const DiskUnanswered& e) {
                    leaveSilentOut(e);
                } catch (const std::exception& e) {
                    warn(QStringLiteral("Could not bring the reports in ") + held.path() + QStringLiteral(" up to date (") +
                         QString::fromUtf8(e.what()) +
                         QStringLiteral(") \u2014 the copies there are verified, but its reports may still say "
                                        "otherwise."));
                }
            }
        }
    }
    // The PDF reports are written last, by the post step: a run stopped before them left none.
    // Records that stand for the copies (as they were, or once every copy was read back) end the
    // run as a run ends: the missing PDF reports, the end records of its card folders (the next
    // look at them, on any computer, answers at once), and the day reports after the job. So do
    // records that tell failures (a disk refused, files that failed): the run they tell would have
    // ended with them, its reports say them, and the card stays unsafe to format by them; left
    // unended, the card would be offered Finish again and again with nothing left to finish. An
    // end record vouches for nothing by itself: what decides whether records stand for the copies
    // (notCommitted) asks the records and the history for every file as well.
    std::optional<std::pair<TarvoReport, bool>> ending;
    if (complete && !readFailed && !ours.isEmpty()) {
        if (const std::optional<TarvoReport> committed = committedNow()) {
            // Looked at through each answering disk's card folder held; one not held has no PDF
            // known to stand.
            const QStringList asked = answering();
            QList<CardFolder> held;
            {
                std::lock_guard guard(lock_);
                for (qsizetype d = 0; d < append.cardPaths.size(); ++d)
                    if (asked.contains(append.cardPaths[d]))
                        if (const std::optional<CardFolder> folder = folderValues_.value(d))
                            held.append(*folder);
            }
            const std::vector<std::optional<bool>> stand = pdfReportsStand(held, *committed);
            const bool pdfMissing = held.size() < asked.size() ||
                std::any_of(stand.cbegin(), stand.cend(), [](const std::optional<bool>& s) { return s != true; });
            ending = std::make_pair(*committed, pdfMissing);
        }
    }
    if (folder)
        recordRefresh(append, whole, volume, *folder, diskFailures);
    // A disk refused for letter case at the backup holds none of it: the backup is not complete.
    const bool refusedDisk = std::any_of(leftOut_.cbegin(), leftOut_.cend(),
                                         [](const auto& r) { return bool(r); });
    updateStatus([&](JobStatus& s) {
        s.safeToEject = whole.failed == 0 && !diskFailures;
        s.safeToFormat = whole.failed == 0 && whole.unverified == 0 && complete && !diskFailures && !refusedDisk;
        // "Complete" only of a backup the card may be formatted on: a card that is not says why in
        // its warnings instead.
        if (s.safeToFormat)
            s.note = nothingNewNote;
        s.copySucceeded = !diskFailures;
        s.diskFailures = diskFailuresShown(diskFailures);
        if (diskFailures)
            s.warning = DiskVerdict::text(disks, true);
        if (!ending && !readFailed)
            s.phase = JobStatus::Phase::done;
    });
    // What the read-back found is known now: every record of the backup written from here on
    // tells it, and those written before it are written again.
    if (readFailed) {
        recordFinding(append, disks, found);
        setPhase(JobStatus::Phase::done);
    }
    if (ending) {
        TarvoPlan plan = append.copyPlan();
        // The card folders as they were checked, held open while the run ends: the PDF reports
        // and end records go through them, and a folder that something else stands in place of
        // by then fails its disk.
        {
            std::lock_guard guard(lock_);
            plan.cardFolders = folderValues_;
            plan_ = plan;
        }
        // A PDF written now carries the clip pictures the run made, as the run's own did.
        if (ending->second)
            ending->first = withThumbnails(ending->first, cardFoldersInReach(plan), true);
        {
            std::lock_guard guard(lock_);
            endedReport_ = ending->first;
        }
        endRun(ending->first, plan, ending->second);
    }
}

void TarvoJob::recordFinding(const AppendPlan& append, const QList<DiskResult>& disks,
                             const QList<QList<std::pair<QString, QString>>>& found)
{
    // The committed state as the disks that still answer hold it: a disk given up meanwhile (its
    // reader stood still, or a look of this finish was not answered) is asked nothing more, and
    // one that does not answer now is refused in those words while the others are read.
    std::optional<TarvoReport> committed;
    for (;;) {
        QStringList answering;
        for (qsizetype d = 0; d < append.cardPaths.size(); ++d)
            if (!folderRefusal(d))
                answering.append(append.cardPaths[d]);
        if (answering.isEmpty())
            return;
        try {
            committed = CommittedRecords::committedState(disksAt(answering));
            break;
        } catch (const DiskUnanswered& e) {
            const QString silent = AppendPlanner::standardized(e.path);
            const QString words = stoppedRespondingNow();
            std::lock_guard guard(lock_);
            const auto at = std::find_if(append.cardPaths.cbegin(), append.cardPaths.cend(), [&](const QString& p) {
                return AppendPlanner::standardized(p) == silent;
            });
            const size_t d = size_t(at - append.cardPaths.cbegin());
            if (at == append.cardPaths.cend())
                return;
            if (folderRefusals_.size() <= d)
                folderRefusals_.resize(d + 1);
            if (folderRefusals_[d])
                return;
            folderRefusals_[d] = words;
        }
    }
    if (!committed)
        return;
    // The verdict is this finding: a record the run wrote before its end, saying it was not
    // finished, is written again with it.
    TarvoReport judged = *committed;
    judged.unfinished.reset();
    for (qsizetype d = 0; d < disks.size() && d < append.cardPaths.size(); ++d)
        if (disks[d].failure && !folderRefusal(d))
            judged = judged.withFinding(append.cardPaths[d], *disks[d].failure, found.value(d));
    TarvoPlan plan = append.copyPlan();
    QList<std::optional<CardFolder>> folders;
    std::vector<bool> proven;
    {
        std::lock_guard guard(lock_);
        folders = folderValues_;
        proven = folderProven_;
    }
    // Written through the card folders as they were checked, never by their paths. A folder whose
    // copies did not read back right and that is not proven the one the backup was written into
    // may be another folder in its place: it takes the finding only where its identity cannot
    // tell (the backup recorded no folder, or the disk's identities tell no folder apart, as on a
    // FUSE disk) and its own records prove it this backup's, the report of the same generation
    // and the same start, read through the folder. The disk holding the bad copy then says so at
    // once, instead of keeping the verdict its run wrote before the finding.
    const auto sameRun = std::make_shared<const TarvoReport>(*committed);
    for (qsizetype d = 0; d < folders.size() && d < disks.size(); ++d) {
        if (!folders[d] || !disks[d].failure || (size_t(d) < proven.size() && proven[size_t(d)]))
            continue;
        bool ours = false;
        try {
            ours = diskAt(folders[d]->path()).read<bool>([folder = *folders[d], sameRun] {
                // A folder recorded on a disk that tells folders apart, and not proven the one
                // (another folder, or a copy put in its place), takes nothing: a copy holds the
                // same report, and only the identity could tell it from the folder.
                const std::optional<QString> recorded = ManifestFile::recordedFolder(ManifestFile::read(folder));
                const std::optional<FolderIdentity> was = recorded ? FolderIdentity::fromText(*recorded) : std::nullopt;
                const bool identityCannotTell =
                    !recorded || (was && !was->tellsFoldersApart() && !folder.identity().tellsFoldersApart());
                return identityCannotTell && sameRun->sameRunIn(folder);
            });
        } catch (const std::exception&) {
            // A disk that does not answer is given up for the job; it takes nothing.
        }
        if (!ours)
            folders[d].reset();
    }
    {
        std::lock_guard guard(lock_);
        plan.cardFolders = folders;
        plan_ = plan;
    }
    // The disks the job holds as failed (the status: refused ones too) and those out of reach.
    judged = withDiskFailures(judged, plan);
    recordVerdict(judged, plan);
    noteRecordsOwed(judged, plan);
    // The PDF a run stopped in its reports left, or had not written yet, told what was known
    // then: every disk in reach takes the one that tells the finding.
    writePDFReports(withThumbnails(judged, cardFoldersInReach(plan), true), plan, true);
    // The backup has ended with what it found: nothing is left for another finish to do, and the
    // card history must not offer one (it would read the same copies back to the same finding).
    recordEnded(plan);
}

std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>
TarvoJob::historyEntryOf(const QStringList& cardPaths) const
{
    const std::optional<QString> folder = historyFolder();
    if (!folder)
        return std::nullopt;
    try {
        // A history held by another job for longer is read without its lock: only read here.
        const HistoryStore store(*folder, 2.0, 5000);
        const std::optional<HistoryEntry> entry = HistoryRecorder::entryOf(store.load(), cardPaths);
        if (!entry)
            return std::nullopt;
        return std::make_pair(*entry, store.readFileList(*entry));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool TarvoJob::readsBack(qsizetype d, const std::vector<bool>& which) const
{
    if (folderRefusal(d))
        return false;
    return which.empty() || (size_t(d) < which.size() && which[size_t(d)]);
}

void TarvoJob::startReadBack(const AppendPlan& append, const std::vector<bool>& which)
{
    const qsizetype n = append.cardPaths.size();
    const int64_t perDisk = append.fullScan.totalBytes();
    const int64_t files = int64_t(append.fullScan.files.size());
    // Only the disks it reads count: a refused folder or a disk left out holds nothing this
    // read-back reads, and a total that counted it would never be reached.
    QList<int64_t> totals(n, 0);
    int64_t disks = 0;
    for (qsizetype d = 0; d < n; ++d)
        if (readsBack(d, which)) {
            totals[d] = perDisk;
            ++disks;
        }
    updateStatus([&](JobStatus& s) {
        s.phase = JobStatus::Phase::finishingVerification;
        s.verifyDoneByDest = QList<int64_t>(n, 0);
        s.verifyTotalByDest = totals;
        s.verifyDone = 0;
        s.verifyTotal = perDisk * disks;
        s.verifyFilesDone = 0;
        s.verifyFiles = files * disks;
        s.readBackPlan = JobStatus::ReadBackPlan{files * disks, perDisk * disks};
    });
}

double TarvoJob::readStall() const
{
    return std::max(engine_->options.stallTimeout, VerifySession::readStallDefault);
}

std::optional<QList<DiskResult>> TarvoJob::readCopiesBack(const AppendPlan& append, const std::vector<bool>& which,
                                                          QList<QList<std::pair<QString, QString>>>* found)
{
    const qsizetype n = append.cardPaths.size();
    startReadBack(append, which);
    QStringList relatives;
    for (const SourceFile& f : append.fullScan.files)
        relatives.append(f.relPath);
    // Each disk's copy of a file must be a file of its own before its bytes can prove that disk.
    // Through the card folders as they were checked, never by their paths.
    QList<std::optional<CardFolder>> folders;
    {
        std::lock_guard guard(lock_);
        folders = folderValues_;
    }
    while (folders.size() < n)
        folders.append(std::nullopt);
    const QStringList shared = OwnCopies::sharedFiles(folders.mid(0, n), disksAt(append.cardPaths.mid(0, n)), relatives);
    const auto reader = readBack ? readBack : [](const QString& path, int64_t chunkSize,
                                                 const std::function<void(const VerifyProgress&)>& progress,
                                                 const std::function<bool()>& isCancelled) {
        return BackupVerifier::verify(path, chunkSize, progress, isCancelled);
    };
    const int64_t chunkSize = engine_->options.chunkSize;
    // Every disk is read at once, as the read-back of a backup reads them: the finish takes as
    // long as its slowest disk, not the sum of them all. A disk whose reader does not move within
    // a reader's stall time (the backup's read-back's) is given up as one that does not answer
    // (StallWatch), and the others go on. What the readers share is theirs, for one may come back
    // long after this call.
    struct ReadBacks {
        std::mutex lock;
        std::vector<VerifyResult> results;
        // Per disk, the files it has checked and the files its records hold; the card counts the
        // copies read on every disk, as its bytes count them: a disk that has read every file is
        // not held at the count of the slowest. Changed only under the job's lock (in updateStatus).
        QList<int64_t> filesChecked, filesHeld;
    };
    auto state = std::make_shared<ReadBacks>();
    for (const QString& path : append.cardPaths)
        state->results.emplace_back(path);
    state->filesChecked = QList<int64_t>(n, 0);
    state->filesHeld = QList<int64_t>(n, int64_t(append.fullScan.files.size()));
    const auto countFiles = [](ReadBacks& st, JobStatus& s) {
        s.verifyFiles = std::accumulate(st.filesHeld.cbegin(), st.filesHeld.cend(), int64_t(0));
        s.verifyFilesDone = std::accumulate(st.filesChecked.cbegin(), st.filesChecked.cend(), int64_t(0));
    };
    const std::weak_ptr<TarvoJob> weak = weak_from_this();
    std::vector<std::function<void(const StallWatch::Read&)>> reads(static_cast<size_t>(n));
    for (qsizetype d = 0; d < n; ++d) {
        if (!readsBack(d, which)) {
            // A refused card folder is not read: what stands there is not the backup's, and none
            // of its files is counted as left to read.
            updateStatus([&](JobStatus& s) {
                state->filesHeld[d] = 0;
                countFiles(*state, s);
            });
            continue;
        }
        reads[size_t(d)] = [state, weak, reader, chunkSize, countFiles, d,
                            cardPath = append.cardPaths[d]](const StallWatch::Read& watch) {
            const auto job = [&weak] { return weak.lock(); };
            VerifyResult r(cardPath);
            try {
                r = reader(
                    cardPath, chunkSize,
                    [&](const VerifyProgress& p) {
                        watch.moved();
                        const auto j = job();
                        if (!j || watch.givenUp()) return;
                        j->updateStatus([&](JobStatus& s) {
                            if (d >= s.verifyDoneByDest.size())
                                return;
                            // The file in hand is being read: those before it are checked.
                            state->filesHeld[d] = p.fileCount;
                            state->filesChecked[d] = std::max<int64_t>(state->filesChecked[d], p.fileIndex);
                            countFiles(*state, s);
                            s.verifyDoneByDest[d] = p.bytes;
                            s.verifyTotalByDest[d] = std::max(p.totalBytes, p.bytes);
                            s.verifyDone = 0;
                            s.verifyTotal = 0;
                            for (qsizetype k = 0; k < s.verifyDoneByDest.size(); ++k) {
                                s.verifyDone += s.verifyDoneByDest[k];
                                s.verifyTotal += s.verifyTotalByDest[k];
                            }
                        });
                    },
                    [&] {
                        const auto j = job();
                        return !j || j->isCancelled() || watch.givenUp();
                    });
            } catch (...) {
                // What could not be read proves nothing.
                r = VerifyResult(cardPath);
                r.nothingCompared = true;
            }
            {
                std::lock_guard g(state->lock);
                state->results[size_t(d)] = r;
            }
            // This disk is through its files, whatever it found in them.
            if (const auto j = job(); j && !watch.givenUp())
                j->updateStatus([&](JobStatus& s) {
                    state->filesChecked[d] = state->filesHeld[d];
                    countFiles(*state, s);
                });
        };
    }
    const double stallSeconds = readStall();
    const std::vector<StallWatch::Outcome> outcomes =
        StallWatch::run(append.cardPaths, reads, stallSeconds, engine_->ticket());
    // A disk given up before its read began holds nothing this read-back reads.
    for (qsizetype d = 0; d < n; ++d)
        if (outcomes[size_t(d)] == StallWatch::Outcome::notAsked)
            updateStatus([&](JobStatus& s) {
                state->filesHeld[d] = 0;
                countFiles(*state, s);
            });
    std::vector<VerifyResult> results;
    {
        std::lock_guard g(state->lock);
        results = state->results;
    }
    QList<DiskResult> out;
    for (qsizetype d = 0; d < n; ++d) {
        const VerifyResult& r = results[size_t(d)];
        const StallWatch::Outcome o = outcomes[size_t(d)];
        // A reader given up stops as a cancelled one does: that is its disk's failure, not a cancel.
        if ((o == StallWatch::Outcome::read && r.cancelled) || isCancelled())
            return std::nullopt;
        DiskResult result;
        result.disk = engine_->diskName(append.destRoots.value(d));
        const bool read = which.empty() || (size_t(d) < which.size() && which[size_t(d)]);
        // A reader given up at its stall is its disk given up in this step, said as any such disk is.
        result.failure = folderRefusal(d) ? folderRefusal(d)
                         : o == StallWatch::Outcome::stalled
                             ? std::optional(stoppedRespondingNow())
                         : o == StallWatch::Outcome::notAsked
                             ? std::optional(Msg::diskStillWaitedOn(append.destRoots.value(d)))
                         : read ? readBackProblem(r, shared.value(d))
                                : std::nullopt;
        result.holdsCopy = !result.failure;
        out.append(result);
        if (found) {
            // Each copy the read found bad, by its path in the card folder, with why.
            const bool readHere = read && o == StallWatch::Outcome::read && !folderRefusal(d);
            found->append(readHere ? badCopies(r) : QList<std::pair<QString, QString>>());
        }
    }
    return out;
}

} // namespace tarvo
