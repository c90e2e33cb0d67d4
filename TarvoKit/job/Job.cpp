#include "job/Job.h"

#include "backups/ResumePlanner.h"
#include "cards/CardExaminer.h"
#include "cards/DiskVerdict.h"
#include "cards/HistoryRecorder.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/LocalReports.h"
#include "foundation/Messages.h"
#include "foundation/VerifyMessages.h"
#include "foundation/RootDisks.h"
#include "media/ClipDetector.h"
#include "platform/ChildStat.h"
#include "platform/DoorStep.h"
#include "platform/PathText.h"
#include "platform/SleepInhibitor.h"
#include "platform/SystemLog.h"
#include "platform/VolumeFacts.h"
#include "verify/VerifySession.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace tarvo {

namespace {

TarvoJob::PlanTotals totalsOf(const TarvoPlan& plan)
{
    return {int(plan.scan.files.size()), plan.scan.totalBytes()};
}

} // namespace

// The card put back is offered to finish this backup, in these words.
const QString TarvoJob::cardChangedText = Msg::cardChangedWhilePaused();

namespace {

const QString offloadingReason = QStringLiteral("Offloading camera card");

bool isEngineStage(JobStatus::Phase phase)
{
    return phase == JobStatus::Phase::copying || phase == JobStatus::Phase::flushing ||
           phase == JobStatus::Phase::verifying || phase == JobStatus::Phase::reporting;
}

JobStatus::Phase shownPhase(ProgressSnapshot::Phase phase)
{
    switch (phase) {
    case ProgressSnapshot::Phase::copy: return JobStatus::Phase::copying;
    case ProgressSnapshot::Phase::flush: return JobStatus::Phase::flushing;
    case ProgressSnapshot::Phase::verify: return JobStatus::Phase::verifying;
    case ProgressSnapshot::Phase::report:
    case ProgressSnapshot::Phase::done: return JobStatus::Phase::reporting;
    }
    return JobStatus::Phase::reporting;
}

} // namespace

TarvoOptions TarvoJob::optionsFor(const JobConfig& config)
{
    TarvoOptions o;
    // Values out of range never reach the engine's arithmetic: they give 0, which its own check
    // refuses, and the job refuses them first with its own words (checkSizes).
    const bool sizesFit = !config.sizeProblem();
    o.chunkSize = sizesFit ? config.chunkMB * 1048576 : 0;
    o.bufferCount = sizesFit ? static_cast<int>(config.buffers) : 0;
    o.readRetries = 3;
    o.verify = config.verify;
    o.fullSyncThreshold = 268435456;
    o.allowSameDevice = config.allowSameDevice;
    o.allowSourceVolume = false;
    o.checkpointBlocks = 64;
    o.deferVerify = false;
    return o;
}

std::shared_ptr<TarvoJob> TarvoJob::make(const JobConfig& config)
{
    return make(config, optionsFor(config));
}

std::shared_ptr<TarvoJob> TarvoJob::make(const JobConfig& config, const TarvoOptions& options)
{
    return std::make_shared<TarvoJob>(config, options);
}

TarvoJob::TarvoJob(const JobConfig& config, const TarvoOptions& options)
    : luts(LutCatalog::shared()), config_(config), engine_(std::make_shared<TarvoEngine>(options)),
      pauses_(engine_->pauses())
{
    // The job ends every run itself (endRun): until then the run's records say it is not finished.
    engine_->options.endedByCaller = true;
}

TarvoJob::~TarvoJob()
{
    std::shared_ptr<VerifySession> session;
    {
        std::lock_guard guard(lock_);
        session = std::move(session_);
    }
    if (session)
        session->close();
}

std::optional<TarvoPlan> TarvoJob::plan() const
{
    std::lock_guard guard(lock_);
    return plan_;
}

std::optional<TarvoReport> TarvoJob::report() const
{
    std::optional<TarvoReport> held;
    {
        std::lock_guard guard(lock_);
        if (!reportTrimmed_)
            return report_;
        held = report_;
    }
    // The entries of the files that were fine are only on the disks now. A report that reads
    // but is another card's or generation's is not this job's. A disk given up as not answering
    // is not asked.
    const std::optional<TarvoPlan> p = plan();
    const QList<std::optional<QString>> out = p ? disksOutOfReach(*p) : QList<std::optional<QString>>();
    for (qsizetype i = 0; i < held->destinations.size(); ++i) {
        const TarvoReport::Destination& d = held->destinations[i];
        if (out.value(i) == TarvoEngine::diskHungDuringCopy)
            continue;
        // Read on the disk as the job holds it, through the card folder opened inside that call:
        // a link, another folder or another disk put at its path since is never read as this
        // run's report. A disk gone, not answering or its report unreadable: the next one may
        // hold it.
        const std::optional<TarvoReport> whole = diskAt(d.cardPath).answer<TarvoReport>(
            [cardPath = d.cardPath, name = ResumePlanner::reportName(held->generationNumber())] {
                return TarvoReport::read(CardFolder::openCard(cardPath), name);
            });
        if (whole && whole->cardName == held->cardName && whole->generationNumber() == held->generationNumber())
            return whole;
    }
    return std::nullopt;
}

std::optional<TarvoReport> TarvoJob::heldReport() const
{
    std::lock_guard guard(lock_);
    return report_;
}

std::optional<TarvoReport> TarvoJob::recordsReport() const
{
    std::lock_guard guard(lock_);
    return report_ ? report_ : endedReport_;
}

std::optional<TarvoJob::PlanTotals> TarvoJob::planTotals() const
{
    std::lock_guard guard(lock_);
    if (releasedTotals_)
        return releasedTotals_;
    if (!plan_)
        return std::nullopt;
    return totalsOf(*plan_);
}

// ---- Status -------------------------------------------------------------------------------

void TarvoJob::endGateIfFinished(JobStatus::Phase phase)
{
    if (JobStatus::isFinished(phase)) {
        pauses_->end();
    }
}

void TarvoJob::updateStatus(const std::function<void(JobStatus&)>& change)
{
    JobStatus::Phase phase;
    {
        std::lock_guard guard(lock_);
        change(state_);
        phase = state_.phase;
        // "Complete" belongs to a backup that ended safe to format: one whose last step failed a
        // disk (a Finish that found nothing new to copy, then lost a disk in its reports) says
        // its failure alone.
        if (JobStatus::isFinished(phase) && !state_.safeToFormat && state_.note == Msg::nothingNew())
            state_.note.reset();
        // The check's figures belong to the check: a job past it no longer shows them.
        if (phase != JobStatus::Phase::checking)
            state_.check.reset();
    }
    endGateIfFinished(phase);
}

void TarvoJob::setPhase(JobStatus::Phase phase)
{
    updateStatus([phase](JobStatus& s) { s.phase = phase; });
}

void TarvoJob::warn(const QString& text)
{
    updateStatus([&text](JobStatus& s) {
        if (!s.warning)
            s.warning = text;
    });
}

void TarvoJob::failText(const QString& text, std::optional<PreflightCode> code)
{
    updateStatus([&](JobStatus& s) {
        s.phase = JobStatus::Phase::failed;
        s.error = text;
        s.errorCode = code;
    });
}

void TarvoJob::fail(const std::exception& error)
{
    if (const auto* tarvo = dynamic_cast<const TarvoError*>(&error)) {
        failText(QString::fromStdString(tarvo->what()), tarvo->isPreflight() ? tarvo->code() : std::nullopt);
        return;
    }
    if (const auto* io = dynamic_cast<const IOError*>(&error)) {
        failText(io->description(), std::nullopt);
        return;
    }
    failText(QString::fromUtf8(error.what()), std::nullopt);
}

JobStatus TarvoJob::status() const
{
    JobStatus s;
    bool started = false;
    bool cancelled = false;
    std::shared_ptr<TarvoEngine> engine;
    {
        std::lock_guard guard(lock_);
        s = state_;
        started = started_;
        cancelled = cancelled_;
        engine = engine_;
    }
    if (isEngineStage(s.phase) && engine) {
        ProgressSnapshot snap = engine->snapshot();
        s.phase = shownPhase(snap.phase);
        s.copy = std::move(snap);
    } else if (s.phase == JobStatus::Phase::waiting && !started && cancelled) {
        s.phase = JobStatus::Phase::cancelled;
    } else if (s.phase == JobStatus::Phase::waiting && started && engine) {
        // The checks before the copy: a disk that keeps one of their steps waiting is named, with
        // how long it has waited, as a step of the copy names it.
        ProgressSnapshot snap = engine->snapshot();
        if (std::any_of(snap.diskWaits.cbegin(), snap.diskWaits.cend(), [](const auto& w) { return w.seconds > 0; }))
            s.copy = std::move(snap);
    }
    std::shared_ptr<VerifySession> session;
    std::shared_ptr<PauseGate::Worker> worker;
    {
        std::lock_guard guard(lock_);
        session = session_;
        worker = postWorker_;
    }
    if (session) {
        s.verifyDoneByDest = session->verifiedBytes();
        s.verifyTotalByDest = session->toVerify();
        s.verifyDone = 0;
        s.verifyTotal = 0;
        for (int64_t n : s.verifyDoneByDest)
            s.verifyDone += n;
        for (int64_t n : s.verifyTotalByDest)
            s.verifyTotal += n;
    }
    const auto& gate = pauses_;
    if (s.phase == JobStatus::Phase::waiting || JobStatus::isFinished(s.phase)) {
        s.paused = false;
        s.pauseHeld = false;
    } else {
        s.paused = gate->isPaused();
        s.pauseHeld = s.paused && gate->isHeld();
    }
    s.pausedTotal = gate->pausedTotal();
    if (s.paused && !s.pauseHeld) {
        const bool clipDone = worker && worker->isHolding();
        const QStringList verifying = session ? session->currentFiles() : QStringList();
        s.pauseStep = finishing(s, clipDone, verifying);
    }
    if (!JobStatus::isFinished(s.phase) && s.phase != JobStatus::Phase::waiting)
        s.diskWaits = diskWaitsNow(s.copy ? s.copy->diskWaits : QList<ProgressSnapshot::DiskWait>(), engine);
    // The verdict is the job's end's: until then a disk may still fail in a step of its own (the
    // reports, the end records, a Finish's reads), and the card is called safe by nothing.
    return s.told();
}

QStringList TarvoJob::destinationRoots() const
{
    // The disks as the job was given them: a Finish or an append by its card folders
    // (<root>/<date>/<card>), a new backup by its roots.
    if (!config_.appendInto)
        return config_.destRoots;
    QStringList roots;
    for (const QString& cardPath : *config_.appendInto)
        roots.append(parentFolder(parentFolder(QDir::cleanPath(cardPath))));
    return roots;
}

QList<ProgressSnapshot::DiskWait> TarvoJob::diskWaitsNow(const QList<ProgressSnapshot::DiskWait>& copy,
                                                         const std::shared_ptr<TarvoEngine>& engine) const
{
    // The disks of the job's roots, taken once (the engine's own, as every step of the job takes
    // them): a disk is asked for how long the call now out on its door has waited, which asks no
    // disk. Each of the job's own steps (after the copy, or a Finish's) goes to these disks, so a
    // call out there is what keeps the job waiting on that disk.
    const double bound = engine ? engine->options.stallTimeout : ChildStat::answerLimit;
    QList<DiskHandle> disks;
    {
        std::lock_guard guard(waitDisksLock_);
        if (!waitDisks_) {
            QList<DiskHandle> taken;
            for (const QString& root : destinationRoots())
                taken.append(engine ? engine->diskOfRoot(root) : DiskHandle::reach(root, bound, DiskTicket(), root));
            waitDisks_ = taken;
        }
        disks = *waitDisks_;
    }
    QList<ProgressSnapshot::DiskWait> out = copy;
    while (out.size() < disks.size())
        out.append(ProgressSnapshot::DiskWait{});
    for (qsizetype d = 0; d < disks.size(); ++d)
        if (const double busy = disks[d].busyFor(); busy > out[d].seconds)
            out[d] = ProgressSnapshot::DiskWait{busy, bound};
    return out;
}

void TarvoJob::cancel()
{
    std::shared_ptr<TarvoEngine> engine;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        engine = engine_;
    }
    if (engine)
        engine->cancel();
}

bool TarvoJob::isCancelled() const
{
    std::lock_guard guard(lock_);
    return cancelled_;
}

void TarvoJob::pause()
{
    pauses_->pause();
}

void TarvoJob::resume()
{
    pauses_->resume();
}

bool TarvoJob::isPaused() const
{
    return pauses_->isPaused();
}

void TarvoJob::releaseRunState()
{
    std::shared_ptr<TarvoEngine> dropped;
    {
        std::lock_guard guard(lock_);
        // A job cancelled before it started never runs: runCopy only marks it cancelled.
        const bool ended = JobStatus::isFinished(state_.phase) || (cancelled_ && !started_);
        if (!ended || session_ || postWorker_)
            return;
        if (dayReportsWriting_ > 0) {
            releaseAsked_ = true;
            return;
        }
        if (engine_) {
            givenUp_ = engine_->givenUp();
            refusals_ = engine_->refusals();
        }
        dropped = std::move(engine_);
    }
    // The engine is freed here, outside the lock, unless a status read still holds it; then it
    // goes with that read.
}

bool TarvoJob::holdsRunState() const
{
    std::lock_guard guard(lock_);
    return engine_ != nullptr;
}

void TarvoJob::releaseFileLists()
{
    // The whole lists are taken out under the lock and freed after it, outside.
    std::optional<TarvoPlan> wholePlan;
    std::optional<TarvoReport> wholeReport;
    {
        std::lock_guard guard(lock_);
        if (engine_ || session_ || postWorker_ || releasedTotals_ || !plan_)
            return;
        const TarvoPlan& p = *plan_;
        releasedTotals_ = totalsOf(p);
        // Everything but the per-file lists: what is added to a plan later stays by itself.
        TarvoPlan kept = p;
        kept.scan = SourceScan {};
        kept.scan.root = p.scan.root;
        kept.write.reset();
        kept.known.reset();
        kept.hashOnly.reset();
        kept.resume.reset();
        kept.replace.reset();
        kept.keptProxies.clear();
        wholePlan = std::exchange(plan_, std::move(kept));

        if (report_ && state_.phase != JobStatus::Phase::cancelled) {
            const TarvoReport& r = *report_;
            TarvoReport trimmed = r;
            trimmed.files = QList<TarvoReport::FileEntry>();
            for (const TarvoReport::FileEntry& f : r.files)
                if (r.isFailed(f))
                    trimmed.files.append(f);
            // The thumbnails were shown once the job finished; they are never on the disks.
            for (ClipEntry& c : trimmed.clips)
                c.thumbnails.clear();
            reportTrimmed_ = trimmed.files.size() != r.files.size();
            wholeReport = std::exchange(report_, std::move(trimmed));
        }
    }
}

int64_t TarvoJob::heldFileEntries() const
{
    std::lock_guard guard(lock_);
    int64_t n = 0;
    if (plan_) {
        const TarvoPlan& p = *plan_;
        n += p.scan.files.size() + p.scan.dirs.size() + p.scan.skipped.size();
        if (p.write) n += p.write->size();
        if (p.known) n += p.known->size();
        if (p.hashOnly) n += p.hashOnly->size();
        if (p.resume) n += p.resume->size();
        if (p.replace) n += p.replace->size();
        n += p.keptProxies.size();
    }
    if (report_)
        n += report_->files.size();
    return n;
}

QList<std::optional<QString>> TarvoJob::disksOutOfReach(const TarvoPlan& plan) const
{
    std::vector<bool> givenUp;
    std::vector<std::optional<QString>> refusals;
    {
        std::lock_guard guard(lock_);
        givenUp = engine_ ? engine_->givenUp() : givenUp_;
        refusals = engine_ ? engine_->refusals() : refusals_;
    }
    QList<std::optional<QString>> out;
    // The disks still in reach are asked through their doors, all at once, within the job's bound:
    // whether the root is still the disk, and the card folder still the one the copy made.
    auto asked = std::make_shared<std::vector<std::optional<QString>>>(size_t(plan.destRoots.size()));
    std::vector<std::function<void()>> steps(size_t(plan.destRoots.size()));
    for (qsizetype d = 0; d < plan.destRoots.size(); ++d) {
        if (const std::optional<QString> refused = folderRefusal(d)) {
            out.append(refused);
            continue;
        }
        if (size_t(d) < givenUp.size() && givenUp[size_t(d)]) {
            out.append(TarvoEngine::diskHungDuringCopy);
            continue;
        }
        if (size_t(d) < refusals.size() && refusals[size_t(d)]) {
            out.append(refusals[size_t(d)]);
            continue;
        }
        out.append(std::nullopt);
        steps[size_t(d)] = [asked, d, root = plan.destRoots[d], seen = plan.rootDisks.value(d),
                            card = plan.cardFolders.value(d)] {
            std::optional<QString> why = seen ? RootDisks::moved(root, *seen) : std::nullopt;
            // The root still the disk, but its card folder no longer the one the copy made (a link
            // or another disk's folder put in its place, the date folder too): that disk holds the
            // card no more than one unmounted.
            if (!why && card && DoorStep::stillAsked())
                why = card->replaced();
            (*asked)[size_t(d)] = why;
        };
    }
    const std::vector<DoorOutcome> outcomes = askOnDisks(rootDisks(plan.destRoots), steps);
    for (qsizetype d = 0; d < plan.destRoots.size(); ++d) {
        if (!steps[size_t(d)])
            continue;
        const DoorOutcome& o = outcomes[size_t(d)];
        // A disk that does not answer now is out of reach as one given up during the copy is:
        // nothing of the job asks it again, and what the copy found of it stands.
        out[d] = o.answered() ? (*asked)[size_t(d)] : std::optional<QString>(TarvoEngine::diskHungDuringCopy);
    }
    noteStepsGivenUp(out, givenUp);
    return out;
}

namespace {

// The step of the job a disk stopped answering in, in the words of its failure.
QString stoppedRespondingIn(JobStatus::Phase phase)
{
    switch (phase) {
    case JobStatus::Phase::checking: return Msg::diskStoppedResponding(QStringLiteral("during the check"));
    case JobStatus::Phase::verifying: return TarvoEngine::diskHungDuringReadBack;
    case JobStatus::Phase::reporting: return Msg::diskStoppedResponding(QStringLiteral("while the reports were written"));
    case JobStatus::Phase::analyzing: return Msg::diskStoppedResponding(QStringLiteral("during the clip analysis"));
    case JobStatus::Phase::proxies: return Msg::diskStoppedResponding(QStringLiteral("while the proxies were made"));
    case JobStatus::Phase::finishingVerification: return VIPMsg::verifyDiskHung();
    default: return TarvoEngine::diskHungDuringCopy;
    }
}

} // namespace

void TarvoJob::noteStepsGivenUp(const QList<std::optional<QString>>& out, const std::vector<bool>& givenUp) const
{
    // Where the disk was first found given up is the step it failed in: the copy's own writers
    // say whether they were copying or reading back; any later step of the job is the job's phase
    // then (the copy's phase while the engine runs).
    std::optional<ProgressSnapshot> snap;
    std::lock_guard guard(lock_);
    while (hungIn_.size() < size_t(out.size()))
        hungIn_.emplace_back();
    for (qsizetype d = 0; d < out.size(); ++d) {
        if (out[d] != TarvoEngine::diskHungDuringCopy || hungIn_[size_t(d)])
            continue;
        if (!engine_) {
            hungIn_[size_t(d)] = TarvoEngine::diskHungDuringCopy;
            continue;
        }
        if (!snap)
            snap = engine_->snapshot();
        const QString problem = snap->destProblems.value(d);
        // While the engine runs, its own phase is the step (the job writes its reports once the
        // engine has ended, still in the copy's phase when nothing follows the copy).
        JobStatus::Phase phase = state_.phase;
        if (phase == JobStatus::Phase::copying)
            phase = shownPhase(snap->phase);
        // The writers' words count while they copy or read back: a disk given up by a later step
        // is marked given up for the writers too, in the copy's words.
        if ((phase == JobStatus::Phase::copying || phase == JobStatus::Phase::flushing ||
             phase == JobStatus::Phase::verifying) &&
            size_t(d) < givenUp.size() && givenUp[size_t(d)] &&
            (problem == TarvoEngine::diskHungDuringCopy || problem == TarvoEngine::diskHungDuringReadBack)) {
            hungIn_[size_t(d)] = problem;
            continue;
        }
        hungIn_[size_t(d)] = stoppedRespondingIn(phase);
    }
}

QString TarvoJob::stoppedRespondingNow() const
{
    JobStatus::Phase phase;
    {
        std::lock_guard guard(lock_);
        phase = state_.phase;
    }
    // While the engine runs, its own phase is the step, as noteStepsGivenUp reads it.
    if (phase == JobStatus::Phase::copying && engine_)
        phase = shownPhase(engine_->snapshot().phase);
    return stoppedRespondingIn(phase);
}

QString TarvoJob::failureInWords(qsizetype d, const QString& why) const
{
    if (why != TarvoEngine::diskHungDuringCopy)
        return why;
    std::lock_guard guard(lock_);
    if (size_t(d) < hungIn_.size() && hungIn_[size_t(d)])
        return *hungIn_[size_t(d)];
    return why;
}

bool TarvoJob::failedInCopy(const std::optional<QString>& why) const
{
    if (!why) return false;
    {
        // A disk refused before the Finish or the append is named for that already.
        std::lock_guard guard(lock_);
        if (std::find(folderRefusals_.cbegin(), folderRefusals_.cend(), why) != folderRefusals_.cend()) return true;
    }
    if (*why == TarvoEngine::diskHungDuringCopy) return true;
    std::vector<std::optional<QString>> refusals;
    {
        std::lock_guard guard(lock_);
        refusals = engine_ ? engine_->refusals() : refusals_;
    }
    return std::find(refusals.cbegin(), refusals.cend(), why) != refusals.cend();
}

QStringList TarvoJob::cardPathsInReach(const TarvoPlan& plan, bool keepMoved) const
{
    const QStringList all = plan.cardPaths();
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    QStringList kept;
    for (qsizetype d = 0; d < all.size(); ++d) {
        const std::optional<QString> why = out.value(d);
        if (!why || (keepMoved && !failedInCopy(why)))
            kept.append(all[d]);
    }
    return kept;
}

double TarvoJob::diskBound() const
{
    return engine_ ? engine_->options.stallTimeout : TarvoOptions().stallTimeout;
}

DiskHandle TarvoJob::rootDisk(const QString& root) const
{
    if (engine_) return engine_->diskOfRoot(root);
    // The engine released, the job's steps are over: a late look reaches the disk for itself.
    return DiskHandle::reach(root, diskBound(), DiskTicket(), root);
}

QList<DiskHandle> TarvoJob::rootDisks(const QStringList& roots) const
{
    QList<DiskHandle> out;
    out.reserve(roots.size());
    for (const QString& root : roots) out.append(rootDisk(root));
    return out;
}

std::vector<DoorOutcome> TarvoJob::askOnDisks(const QList<DiskHandle>& disks,
                                              const std::vector<std::function<void()>>& steps) const
{
    if (engine_) return engine_->askShown(disks, steps);
    return DiskHandle::askEach(disks, steps, diskBound());
}

BackupState TarvoJob::backupState(const QStringList& cardPaths) const
{
    if (!engine_) return BackupState::of(cardPaths);
    return BackupState::of(cardPaths, engine_->ticket(), engine_->options.stallTimeout);
}

void TarvoJob::syncLocalReports(const TarvoPlan& plan) const
{
    if (!LocalReports::enabled()) return;
    // The first card folder that answers with its reports is the one copied, as before; each
    // read on its disk as the job holds it, within the job's bound.
    for (const QString& cardPath : cardPathsInReach(plan)) {
        const std::optional<std::optional<QString>> kept = diskAt(cardPath).answer<std::optional<QString>>(
            [date = plan.date, name = plan.cardName, cardPath] { return LocalReports::sync(date, name, {cardPath}); });
        if (kept && *kept) return;
    }
}

QList<CardFolder> TarvoJob::cardFoldersInReach(const TarvoPlan& plan) const
{
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    QList<CardFolder> held;
    for (qsizetype d = 0; d < plan.cardFolders.size(); ++d) {
        if (!out.value(d) && plan.cardFolders[d])
            held.append(*plan.cardFolders[d]);
    }
    return held;
}

std::shared_ptr<VerifySession> TarvoJob::verifySession() const
{
    std::lock_guard guard(lock_);
    return session_;
}

std::shared_ptr<PauseGate::Worker> TarvoJob::postWorker() const
{
    std::lock_guard guard(lock_);
    return postWorker_;
}

std::optional<QString> TarvoJob::historyFolder() const
{
    return HistoryRecorder::folder(config_.recordHistory, config_.historyFolder);
}

// ---- The copy step ------------------------------------------------------------------------

void TarvoJob::checkSizes() const
{
    if (const auto problem = config_.sizeProblem())
        throw TarvoError::preflight(problem->message, problem->code);
}

namespace {

// The facts of a card whose facts could not be read as its copy started (its reader hung while the
// backup waited), once the copy has read it through. The question about its device that was left
// waiting while it was silent is seen to end only a moment after the device answers again: a card
// volume is asked again within the usual bound; a folder has no such facts.
std::optional<CardVolume> cardVolumeAfterCopy(const QString& source)
{
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(ChildStat::answerLimit));
    for (;;) {
        if (auto volume = CardVolume::of(source))
            return volume;
        if (!CardExaminer::isVolumeRoot(source) || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

TarvoPlan TarvoJob::prepare()
{
    checkSizes();
    {
        std::lock_guard guard(lock_);
        if (plan_)
            return *plan_;
    }
    TarvoPlan plan = engine_->prepare(config_.source, config_.destRoots, config_.cardName, config_.date,
                                      [this](const SourceScan& scan) -> std::optional<SpaceExtra> {
                                          return spaceExtra(scan);
                                      });
    {
        std::lock_guard guard(lock_);
        plan_ = plan;
    }
    for (const QString& line : engine_->spaceWarnings())
        warn(line);
    return plan;
}

bool TarvoJob::runCopy()
{
    return endsInWords([this] { return copySteps(); });
}

void TarvoJob::runPost(const LogFn& log)
{
    endsInWords([this, &log] {
        postSteps(log);
        return true;
    });
}

bool TarvoJob::endsInWords(const std::function<bool()>& steps)
{
    // What leaves a step unplanned (a disk given up where no step looked for it, a fault of the
    // program's own) ends this job in words, not the program, nor a card that runs for ever: the
    // queue's thread only writes it down.
    try {
        return steps();
    } catch (const CancelledError&) {
        setPhase(JobStatus::Phase::cancelled);
    } catch (const DiskUnanswered& e) {
        systemLog(QStringLiteral("job: ") + e.text);
        failText(e.text, std::nullopt);
    } catch (const std::exception& e) {
        systemLog(QStringLiteral("job: ") + QString::fromUtf8(e.what()));
        fail(e);
    }
    return false;
}

bool TarvoJob::copySteps()
{
    {
        std::unique_lock guard(lock_);
        started_ = true;
        if (cancelled_) {
            state_.phase = JobStatus::Phase::cancelled;
            guard.unlock();
            pauses_->end();
            return false;
        }
    }
    const auto awake = SleepInhibitor::take(offloadingReason);
    try {
        checkSizes();
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    // What earlier runs owe the disks of this job is written before this job writes there.
    payRecordsOwed();
    if (config_.appendInto)
        return runAppend(*config_.appendInto);

    TarvoPlan plan;
    try {
        plan = prepare();
    } catch (const std::exception& e) {
        fail(e);
        return false;
    }
    if (!plan.project && config_.project) {
        plan.project = config_.project;
        std::lock_guard guard(lock_);
        plan_ = plan;
    }
    setPhase(JobStatus::Phase::copying);

    const std::optional<QString> folder = historyFolder();
    // The card's facts (its serial and capacity, by which the card history knows it) are read as
    // the copy starts. A card whose reader hung while its backup waited gives none then; it is
    // asked again once the copy has read it through, or the history would hold the backup under
    // no card and the card, read again, would not be known as backed up.
    const std::optional<CardVolume> volume = folder ? CardVolume::of(plan.source) : std::nullopt;
    const bool deferred = verifiesInProxy(plan);
    engine_->options.deferVerify = deferred;
    // The card folders are locked before the run, so that no append, repair or verify with
    // proxies can touch them between the pending reports and the verification's commit.
    if (deferred)
        takeVerifyLock(cardPathsInReach(plan, true));
    updateStatus([deferred](JobStatus& s) { s.verifyInProxy = deferred; });
    if (folder && plan.mode == PlanMode::full)
        recordStart(plan, volume, *folder);

    TarvoReport report;
    try {
        report = engine_->run(plan);
    } catch (const TarvoEngine::CancelledBeforeCopy&) {
        // Cancelled before the first file: the run took back what it claimed and wrote nothing;
        // the card's history holds no start of it either.
        forgetStart();
        releaseVerifyLock();
        setPhase(JobStatus::Phase::cancelled);
        engine_->pauses()->end();
        return false;
    } catch (const std::exception& e) {
        // A disk that took no report (turned read-only, full, gone) fails that disk, not the
        // copies the others hold: the job goes on with the report the run built and says which
        // disk failed.
        const std::optional<TarvoReport> kept = reportOfOtherDisks(e);
        if (!kept) {
            releaseVerifyLock();
            fail(e);
            return false;
        }
        report = *kept;
    }
    // The run may have claimed another card folder name than the preflight proposed: the lock
    // follows the folders the copy really wrote, under the keys every other job computes for
    // them now that they exist.
    if (const auto used = engine_->plan()) {
        const bool moved = used->cardPaths() != plan.cardPaths();
        plan = *used;
        std::shared_ptr<FolderLocks> held;
        {
            std::lock_guard guard(lock_);
            plan_ = plan;
            held = verifyLock_;
        }
        // A disk given up as not answering is not asked for its lock key.
        if (deferred && (moved || !held || !held->covers(cardPathsInReach(plan, true)))) {
            releaseVerifyLock();
            takeVerifyLock(cardPathsInReach(plan, true));
        }
    }
    return copyFinished(plan, report, folder, volume || !folder ? volume : cardVolumeAfterCopy(plan.source));
}

bool TarvoJob::copyFinished(const TarvoPlan& plan, const TarvoReport& copied, const std::optional<QString>& folder,
                            const std::optional<CardVolume>& volume)
{
    TarvoReport report = copied;
    pausedAtCopyEnd_ = engine_->pauses()->pausedTotal();
    if (report.verifyNotes && !report.verifyNotes->isEmpty())
        warn(report.verifyNotes->constFirst());
    syncLocalReports(plan);
    // The run looked at the card once more before it wrote its reports (what changed on the
    // card after it was listed is in no copy); its report already says so.
    const std::optional<QString> changed = engine_->cardChangedText();
    const bool noFailures = report.failedFiles().isEmpty();
    const ProgressSnapshot snap = engine_->snapshot();
    // Disk by disk: one that failed leaves the card unsafe to format, and says why, however good
    // the copies on the others are.
    const QList<DiskResult> disks = disksOf(report);
    const std::optional<QStringList> diskFailures = DiskVerdict::failures(disks);
    {
        std::lock_guard guard(lock_);
        report_ = report;
    }
    updateStatus([&](JobStatus& s) {
        s.safeToEject = noFailures && !diskFailures;
        s.safeToFormat = report.safeToFormat() && !changed && !diskFailures;
        s.copySucceeded = noFailures && !diskFailures;
        s.diskFailures = diskFailures.value_or(QStringList());
        s.copy = snap;
        // The file states do not show a disk that took no report: its verdict is the warning.
        if (diskFailures && noFailures && !changed)
            s.warning = DiskVerdict::text(disks, report.verified);
        // The verdict itself: it stands before any earlier, lesser warning.
        if (changed)
            s.warning = *changed;
    });
    const bool pending = report.verifyPending.value_or(false);
    if (isCancelled()) {
        if (pending && folder)
            recordFinished(plan, report, volume, plan.scan, *folder);
        else
            forgetStart();
        releaseVerifyLock();
        setPhase(JobStatus::Phase::cancelled);
        engine_->pauses()->end();
        return false;
    }
    if (folder)
        recordFinished(plan, report, volume, plan.scan, *folder);
    if (engine_->cardChanged()) {
        if (pending) {
            startVerification(plan, report);
            report = finishVerification(report, plan);
            std::lock_guard guard(lock_);
            report_ = report;
        }
        return endCardChanged(report, plan);
    }
    if (pending || config_.analyzeClips || config_.proxy.enabled) {
        setPhase(JobStatus::Phase::analyzing);
        return true;
    }
    endRun(report, plan);
    engine_->pauses()->end();
    return false;
}

QList<DiskResult> TarvoJob::disksOf(const TarvoReport& report) const
{
    // A disk given up as not answering is named from its path alone: asking it for its name
    // would wait for as long as it does not answer.
    const std::vector<bool> givenUp = engine_->givenUp();
    QStringList names;
    for (qsizetype d = 0; d < report.destinations.size(); ++d) {
        const QString& root = report.destinations[d].root;
        const bool hung = size_t(d) < givenUp.size() && givenUp[size_t(d)];
        names.append(hung ? VolumeFacts::diskNameFromPath(root) : engine_->diskName(root));
    }
    // A disk given up while the run wrote its reports failed in that step: it is said so, as a
    // disk given up in any step is, and named by its name beside it, not by the path the report
    // step found silent.
    QStringList reportFailures = engine_->reportFailures();
    for (qsizetype d = 0; d < reportFailures.size(); ++d)
        if (!reportFailures[d].isEmpty() && size_t(d) < givenUp.size() && givenUp[size_t(d)])
            reportFailures[d] = stoppedRespondingIn(JobStatus::Phase::reporting);
    QList<DiskResult> disks = DiskVerdict::of(report, names, reportFailures);
    // A disk unmounted after the copy (during the clips, the proxies or their verification) is
    // named by what happened to it, not by the first read or write that found its folder gone.
    if (const std::optional<TarvoPlan> p = plan()) {
        const QList<std::optional<QString>> out = disksOutOfReach(*p);
        for (qsizetype d = 0; d < disks.size() && d < out.size(); ++d) {
            if (!out[d] || *out[d] == TarvoEngine::diskHungDuringCopy)
                continue;
            disks[d].holdsCopy = false;
            disks[d].failure = *out[d];
        }
    }
    return disks;
}

std::optional<TarvoReport> TarvoJob::reportOfOtherDisks(const std::exception& error) const
{
    if (!dynamic_cast<const TarvoError*>(&error) || isCancelled())
        return std::nullopt;
    const std::optional<TarvoReport> built = engine_->builtReport();
    if (!built || engine_->reportFailures().size() != built->destinations.size())
        return std::nullopt;
    for (const DiskResult& d : disksOf(*built))
        if (d.holdsCopy)
            return built;
    return std::nullopt;
}

bool TarvoJob::endCardChanged(const TarvoReport& report, const TarvoPlan& plan)
{
    writePDFReports(report, plan);
    updateStatus([](JobStatus& s) {
        s.phase = JobStatus::Phase::failed;
        s.error = cardChangedText;
    });
    return false;
}

std::optional<TarvoReport> TarvoJob::run(const LogFn& log)
{
    if (runCopy())
        runPost(log);
    writeDayReports(log);
    return report();
}

} // namespace tarvo
