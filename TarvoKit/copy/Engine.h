#pragma once
// The copy engine of one job. Its run reads every file of the card once, in chunks, on the
// caller's thread; hands each chunk to the source hasher and to the writer of every destination
// at the same time; holds between files while the job is paused; flushes every destination after
// the last file; reads every destination back; builds the card report and has it written into
// every card folder. A failure of one file on the source side fails that file everywhere; a
// failure on one destination fails it there only; neither stops the run. A destination that
// stops answering is given up after the stall time, and the others finish.
//
// It also owns the preflight of a new backup and the space check (Preflight.cpp).

#include "copy/CopyFaults.h"
#include "copy/Plan.h"
#include "copy/Space.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/MadeFolders.h"
#include "platform/FileCalls.h"
#include "platform/PauseGate.h"
#include "records/Report.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo {

class BufferPool;
class Counter;
class DestWriter;
class SourceHasher;

class TarvoEngine {
public:
    // The source error of every file not copied because the card changed during a pause.
    static const QString cardChangedWhilePaused; // "card changed while paused"
    // The error of every file of a destination given up because a write did not come back.
    static const QString diskHungDuringCopy; // "the disk stopped responding during the copy"
    // Thrown by run() for a new backup cancelled before its first file: it took back the card
    // folders it claimed (at once on the disks that answer, on the others once they do) and wrote
    // nothing.
    struct CancelledBeforeCopy : std::exception {
        const char* what() const noexcept override { return "cancelled"; }
    };
    // The same when the user cancelled while that destination's write had not come back.
    static const QString diskHungDuringReadBack; // "the disk stopped responding during the read-back"
    static const QString diskHungAtCancel; // "cancelled while the disk was not responding"

    explicit TarvoEngine(const TarvoOptions& options = TarvoOptions());
    ~TarvoEngine();
    TarvoEngine(const TarvoEngine&) = delete;
    TarvoEngine& operator=(const TarvoEngine&) = delete;

    // ---- Preflight and space check (Preflight.cpp) ----

    // Checks a new backup in a fixed order and refuses it with the first check that fails
    // (TarvoError::preflight); scans the card, checks the space and returns the plan. Creates
    // nothing on any disk.
    TarvoPlan prepare(const QString& source, const QStringList& destRoots,
                      const std::optional<QString>& cardName = std::nullopt,
                      const std::optional<QString>& date = std::nullopt,
                      const std::function<std::optional<SpaceExtra>(const SourceScan&)>& extra = {});
    // Refuses (noSpace) a destination volume that cannot take the card and the extras, and (other)
    // one that could not be asked, in words that say so; keeps the warnings and display lines. A
    // destination whose disk does not answer the question is given up (isSilent), and the others
    // are checked without it; only when none answers is the job refused (destinationUnreadable).
    void checkSpace(const QStringList& destRoots, int64_t card, const std::optional<SpaceExtra>& extra);
    // The same with the card bytes of each destination, in the order of destRoots (a finish
    // writes to each destination only what it lacks).
    void checkSpace(const QStringList& destRoots, const QList<int64_t>& cardPerDestination,
                    const std::optional<SpaceExtra>& extra);
    // The bytes free for us on the volume of path (what a staged fault says, else the file
    // system's available space); 0 when it cannot be read. Asked from a child process within the
    // usual bound first: none when its disk does not answer, or when no child could ask it (the
    // reply says which).
    FreeSpace freeBytes(const QString& path) const;
    // The places of a space check: each path named and its volume told through its disk's door,
    // within a look's bound (a disk that does not answer is named and keyed from its path, and is
    // then found silent when its space is asked).
    // The disk's name (its label, asked through its door within a look's bound); from its path
    // alone when the disk does not answer, or this run gave it up.
    QString diskName(const QString& root) const;
    QList<SpacePlace> spacePlaces(const QStringList& paths, const std::optional<SpaceExtra>& extra) const;
    // The block or cluster the file system of path gives files space in (what a staged fault
    // says, else the file system's own); 0 when it cannot be read.
    int64_t blockSize(const QString& path) const;

    // Asks every destination root not yet known to be silent whether its disk answers, from child
    // processes, all at once within the job's bound (the stall time), before a thread of
    // this process touches it. A root that does not answer is given up for the rest of the backup:
    // nothing of this engine or its job asks it again, its writer fails every file with
    // silentText(root) before the first, and the others go on. The preflight looks before it
    // touches a root and again before the space check; the run looks before it makes anything.
    // A root that could not be asked at all (no child process could be started, also when asked
    // once more) is no silent disk: the look throws the TarvoError of Msg::disksNotAsked instead.
    void lookAtDestinations(const QStringList& destRoots);
    // Whether the root did not answer a look of this engine.
    bool isSilent(const QString& root) const;
    // The failure of every file of a destination whose disk did not answer before the copy, within
    // the job's bound (by default a job's own).
    static QString silentText(const QString& root, double bound = TarvoOptions {}.stallTimeout);

    // The most bytes of the card a run holds in memory at once with these options, what the
    // reader may be ahead of the slowest writer: its chunks, and the small buffers of the files
    // it reads ahead.
    static int64_t bytesInFlight(const TarvoOptions& options);
    // The card identity, its file-system serial and capacity, joined by "|"; none without identity.
    static std::optional<QString> cardFingerprint(const QString& path);

    // ---- The run ----

    // Copies, flushes, reads back and reports. Throws the IOError of a card folder that cannot
    // be made, SimulatedCrash, or the TarvoError of a report that could not be written.
    TarvoReport run(const TarvoPlan& plan);
    void cancel();
    bool isCancelled() const;
    ProgressSnapshot snapshot() const;
    std::vector<uint64_t> blocks(int index) const;

    // The faults a test stages (null in production); set before prepare or run.
    void setFaults(std::shared_ptr<CopyFaults> faults) { faults_ = std::move(faults); }

    // ---- Fields ----
    TarvoOptions options;

    // The job's claim on its destination disks, carried by every call it makes on a disk (through
    // the disk's handle): a disk given up (a bound passed, a writer given up) is asked nothing more
    // by this engine or its job.
    const DiskTicket& ticket() const { return ticket_; }
    // The disk of a destination root (or of another folder a step of the job asks, a space check's
    // path) as this engine holds it: reached the first time it is asked for, then kept for the
    // engine's life, so that every later step on that root goes to the same disk without its path
    // being walked again. For the job's ticket, within the job's bound, named by the folder.
    DiskHandle diskOfRoot(const QString& root) const;
    QList<DiskHandle> disksOfRoots(const QStringList& roots) const;
    // Asks each step on its disk (DiskHandle::askEach) with the job's ticket, within the job's
    // bound (the stall time) unless one is given, each step out shown in the snapshot (its disk,
    // by the folder it was reached by, and how long it has waited) until it is back: a step of the
    // job's after the copy (the reports, the day reports) says which disk keeps it waiting, as the
    // copy's own steps do.
    std::vector<DoorOutcome> askShown(const QList<DiskHandle>& disks, const std::vector<std::function<void()>>& steps,
                                      std::optional<double> bound = std::nullopt,
                                      const std::vector<std::function<void()>>& undos = {}) const;

    // ---- Results, safe to read from any thread at any time (copies taken under the lock) ----
    const std::shared_ptr<PauseGate>& pauses() const { return pauses_; }
    std::vector<std::vector<uint64_t>> fileBlocks() const;
    std::vector<double> writeRates() const;
    std::optional<QString> cardAtStart() const;
    bool cardChanged() const;
    QStringList spaceWarnings() const;
    QList<SpaceLine> spaceLines() const;
    int64_t resumedBytes() const;
    // The plan the run used (with the card folder name it claimed); none before the run.
    std::optional<TarvoPlan> plan() const;
    // The report the last run wrote into the card folders, also when that failed in one of them
    // and the run threw: the copies on the other destinations are no less there.
    std::optional<TarvoReport> builtReport() const;
    // The JSON report the last run's end records wrote into the card folders (the bytes of
    // builtReport's JSON file); none when the run wrote none or making it failed.
    std::optional<QByteArray> builtJson() const;
    // Per destination, why the last report writing left its card folder without the reports;
    // empty where they were written (and for a disk given up as hung, which got none).
    QStringList reportFailures() const;
    // Per destination, whether its writer was given up as not answering: nothing of the job may
    // touch that disk again from a thread of this process. Before the run has its writers: per
    // root of the last look, whether it did not answer (lookAtDestinations).
    std::vector<bool> givenUp() const;
    // Per destination, why the last run refused its disk before the first file (a disk that
    // cannot keep the card's names): nothing of the card was written there, nor will be by the
    // job; none for every other disk.
    std::vector<std::optional<QString>> refusals() const;
    // Per destination, per file: the identity of the copy as it was written (FileCalls::lastingId),
    // for a later read-back to make sure it reads that very file; none where it is not known.
    std::vector<std::vector<std::optional<FileCalls::FileId>>> copyIds() const;
    // What a run that read its copies back found changed on the card when it listed the card
    // once more, before it wrote its reports (then the report it returns and every report it
    // wrote say so); none when nothing changed, when the card could no longer be looked at, or
    // when the run did not look (the report was not going to call the card safe to format: a
    // failure, a cancel, a read-back left for later, a card swapped during a pause).
    std::optional<QString> cardChangedText() const;

    // The listing of the whole card as it was when the backup was planned, for a plan that lists
    // only part of it (an append's new files): the run's last look at the card compares with it.
    // Without one, the plan's own listing, counted as the whole card for a new backup only.
    void setWholeCardListing(const QList<SourceFile>& files);

    // Disks the job refuses before the next run, per destination, with why (a card folder that is
    // no longer the one the backup made, a manifest that is a link): each is refused as a disk
    // that cannot keep the card's names is, before anything of the card is made or written there,
    // and named in refusals(). None: every disk as the run finds it.
    void refuseBeforeRun(const std::vector<std::optional<QString>>& reasons);

    // What changed on the card at `source` since `copied` was listed (CardChanges::recheck, with
    // the identity this engine compares and the one recorded at the start of its run); none when
    // nothing changed or the card can no longer be looked at.
    std::optional<QString> changesOnCard(const QString& source, const QList<SourceFile>& copied,
                                         bool wholeCard) const;

    // The report writing of a finished run into every card folder (but those of destinations
    // given up as hung), each on its destination's disk as the run holds it (`disks`, in
    // destination order); throws TarvoError::failed with every card folder's failure when at
    // least one failed. `made`, when given, is report.texts() already under way.
    void writeReports(const TarvoReport& report, const TarvoPlan& plan, const QList<DiskHandle>& disks, bool pending,
                      std::shared_future<TarvoReport::FileTexts> made = {});

private:
    struct Run;

    void checkRunOptions() const;
    // A path whose disk did not answer the question for its free space (checkSpace).
    void noteSpaceSilent(const QString& path) const;
    // Keeps, until the engine goes or its job ends, the disk each destination root was planned
    // on (RootDisks): nothing of the backup is made or written on a root that is no longer it.
    void keepRootDisks(TarvoPlan& plan);
    // Claims a new backup's card folder and makes, on every destination it does not refuse,
    // the card folder and its folders; per destination, why it is refused (a date folder that
    // is no folder, caseRefusals, a folder of the card that disk could not make). A disk that
    // does not answer a step is given up before the copy. Sets plan.cardFolders.
    std::vector<std::optional<QString>> claimCardFolders(TarvoPlan& plan);
    // The claim of the card folder's name on every destination that takes the card (neither
    // silent nor refused); a date folder found to be no folder, or a claim that fails, refuses
    // its disk. Sets plan.cardFolders to the folders claimed; the folders made on each disk are
    // noted in `made` (per destination).
    void claimName(TarvoPlan& plan, std::vector<std::optional<QString>>& refusals,
                   const std::vector<MadeFolders>& made);
    // Runs each destination's step (an empty one: none) on a thread of its own, all at once,
    // within the bound of a disk's answer; per destination, whether it came back. A disk whose
    // step did not is given up (giveUpBeforeCopy). Throws the first step's exception, once every
    // step came back or was given up.
    // The bound is the job's own (the copy's stall time) unless one is given.
    // Each step goes through its disk's handle with the job's ticket; a step not back within the
    // bound leaves its undo (`undos`, per destination) to run when it returns.
    std::vector<bool> onEachDisk(const TarvoPlan& plan, const std::vector<std::function<void()>>& steps,
                                 std::optional<double> bound = std::nullopt,
                                 const std::vector<std::function<void()>>& undos = {});
    // The same, each step on the disk of its root in `roots`. A disk whose door is held (a call of
    // this process still waits on it) is not asked: it is given up at once.
    std::vector<bool> onEachDisk(const QStringList& roots, const std::vector<std::function<void()>>& steps,
                                 std::optional<double> bound = std::nullopt,
                                 const std::vector<std::function<void()>>& undos = {});
    // A root that did not answer a step before the copy: silent from now on, as one that did not
    // answer its look (lookAtDestinations), and held in Unanswering. `stillWaited`: not asked at
    // all, since a call of this process from earlier still waits on its disk.
    void giveUpBeforeCopy(const QString& root, double seconds, bool stillWaited = false);
    // The words of a root given up before the copy: that it did not answer within the bound it
    // was given (silentText for one that did not answer its look).
    QString silentWords(const QString& root) const;
    // The card folders of the run (plan.cardFolders) are let go when its job ends.
    void holdCardFolders(const TarvoPlan& plan);
    void takeBackIfCancelled(const TarvoPlan& plan);
    // Records with the run, in the manifest of the card folder, before its reports, the folder as
    // the run finds it (FolderIdentity): a later Finish or append trusts the folder's records only
    // where it finds that very folder. A folder that takes no record is left as it is: without
    // one, its records are never taken on trust.
    static void recordCardFolder(const CardFolder& folder, int generation);
    // Whether what the run keeps still holds: until its job ends.
    std::function<bool()> keptWhileRunning() const;
    void openWriters(Run& run, const std::vector<std::optional<QString>>& refusals);
    // Per destination, whether its disk is refused before anything of the card is made there: a
    // file system that ignores letter case, for a card holding two names that are one name to
    // it (CaseNames). Asked where the card folder is or is to be made.
    // Disks refused already (`refused`) are not asked.
    // A probe left behind on a disk that stopped answering takes back, when it returns, what the
    // run made there (claimUndos_).
    std::vector<std::optional<QString>> caseRefusals(const TarvoPlan& plan,
                                                     const std::vector<std::optional<QString>>& refused);
    void copyFiles(Run& run);
    bool mayCopy(Run& run, int i);
    bool cardStillThere(Run& run);
    bool adoptCompleted(Run& run, int i);
    void copyFile(Run& run, int i);
    std::optional<QString> readFile(Run& run, int i, const std::vector<DestWriter*>& targets, int64_t& offset);
    void endCopy(Run& run);
    void readBack(Run& run);
    TarvoReport buildReport(Run& run);
    // True when the card changed and the report now says so.
    bool recheckCard(const Run& run, TarvoReport& report);
    void finishRun(Run& run) noexcept;

    bool holdBetweenFiles(Run& run);
    std::optional<int64_t> resumeFromCheckpoint(Run& run, const SourceFile& file, const PartCheckpoint& checkpoint,
                                                const std::vector<DestWriter*>& targets);
    std::optional<QString> identityNow(const QString& source) const;
    // Waits for every writer (or flushes every device) while watching them: a writer that stops
    // answering is given up. stopOnCancel: a cancel ends the wait (the writers go on).
    bool waitForWriters(Run& run, bool stopOnCancel);
    void flushAll(Run& run, bool stopOnCancel);
    // Gives up every writer whose operation has gone on too long; true when one was given up.
    bool superviseWriters(Run& run);
    void setPhase(ProgressSnapshot::Phase phase);

    std::shared_ptr<CopyFaults> faults_;
    DiskTicket ticket_;

    mutable std::mutex lock_;
    ProgressSnapshot::Phase phase_ = ProgressSnapshot::Phase::copy;
    int fileIndex_ = 0;
    QString currentFile_;
    int errorCount_ = 0;
    bool cancelled_ = false;
    std::unique_ptr<Counter> readCounter_;
    std::vector<std::shared_ptr<DestWriter>> writers_;
    std::optional<TarvoPlan> plan_;
    int64_t planBytes_ = 0; // plan_->scan.totalBytes()
    std::vector<std::vector<uint64_t>> fileBlocks_;
    std::vector<double> writeRates_;
    std::optional<QString> cardAtStart_;
    bool cardChanged_ = false;
    std::optional<TarvoReport> builtReport_;
    std::optional<QByteArray> builtJson_;
    QStringList reportFailures_;
    std::optional<QString> cardChangedText_;
    std::optional<QList<SourceFile>> wholeCardListing_;
    std::vector<std::optional<QString>> refusedBeforeRun_;
    // The roots of the last look at the destinations, and those that did not answer a look.
    QStringList lookedRoots_;
    QStringList silentRoots_;
    // Per root given up before the copy, the bound it did not answer within.
    QHash<QString, double> silentAfter_;
    // The roots not asked at all: a call of this process from earlier still waits on their disk.
    QStringList stillWaited_;
    // The disks of the roots (and other folders) this engine asked, by the folder (diskOfRoot).
    mutable std::mutex disksLock_;
    mutable QHash<QString, DiskHandle> rootDisks_;
    // The steps of the run now out on a disk (onEachDisk), for the snapshot: which disk keeps the
    // run waiting, since when, and within which bound.
    struct StepWait {
        QString root;
        std::chrono::steady_clock::time_point since;
        double bound = 0;
        std::shared_ptr<std::atomic<bool>> back;
    };
    mutable std::vector<StepWait> stepWaits_;
    // Per destination, what a step left behind before the first file takes back (the folders the
    // run made there, madeFolders_), when none is given for the step.
    std::vector<std::function<void()>> claimUndos_;
    std::vector<MadeFolders> madeFolders_;
    QStringList spaceWarnings_;
    QList<SpaceLine> spaceLines_;
    mutable QStringList spaceSilent_;
    int64_t resumedBytes_ = 0;
    // The sizes of the files adopted from an interrupted run (see ProgressSnapshot::takenBytes).
    int64_t adoptedBytes_ = 0;

    const std::shared_ptr<PauseGate> pauses_;
    // The run's keeping of its destination roots (RootDisks::expect), let go when the gate ends:
    // a finished job's engine may live on, and the roots' folders it holds open would keep their
    // disks from being unmounted.
    struct RootHolds {
        std::mutex lock;
        std::vector<std::shared_ptr<const void>> holds;
    };
    std::shared_ptr<RootHolds> rootHolds_; // run's thread only
};

} // namespace tarvo
