#pragma once
// One backup job of one camera card: preflight, the copy through the job's own engine, the
// read-back verification (in the engine, or beside the clip pass and committed afterwards), the
// PDF reports, the card history and the status the window polls. The application calls runCopy()
// on its copy queue, runPost() when runCopy() returned true, writeDayReports() once the job has
// ended, and status(), cancel(), pause(), resume() from any thread at any time. A job never
// throws to its caller: every failure ends in its status.
//
// The job lock guards the plan, the report, the status and the small fields beside them; it is
// held only for short reads and writes, never while the engine, the pause gate, the verification
// session, the history or a report service is called.

#include "backups/BackupVerifier.h"
#include "copy/Engine.h"
#include "copy/Plan.h"
#include "copy/Space.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/FileLock.h"
#include "job/JobConfig.h"
#include "media/Luts.h"
#include "media/ProxyPaths.h"
#include "platform/CardVolume.h"
#include "platform/PauseGate.h"
#include "records/CardRecord.h"
#include "records/Report.h"
#include "reports/DayReport.h"
#include "verify/VerifySession.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo {

struct AppendPlan;
struct DiskResult;
struct HistoryEntry;
class ProxyRenderer;
class HistoryStore;
class ReportPrinter;
enum class HistoryWrite;

class TarvoJob : public std::enable_shared_from_this<TarvoJob> {
public:
    using LogFn = std::function<void(const QString&)>;

    // Stands in for analyzeAndRender in tests that hold or script the clip pass.
    using ClipPass = std::function<TarvoReport(TarvoJob&, const TarvoPlan&, const TarvoReport&, const LogFn&)>;

    static const QString cardChangedText;
    static const QString historyBusyText;
    // The warning of card files that an interrupted backup left out and a finish did not copy.
    static QString leftOutText(int64_t count);

    static std::shared_ptr<TarvoJob> make(const JobConfig& config);
    static std::shared_ptr<TarvoJob> make(const JobConfig& config, const TarvoOptions& options);
    // The engine options a configuration asks for.
    static TarvoOptions optionsFor(const JobConfig& config);

    TarvoJob(const JobConfig& config, const TarvoOptions& options);
    ~TarvoJob();
    TarvoJob(const TarvoJob&) = delete;
    TarvoJob& operator=(const TarvoJob&) = delete;

    const JobConfig& config() const { return config_; }
    // The job's copy engine; only until releaseRunState() has dropped it.
    TarvoEngine& engine() { return *engine_; }
    // The plan; after releaseFileLists() without its per-file lists (the card's listing, the
    // per-file choices of a resume or an append): its card name, date, roots and card folders stay.
    std::optional<TarvoPlan> plan() const;
    // The whole report. After releaseFileLists() has dropped file entries it is read back from the
    // card folders, the first whose JSON report of this generation reads: none when no disk still
    // holds one. Blocks on the disks then, so the window reads heldReport() instead.
    std::optional<TarvoReport> report() const;
    // The report as the job holds it, without touching a disk: the whole report until
    // releaseFileLists(), then everything but the entries of the files that are fine.
    std::optional<TarvoReport> heldReport() const;
    // How many files and bytes the plan copies, also after releaseFileLists().
    struct PlanTotals {
        int files = 0;
        int64_t bytes = 0;
    };
    std::optional<PlanTotals> planTotals() const;

    // ---- Steps ----
    TarvoPlan prepare();
    bool runCopy();
    void runPost(const LogFn& log = {});
    QStringList writeDayReports(const LogFn& log = {});
    QStringList writtenDayReports() const;
    // runCopy, runPost when asked, writeDayReports; the report.
    std::optional<TarvoReport> run(const LogFn& log = {});
    // Drops what only the running job needed, once it has ended and runCopy and runPost have
    // returned: the engine with its per-file state (the writers' results, the block hashes, the
    // copy ids). The plan, the report, the status and the day reports stay, and so do cancel,
    // pause and resume, which then have nothing left to act on. Does nothing while the job has
    // not ended, so that a queue holding hundreds of finished jobs keeps only what the window
    // and the reports read of them.
    void releaseRunState();
    // Whether the engine and its per-file state are still held.
    bool holdsRunState() const;
    // Drops the per-file lists of an ended job whose run state has gone, once every reader that
    // needs them (the rates, the history, the reports on the disks) has had them: the plan keeps
    // no listing of the card, the report keeps only the entries of files that are not fine, which
    // is all its card and verdict read. A cancelled job keeps its report whole: the note on the
    // files it finished compares them with the card in the reader. Does nothing before.
    void releaseFileLists();
    // The file entries the plan and the report still hold (the card's listing, the plan's
    // per-file choices, the report's files).
    int64_t heldFileEntries() const;

    // ---- Control, from any thread ----
    JobStatus status() const;
    void cancel();
    bool isCancelled() const;
    void pause();
    void resume();
    bool isPaused() const;

    // ---- The clip pass (JobClips.cpp) ----
    // Analyses the clips among the plan's files from their copies on the destinations (metadata,
    // reel, LUT, thumbnails), then renders, checks and copies their proxies when proxies are on;
    // rewrites the reports after each pass. A failing clip never fails the job: the returned
    // report holds what each clip got.
    TarvoReport analyzeAndRender(const TarvoPlan& plan, const TarvoReport& report, const LogFn& log = {});
    // The text of the first volume that cannot take the proxies, or none.
    std::optional<QString> proxySpaceProblem(const QList<ClipEntry>& entries, const TarvoPlan& plan,
                                             const ExternalTools& tools) const;

    // The tools this job runs: each chosen one whose disk answers, else the one found on this
    // machine (ExternalTools::resolved). Worked out once, on first use, so that a chosen file on
    // a disk that stops answering is asked about once (ExternalTools::answeringChoices) and never
    // stat'ed where it would hold the job for good. `silent` gets the chosen files left out.
    ExternalTools tools(QStringList* silent = nullptr) const;

    // ---- The disks the job still touches ----
    // Per destination, why the job no longer touches its disk, none while it does: a disk given
    // up as not answering (TarvoEngine::diskHungDuringCopy) is never asked again from a thread of
    // this process, which would wait for as long as the disk does; a root that is no longer the
    // disk the backup was planned on (unmounted, another disk mounted there) gets nothing more
    // (RootDisks::moved, asked anew each time); a disk refused before the copy (it cannot keep
    // the card's names) holds nothing of the card and gets nothing of the job, its refusal the why.
    // Asked through each root's disk (rootDisks) within the job's bound; a disk that does not answer
    // then, or whose door is held, is out of reach as one given up during the copy.
    QList<std::optional<QString>> disksOutOfReach(const TarvoPlan& plan) const;
    // Per plan disk: the step a disk out of reach as not answering (TarvoEngine::diskHungDuringCopy
    // in disksOutOfReach) was first found given up in, kept for failureInWords.
    void noteStepsGivenUp(const QList<std::optional<QString>>& out, const std::vector<bool>& givenUp) const;
    // A why of disksOutOfReach for plan disk d as the verdict says it: a disk given up names the
    // step it stopped answering in (the copy, the read-back, the reports, …).
    QString failureInWords(qsizetype d, const QString& why) const;
    // The failure of a disk that stopped answering a step of the job now (its door silent, or
    // still held by a call given up before): the words of the step it stopped answering in, as
    // every disk given up is said. Its name stands beside them wherever they are shown (the
    // verdict, the card history's disk), never the path its door was asked by.
    QString stoppedRespondingNow() const;
    // The job's disks in the order its status names them (JobStatus::diskWaits, diskFailures).
    QStringList destinationRoots() const;
    // Per disk of destinationRoots: the copy's waits (`copy`), or a call of the job's own steps
    // out on that disk's door, whichever has waited longer.
    QList<ProgressSnapshot::DiskWait> diskWaitsNow(const QList<ProgressSnapshot::DiskWait>& copy,
                                                   const std::shared_ptr<TarvoEngine>& engine) const;
    // Whether a why of disksOutOfReach is a disk's failure during the copy, which the copy's
    // report names already (given up as not answering, refused before the first file), rather
    // than a disk that went since.
    bool failedInCopy(const std::optional<QString>& why) const;
    // The card folders of the destinations the job still touches, in destination order; with
    // `keepMoved`, also those of roots that are no longer their disk (a write there is refused
    // and fails visibly, as a commit must).
    QStringList cardPathsInReach(const TarvoPlan& plan, bool keepMoved = false) const;
    // The backup's state read from these card folders, each through its disk's door within the
    // copy's stall time.
    BackupState backupState(const QStringList& cardPaths) const;
    // The local copies of the card's reports, read from the card folders in reach through their
    // disks' doors.
    void syncLocalReports(const TarvoPlan& plan) const;
    // The card folders of cardPathsInReach as the run holds them (TarvoPlan::cardFolders), in
    // destination order: what the job writes below a card folder after the copy goes through these
    // values, never by a path. A destination the run holds no folder of is left out.
    QList<CardFolder> cardFoldersInReach(const TarvoPlan& plan) const;

    // ---- Used by the clip pass ----
    // Pause point between steps and clips: false when the job was cancelled.
    bool waitBetweenSteps();
    // Rewrites the report files in every card folder in reach (errors of one folder dropped),
    // each through its disk's door within the copy's stall time (a disk that holds a write is
    // given up, never waited for), then the local copy of the reports.
    void rewriteReports(const TarvoReport& report, const TarvoPlan& plan);
    // Changes the status under the job lock with the status rule.
    void updateStatus(const std::function<void(JobStatus&)>& change);
    // Keeps the first warning of the job.
    void warn(const QString& text);
    std::shared_ptr<VerifySession> verifySession() const;
    // The verification lease of a clip about to be rendered from the primary destination, with the
    // job's cancel test and pause worker, so that Cancel, Pause and Quit reach a pre-read's wait.
    // None without a session or when the clip is not read through one.
    std::shared_ptr<VerifySession::Lease> leaseFor(const Clip& clip, int dest) const;
    // The text with the access token of every range-server URL replaced, for logs and messages.
    static QString redactRangeURLs(const QString& text);
    std::shared_ptr<PauseGate::Worker> postWorker() const;

    // What a pausing job still finishes before it stops, or none.
    static std::optional<QString> finishing(const JobStatus& status, bool clipDone, const QStringList& verifying);
    // The room the proxies and reports need beside the card data.
    SpaceExtra spaceExtra(const SourceScan& scan) const;

    // ---- Verification steps ----
    bool verifiesInProxy(const TarvoPlan& plan) const;
    void takeVerifyLock(const QStringList& cardPaths);
    void releaseVerifyLock();
    void startVerification(const TarvoPlan& plan, const TarvoReport& report);
    TarvoReport finishVerification(const TarvoReport& report, const TarvoPlan& plan, const LogFn& log = {});

    // ---- Set by whoever makes the job, before it runs; the application sets only the printer,
    // the rest serves tests ----
    std::optional<bool> deferVerifyOverride;
    std::function<void(const QString&)> beforeCommit;
    std::function<std::optional<QString>(const QString&)> cacheCheck;
    std::function<void(const std::shared_ptr<VerifySession>&)> onVerifySession;
    // Reads one card folder's copies back against its ASC MHL history, for a finish that cannot
    // trust the records (BackupVerifier::verify when unset; tests count the bytes it reads). Called
    // for every card folder at once, each on a thread of its own.
    std::function<VerifyResult(const QString& cardPath, int64_t chunkSize,
                               const std::function<void(const VerifyProgress&)>& progress,
                               const std::function<bool()>& isCancelled)>
        readBack;
    // Called at the end of a run once its end records are written, before its records are
    // written again with the verdict.
    std::function<void()> afterEndRecords;
    // Called at the end of a run once its PDF reports are written (after its end records).
    std::function<void()> afterPDFReports;
    // Called once a card folder's PDF report is written, with its path.
    std::function<void(const QString&)> afterPDFReport;
    // Prints the PDF report; none: no PDF.
    const ReportPrinter* printer = nullptr;
    ClipPass clipPass;
    // The LUT catalogue of the clip pass (the shared one unless a test sets its own).
    LutCatalog luts;

private:
    // The report this job's records hold: its run's, else the committed one a Finish ended.
    std::optional<TarvoReport> recordsReport() const;
    // Throws the preflight refusal of a chunk size or buffer count the copy cannot take.
    void checkSizes() const;
    class CopyChoice;
    void startClip(int index, const QString& name);
    QList<Thumbnail> tryThumbnails(ProxyRenderer& renderer, const Clip& clip, const QString& cardPath,
                                   const ClipInfo& info, const std::optional<LutUse>& lut, const LogFn& log);
    void analyzeClip(ClipEntry& entry, ProxyRenderer& renderer, const CopyChoice& choice, const QStringList& folders,
                     const TarvoPlan& plan, const LogFn& log);
    void proxyClip(ClipEntry& entry, ProxyRenderer& renderer, const CopyChoice& choice, const QStringList& folders,
                   const TarvoPlan& plan, ProxyTree tree, ProxyNames& used, const QSet<QString>& leftovers,
                   const std::shared_ptr<VerifySession>& session, const LogFn& log);
    bool takeKeptProxy(ClipEntry& entry, const QStringList& folders, const TarvoPlan& plan);
    // Takes the proxy at this relative path in a card folder as the clip's, copied to the other
    // folders when asked; false when no folder holds it.
    bool takeProxyAt(ClipEntry& entry, const QStringList& folders, const QString& path, const TarvoPlan& plan);
    void copyProxy(ClipEntry& entry, const QStringList& folders, int from, const TarvoPlan& plan, const LogFn& log);
    // A proxy call on the disk of this card folder went past the job's bound: its proxies failed,
    // said once per disk (the job's warning and the log).
    void proxiesFailedOn(const QString& cardPath, const DiskUnanswered& e, const LogFn& log);

    // The steps of runCopy and runPost; endsInWords turns whatever leaves them into the job's end.
    bool copySteps();
    void postSteps(const LogFn& log);
    bool endsInWords(const std::function<bool()>& steps);
    bool runAppend(const QStringList& appendInto);
    // The card folders an append goes to: those given, less the disks the card history records
    // as refused for letter case (at the backup or at an earlier append), which hold no card
    // folder of it or the backup as it was before (kept in leftOut_). `finishing`: whether the
    // card history holds the backup as one with something left to finish (a Finish, not an append).
    QStringList withoutRefusedDisks(const QStringList& appendInto, bool& finishing);
    // Leaves the card folder at `d` of `cardPaths` out of this append, for `why` (its disk does not
    // answer): it takes nothing, and the job says why at its place among the folders it was given.
    void leaveOut(QStringList& cardPaths, qsizetype d, const QString& why);
    // The per-disk failures of the append's disks, with the refused ones at their places among
    // the folders the append was given.
    QStringList diskFailuresShown(const std::optional<QStringList>& failures) const;
    // The other way: the failures as the status shows them, by the disks the append writes to
    // (the plan's and its report's order), without the refused ones.
    QStringList planDiskFailures(const QStringList& shown) const;
    // The card folders of this run's disks refused for letter case (by the run, or left out of
    // the append for it) whose day folder answers and is a folder, each with its refusal as the
    // day report keeps it (DayRefusal: card name, why, when, whether an append was refused) and
    // the disk of its destination, held at the day folder.
    struct RefusedDay {
        QString day;
        DayRefusal refusal;
        DiskHandle disk;
    };
    QList<RefusedDay> caseRefusedDays(const TarvoPlan& plan) const;
    // Opens the card folders of a Finish or an append again (CardFolder) before anything of them
    // is trusted or written, and keeps per folder why its disk is refused (a link, another mount
    // or another disk in its place, a manifest that is a link or no plain file) and whether it is
    // the folder recorded with the backup's run (folderRefusals_, folderProven_).
    void checkCardFolders(const QStringList& cardPaths);
    // Per card folder, why it is refused; none where it is not (checkCardFolders).
    std::optional<QString> folderRefusal(qsizetype d) const;
    void nothingNew(const AppendPlan& append, const std::optional<QString>& folder,
                    const std::optional<CardVolume>& volume, const std::optional<HistoryEntry>& entry);
    // The card history's entry that names these card folders, with its stored list of the card's
    // files; none without a history or an entry.
    std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>
    historyEntryOf(const QStringList& cardPaths) const;
    void fail(const std::exception& error);
    void failText(const QString& text, std::optional<PreflightCode> code);
    bool endCardChanged(const TarvoReport& report, const TarvoPlan& plan);
    // Disk by disk, what the report and the report writing of the run say.
    QList<DiskResult> disksOf(const TarvoReport& report) const;
    // The report the run built when it threw only because some card folder took no report while
    // another disk holds the card; none otherwise.
    std::optional<TarvoReport> reportOfOtherDisks(const std::exception& error) const;
    void setPhase(JobStatus::Phase phase);
    void endGateIfFinished(JobStatus::Phase phase);
    // The report's PDF on every card folder in reach where it does not stand (pdfReportStands):
    // one that stands is left as it is.
    // `replacing`: every card folder in reach takes it, a PDF there written over (it told what was
    // known before a later finding). `printed`, when given, hands over the PDF of `report` printed
    // ahead (it throws what the print threw) in place of printing it here.
    void writePDFReports(const TarvoReport& report, const TarvoPlan& plan, bool replacing = false,
                         const std::function<QByteArray()>& printed = {});
    // Whether the card folder holds the report's PDF whole, written once the run it tells of had
    // ended (not a cancelled run's PDF, written before its verification was).
    static bool pdfReportStands(const CardFolder& folder, const TarvoReport& report);
    // pdfReportStands of each card folder, each looked at through its disk's door within the
    // copy's stall time, all at once: none for a folder whose disk did not answer (the job gave it
    // up) or whose folder is no longer there.
    std::vector<std::optional<bool>> pdfReportsStand(const QList<CardFolder>& folders, const TarvoReport& report) const;
    // The disk of a card folder as this job holds it: reached through its door the first time the
    // job asks that folder, then kept, so that every later call goes to that same door without the
    // path being walked again; each call within the job's bound, for the job's ticket. A disk that
    // does not answer is named by its destination, the folder two above the card folder.
    DiskHandle diskAt(const QString& cardPath) const;
    QList<DiskHandle> disksAt(const QStringList& cardPaths) const;
    // The job's own bound on a call to one of its disks: the copy's stall time.
    double diskBound() const;
    // The disk of a destination root as this job holds it: its engine's, reached once for the job
    // (TarvoEngine::diskOfRoot), within the job's bound, for the job's ticket, named by the root.
    // A folder of the root's disk that is no card folder (a day folder) is reached as
    // rootDisk(root).at(folder), never by its own path.
    DiskHandle rootDisk(const QString& root) const;
    QList<DiskHandle> rootDisks(const QStringList& roots) const;
    // Each step on its disk, all at once, for the job's ticket within the job's bound, each step
    // out shown in the job's status (which disk keeps it waiting, for how long).
    std::vector<DoorOutcome> askOnDisks(const QList<DiskHandle>& disks, const std::vector<std::function<void()>>& steps) const;
    // The report (read back from its JSON, which keeps no pictures) with its clips' pictures: those
    // of the HTML report in the first of the folders that holds them, and, with makeMissing, those
    // still missing made again from the copies in the folders.
    TarvoReport withThumbnails(const TarvoReport& report, const QList<CardFolder>& folders, bool makeMissing);
    // The end of a run whose records are committed, the one place every run ends in (a fresh
    // backup, an append, a finish): the PDF reports (only synced to this computer when
    // `printPDFs` is false: every disk holds them already), the end records of the card folders,
    // the disks that went, the card history's word that the run came to its end, and the phase
    // done. The copies are proven by then: a cancel (the program quitting) does not stop it, and
    // a run killed in it keeps its history entry "reports unfinished", which Finish completes.
    void endRun(const TarvoReport& report, const TarvoPlan& plan, bool printPDFs = true);
    // An earlier run into the plan's card folders that was stopped in its reports left a PDF
    // report of its generation (before `generation`) missing on some disk: written now, from that
    // generation's committed report.
    void writeEarlierPDFReports(const TarvoPlan& plan, int generation);
    // The report as the PDF prints it: each destination the job holds as failed (in its status,
    // or out of reach now) carries its failure, as the window says it, and a disk an append left
    // out for a refusal before is named as left out (TarvoReport::leftOut). Such a report says
    // nothing of when the card became safe to format.
    TarvoReport withDiskFailures(const TarvoReport& report, const TarvoPlan& plan) const;
    // Writes that report (withDiskFailures), the verdict decided at the run's end, over the JSON,
    // text and HTML reports of the card folders that hold this run's result (the report of the
    // same generation and start, its verification committed): what reads the disk later (the day
    // report, the summary, another computer) tells the card as the window does, and no record
    // written before the run's end keeps saying that the run is not finished.
    void recordVerdict(const TarvoReport& judged, const TarvoPlan& plan);
    // The verdict as recordVerdict writes it (with the clip pictures the HTML reports hold) and
    // its three report files, being made from now on: made once for every card folder, and while
    // the end records go to the disks.
    struct Verdict {
        std::shared_ptr<const TarvoReport> report;
        std::shared_future<TarvoReport::FileTexts> texts;
    };
    Verdict verdictOf(const TarvoReport& judged, const TarvoPlan& plan);
    void recordVerdict(const Verdict& verdict, const TarvoPlan& plan);
    // A disk out of reach at the run's end (given up as not answering, gone) keeps the records it
    // took before the verdict: the verdict its card folder's records must tell is kept on this
    // computer (RecordsOwed), for the next job that reaches the disk.
    void noteRecordsOwed(const TarvoReport& judged, const TarvoPlan& plan);
    // Writes, first, what earlier runs owe the card folders on the disks this job goes to, each
    // through its disk's door within the copy's stall time (a disk that does not answer keeps
    // what it is owed for a later job).
    void payRecordsOwed();
    // The run came to its end (its records, history and PDF report written): the manifests of its
    // card folders close its generation, the sign of that end on the disks themselves.
    void closeRun(const TarvoReport& report, const TarvoPlan& plan);
    // A disk that went after the copy (unmounted, another disk mounted in its place) before the
    // job's last write onto it is that destination's failure, in the status and the card history,
    // whatever the copy and its verification found there: it holds the card without its last
    // records. Asked before a job calls itself done and before its day reports are written.
    void failDisksThatWent(const TarvoPlan& plan);
    bool copyFinished(const TarvoPlan& plan, const TarvoReport& report, const std::optional<QString>& folder,
                      const std::optional<CardVolume>& volume);

    // History records (JobHistory.cpp).
    // Hands a record to the card history. With `within`, waits up to that many seconds for it to
    // be on disk and says whether it is; without, queues it and returns false.
    bool historyRecord(const QString& label, const QString& folder, std::function<HistoryWrite(HistoryStore&)> write,
                       std::optional<double> within = std::nullopt);
    // The outcome of an attempt that wrote a record or was refused (historyFailed, the warning).
    void historyWritten(bool written);
    void recordStart(const TarvoPlan& plan, const std::optional<CardVolume>& volume, const QString& folder);
    void forgetStart();
    void recordFinished(const TarvoPlan& plan, const TarvoReport& report, const std::optional<CardVolume>& volume,
                        const SourceScan& card, const QString& folder);
    // diskFailures: per destination, why its disk holds no proven copy, as the finish read it back.
    void recordRefresh(const AppendPlan& append, const BackupState& whole, const std::optional<CardVolume>& volume,
                       const QString& folder, const std::optional<QStringList>& diskFailures = std::nullopt);
    // Reads every copy of a backup that has nothing left to copy back from its disk, all disks at
    // once (and proves each a file of its own): one result per card folder, in order; none when
    // cancelled.
    // `which`: only the card folders it marks are read (the others hold their copies as they are);
    // empty: every one.
    // `found`, when given: per card folder, each copy the read found bad (its path in the card
    // folder, and why), in order.
    std::optional<QList<DiskResult>> readCopiesBack(const AppendPlan& append, const std::vector<bool>& which = {},
                                                    QList<QList<std::pair<QString, QString>>>* found = nullptr);
    // A Finish found, reading every copy back, that the copies of some card folders are no longer
    // what the backup recorded: the latest generation's records on every disk in reach (its JSON,
    // text and HTML reports and its PDF, the one a run stopped before its PDF had not written
    // and the one it had, which said the card was safe to format) are written again telling it,
    // so that no record on any disk, nor anything that reads them later, says otherwise.
    void recordFinding(const AppendPlan& append, const QList<DiskResult>& disks,
                       const QList<QList<std::pair<QString, QString>>>& found);
    // The disks this append leaves out for a refusal before (leftOut_), as every report of the run
    // names them, at the folders the append was given.
    QList<TarvoReport::LeftOutDisk> leftOutDisks() const;
    // How long a read of an earlier backup's copies (the read-back above, a Finish's proof of the
    // copies no record stands for) may go without moving before its disk is given up: the
    // backup's read-back's stall time, never less than the job's own.
    double readStall() const;
    // The card shows the read-back of every copy as the step it is, with nothing read yet.
    // Whether disk d is read by a read-back of `which` (empty: every disk): a refused card folder
    // never is.
    bool readsBack(qsizetype d, const std::vector<bool>& which) const;
    void startReadBack(const AppendPlan& append, const std::vector<bool>& which);
    // diskFailures: per destination, why its disk holds no proven copy (DiskVerdict::failures).
    void recordVerified(const TarvoPlan& plan, const TarvoReport& report, const BackupState& whole, bool committed,
                        const std::optional<QStringList>& diskFailures);
    // The run came to its end: its entry's "reports unfinished" is taken back.
    void recordEnded(const TarvoPlan& plan);
    // diskFailures: per destination, the disk that went after the copy, empty for the others.
    void recordDisksGone(const TarvoPlan& plan, const QStringList& diskFailures);
    std::optional<QString> historyFolder() const;

    const JobConfig config_;
    // Replaced only by releaseRunState, under the job lock; the steps use it on the job's own
    // thread before the job ends, the controls and the status take it under the lock.
    std::shared_ptr<TarvoEngine> engine_;
    // The day reports being written (on their own queue, after the job's end) still ask the disks
    // through the engine: its release waits for them, and the last of them releases it.
    int dayReportsWriting_ = 0;
    bool releaseAsked_ = false;
    // The engine's pause gate, kept past the engine: the status reads the paused time of a job
    // long after its end.
    const std::shared_ptr<PauseGate> pauses_;
    double pausedAtCopyEnd_ = 0;

    mutable std::mutex lock_;
    // The disks this job reached, by the card folder it reached each by (diskAt).
    mutable std::mutex disksLock_;
    mutable QHash<QString, DiskHandle> disks_;
    std::optional<TarvoPlan> plan_;
    std::optional<TarvoReport> report_;
    // The committed report whose run a Finish with nothing to copy ended (its records, not a run
    // of its own): what a card folder opened again must hold to be taken for this job's.
    std::optional<TarvoReport> endedReport_;
    // Set by releaseFileLists: the plan's totals it dropped with the listing, and whether report_
    // lost file entries (report() then reads the whole one back from the disks).
    std::optional<PlanTotals> releasedTotals_;
    bool reportTrimmed_ = false;
    JobStatus state_;
    bool cancelled_ = false;
    bool started_ = false;
    std::optional<QString> startEntry_;
    // The id of the entry the finished record of a full backup writes; the verification record
    // changes that entry.
    std::optional<QString> recordedEntry_;
    std::shared_ptr<PauseGate::Worker> postWorker_;
    std::shared_ptr<FolderLocks> verifyLock_;
    // Per destination, whether the copy gave its disk up as not answering (kept past the engine).
    std::vector<bool> givenUp_;
    // Per plan disk given up as not answering: the words of the step it stopped answering in.
    mutable std::vector<std::optional<QString>> hungIn_;
    std::vector<std::optional<QString>> refusals_;
    // Per card folder of a Finish or an append, why its disk is refused before anything is
    // trusted or written there (checkCardFolders); empty for a new backup.
    std::vector<std::optional<QString>> folderRefusals_;
    // The destinations whose proxies failed for a call not answered (proxiesFailedOn).
    QSet<QString> proxyDisksFailed_;
    // Per card folder of a Finish or an append, whether it is the folder the backup recorded with
    // its run: the records of one that is not are never taken on trust.
    std::vector<bool> folderProven_;
    // Per card folder of a Finish or an append, the folder as checkCardFolders opened it, held
    // open until the job ends (see TarvoPlan::cardFolders); none where it was refused or not there.
    QList<std::optional<CardFolder>> folderValues_;
    // Per card folder of a Finish or an append, whether the check refused it for what stands at
    // its path (a link, another mount, a manifest that is a link): not the backup's folder, so
    // none of its records is read, not even to plan. One refused because its disk did not answer
    // is not: the plan asks its disk, and leaves it out in those words.
    std::vector<bool> folderStandIns_;
    // Per folder the append was given: why it takes none of the append (a disk refused for letter
    // case when the backup was made, or one that does not answer); none for the disks the append
    // goes to (runAppend's thread only).
    QList<std::optional<QString>> leftOut_;
    std::shared_ptr<VerifySession> session_;
    QStringList dayReports_;
    // The disks of destinationRoots, taken by the first status that asks (diskWaitsNow).
    mutable std::mutex waitDisksLock_;
    mutable std::optional<QList<DiskHandle>> waitDisks_;
    // tools(): what it found and the chosen files it left out.
    mutable std::mutex toolsLock_;
    mutable std::optional<ExternalTools> tools_;
    mutable QStringList silentTools_;
};

} // namespace tarvo
