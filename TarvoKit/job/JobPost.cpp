#include "job/Job.h"

#include "backups/CommittedRecords.h"
#include "cards/HistoryStore.h"
#include "platform/DoorStep.h"

#include "foundation/AppSupport.h"
#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "foundation/VerifyMessages.h"
#include "media/ClipDetector.h"
#include "media/ProxyRenderer.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/SleepInhibitor.h"
#include "platform/SystemLog.h"
#include "platform/VolumeFacts.h"
#include "reports/DayReport.h"
#include "records/CardRecord.h"
#include "records/HTMLReport.h"
#include "records/RecordFiles.h"
#include "records/RecordsOwed.h"
#include "records/ReportPrinter.h"
#include "verify/VerifySession.h"

#include <QDir>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <future>
#include <mutex>

namespace tarvo {

namespace {

const QString renderingReason = QStringLiteral("Rendering proxies");
// The print limit of a small card; a card with many files gets more (ReportPrinter::timeoutFor).
constexpr double pdfTimeout = 60;

// "file A", "files A, B": last components, each name once as written (A.MOV and a.mov are two
// files of a case-sensitive card, and both are named).
std::optional<QString> fileText(const QStringList& paths)
{
    QStringList names;
    QSet<QString> seen;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QString name = path.section(QLatin1Char('/'), -1);
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        names.append(name);
    }
    if (names.isEmpty())
        return std::nullopt;
    if (names.size() == 1)
        return QStringLiteral("file ") + names.constFirst();
    return QStringLiteral("files ") + names.join(QStringLiteral(", "));
}

} // namespace

void TarvoJob::postSteps(const LogFn& log)
{
    std::optional<TarvoPlan> maybePlan = plan();
    std::optional<TarvoReport> maybeReport = report();
    if (!maybePlan || !maybeReport)
        return;
    const TarvoPlan plan = *maybePlan;
    TarvoReport report = *maybeReport;
    const auto awake = SleepInhibitor::take(renderingReason);
    const auto worker = engine_->pauses()->work();
    {
        std::lock_guard guard(lock_);
        postWorker_ = worker;
    }
    const bool pending = report.verifyPending.value_or(false);
    if (pending)
        startVerification(plan, report);
    if (config_.analyzeClips || config_.proxy.enabled) {
        // The renderer's lines and tool messages may quote the range server's URL: its token
        // never reaches a log in the clear.
        const LogFn redacting = [log](const QString& line) {
            if (log)
                log(redactRangeURLs(line));
        };
        try {
            report = clipPass ? clipPass(*this, plan, report, redacting) : analyzeAndRender(plan, report, redacting);
        } catch (const std::exception& e) {
            // The copies and their verification do not depend on the clips: the job goes on
            // with the report as the copy left it and says what stopped the clip pass.
            warn(redactRangeURLs(QStringLiteral("Clip analysis stopped: ") + QString::fromUtf8(e.what())));
        }
        for (ClipEntry& clip : report.clips) {
            if (clip.proxyNote)
                clip.proxyNote = redactRangeURLs(*clip.proxyNote);
            if (clip.probeError)
                clip.probeError = redactRangeURLs(*clip.probeError);
        }
    }
    const int64_t warnings = report.contentWarnings().size();
    if (warnings > 0) {
        updateStatus([warnings](JobStatus& s) {
            s.contentWarnings = warnings;
            if (!s.warning)
                s.warning = VIPMsg::contentWarnings(warnings);
        });
    }
    if (pending)
        report = finishVerification(report, plan, log);
    {
        std::lock_guard guard(lock_);
        report_ = report;
    }
    waitBetweenSteps();
    setPhase(JobStatus::Phase::reporting);
    if (isCancelled() && report.verifyPending.value_or(false)) {
        // Cancelled before its verification was committed: nothing of the run is proven, its
        // reports say so, and its history entry stays unfinished.
        writePDFReports(report, plan);
        setPhase(JobStatus::Phase::cancelled);
    } else {
        // The copies are proven (or the run does not verify): a cancel now stops nothing, and
        // the run is not a cancelled backup beside the verified one.
        endRun(report, plan);
    }
    engine_->pauses()->end();
    {
        std::lock_guard guard(lock_);
        postWorker_.reset();
    }
    worker->leave();
}

bool TarvoJob::waitBetweenSteps()
{
    const auto worker = postWorker();
    const auto cancelled = [this] { return isCancelled(); };
    if (worker)
        return worker->waitWhilePaused(cancelled);
    return engine_->pauses()->waitWhilePaused(cancelled);
}

void TarvoJob::writePDFReports(const TarvoReport& report, const TarvoPlan& plan, bool replacing,
                               const std::function<QByteArray()>& printedAhead)
{
    const QString pdf = TarvoReport::pdfName(report.cardName, report.generation.value_or(1));
    const QString name = Layout::reportDirName + QLatin1Char('/') + pdf;
    // The card folders the run holds on the disks the backup started on, each looked at through
    // its disk's door. A folder whose PDF report stands (written once the run had ended, not a
    // cancelled run's that said the verification was pending) keeps it byte for byte: only the
    // missing ones are written. A disk that does not answer the look is given up for the job
    // (its door holds it) and gets nothing; the others go on.
    const QList<CardFolder> held = cardFoldersInReach(plan);
    const std::vector<std::optional<bool>> stands = pdfReportsStand(held, report);
    QList<CardFolder> folders;
    // A record written again after a finding replaces the PDF that stands: it tells less.
    for (qsizetype i = 0; i < held.size(); ++i)
        if (replacing ? stands[size_t(i)].has_value() : stands[size_t(i)] == false)
            folders.append(held[i]);
    if (folders.isEmpty() || !printer) {
        syncLocalReports(plan);
        return;
    }
    // Printed once, aside on this computer and outside any door (the web engine's time is no
    // disk's), then written through each card folder held, as the other records are: never by a
    // path that may lead elsewhere by then.
    std::optional<QByteArray> printed;
    QString why;
    try {
        printed = printedAhead ? printedAhead() : printer->print(report, pdf, ReportPrinter::timeoutFor(report, pdfTimeout));
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
        systemLog(QStringLiteral("PDF report failed: ") + why);
    }
    bool written = false;
    if (printed) {
        const auto bytes = std::make_shared<const QByteArray>(*printed);
        for (const CardFolder& folder : folders) {
            // A folder that went since is passed over; a disk that takes no PDF, or does not
            // answer its write within the bound, leaves the others theirs. One disk at a time:
            // each PDF stands whole before the next is written.
            if (!cardPathsInReach(plan).contains(folder.path()))
                continue;
            auto failed = std::make_shared<std::optional<QString>>();
            const DoorOutcome o = diskAt(folder.path()).tryAsk([folder, name, bytes, failed] {
                try {
                    IO::writeFileDurably(folder, name, *bytes);
                } catch (const std::exception& e) {
                    *failed = QString::fromUtf8(e.what());
                }
            });
            if (!o.answered())
                continue;
            if (*failed) {
                if (why.isEmpty())
                    why = **failed;
                continue;
            }
            written = true;
            if (afterPDFReport)
                afterPDFReport(folder.pathOf(name));
        }
    }
    QList<CardFolder> lacking;
    for (const CardFolder& folder : folders) {
        if (cardPathsInReach(plan).contains(folder.path()))
            lacking.append(folder);
    }
    if (!written && !lacking.isEmpty()) {
        // The verdict stands without the PDF: the card says what is missing and where the same
        // report can be read, instead of a line on a stream nobody on set watches.
        const QString htmlName = Layout::reportDirName + QLatin1Char('/') +
                                 TarvoReport::htmlName(report.cardName, report.generation.value_or(1));
        QString html = lacking.constFirst().pathOf(htmlName);
        for (const CardFolder& folder : lacking) {
            // Looked at through the folder held: a page a link there leads to is no report of this card.
            const std::optional<bool> there = diskAt(folder.path()).answer<bool>([folder, htmlName] {
                const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, htmlName);
                return facts && facts->isFile();
            });
            if (there.value_or(false)) {
                html = folder.pathOf(htmlName);
                break;
            }
        }
        updateStatus([&](JobStatus& s) {
            s.note = QStringLiteral("The PDF report could not be made") + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')')
                     + QStringLiteral("; the HTML report is at ") + html;
        });
    }
    syncLocalReports(plan);
}

std::vector<std::optional<bool>> TarvoJob::pdfReportsStand(const QList<CardFolder>& folders, const TarvoReport& report) const
{
    const auto shared = std::make_shared<const TarvoReport>(report);
    auto looked = std::make_shared<std::vector<std::optional<bool>>>(size_t(folders.size()));
    std::vector<std::function<void()>> looks;
    QStringList cardPaths;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        cardPaths.append(folders[i].path());
        looks.push_back([looked, i, shared, folder = folders[i]] {
            // A card folder whose path no longer leads to the folder held (taken away, or
            // something put in its place) is not looked into: nothing is written for it.
            if (folder.replaced() || !DoorStep::stillAsked())
                return;
            (*looked)[size_t(i)] = pdfReportStands(folder, *shared);
        });
    }
    const std::vector<DoorOutcome> asked = DiskHandle::askEach(disksAt(cardPaths), looks, diskBound());
    std::vector<std::optional<bool>> out(size_t(folders.size()));
    for (size_t i = 0; i < out.size(); ++i)
        if (asked[i].answered() && !asked[i].error)
            out[i] = (*looked)[i];
    return out;
}

DiskHandle TarvoJob::diskAt(const QString& cardPath) const
{
    const double within = diskBound();
    {
        std::lock_guard guard(disksLock_);
        const auto it = disks_.constFind(cardPath);
        if (it != disks_.cend() && it->bound() == within) return *it;
    }
    // A card folder's disk is named by its destination, the folder two above it (<root>/<date>/<card>).
    const DiskHandle reached = DiskHandle::reach(cardPath, within, engine_ ? engine_->ticket() : DiskTicket(),
                                                 parentFolder(parentFolder(QDir::cleanPath(cardPath))));
    std::lock_guard guard(disksLock_);
    disks_.insert(cardPath, reached);
    return reached;
}

QList<DiskHandle> TarvoJob::disksAt(const QStringList& cardPaths) const
{
    QList<DiskHandle> out;
    out.reserve(cardPaths.size());
    for (const QString& p : cardPaths) out.append(diskAt(p));
    return out;
}

bool TarvoJob::pdfReportStands(const CardFolder& folder, const TarvoReport& report)
{
    // Every PDF takes its name by a rename once it is whole: one at its name is complete. It
    // stands for the generation as committed only when it was written once the run had ended
    // (a cancelled run's PDF, written while the verification was pending, is older than the end
    // its finish records; the report keeps that time to the second).
    if (report.verifyPending.value_or(false) || !report.finished.isValid())
        return false;
    // Looked at through the folder held, the name itself as it is: a link there is no PDF of it.
    const std::optional<IO::FileFacts> pdf = IO::fileFacts(
        folder, Layout::reportDirName + QLatin1Char('/') + TarvoReport::pdfName(report.cardName, report.generation.value_or(1)));
    if (!pdf || !pdf->isFile() || pdf->size == 0)
        return false;
    return pdf->modifiedNs / 1000000000 >= report.finished.toSecsSinceEpoch();
}

TarvoReport TarvoJob::withThumbnails(const TarvoReport& report, const QList<CardFolder>& folders, bool makeMissing)
{
    TarvoReport out = report;
    // Clips that had pictures made of them: a RAW clip gets its pictures from the proxy pass, and
    // a clip that was not described has none.
    const auto pictured = [](const ClipEntry& c) {
        return c.info && c.info->width && !c.probeError && c.clip.format != ClipFormat::r3d &&
               c.clip.format != ClipFormat::arriraw;
    };
    const auto missing = [&] {
        return std::any_of(out.clips.cbegin(), out.clips.cend(),
                           [&](const ClipEntry& c) { return pictured(c) && c.thumbnails.isEmpty(); });
    };
    // The JSON report keeps no pictures; the HTML report the run wrote beside it does.
    const QString html = TarvoReport::htmlName(out.cardName, out.generationNumber());
    for (const CardFolder& folder : folders) {
        if (!missing())
            break;
        try {
            const QString page = Layout::reportDirName + QLatin1Char('/') + html;
            HTMLReport::takeThumbnails(out, QString::fromUtf8(diskAt(folder.path()).read<QByteArray>(
                                                [folder, page] { return RecordFiles::read(folder, page); })));
        } catch (const std::exception&) {
            // Another folder's page may hold them (a disk that did not answer is given up for the
            // job); else they are made again below.
        }
    }
    if (!makeMissing || !missing() || folders.isEmpty())
        return out;
    // Made again from the proven copies, as the clip pass made them.
    ProxyRenderer renderer(config_.proxy, tools());
    for (ClipEntry& clip : out.clips) {
        if (isCancelled())
            break;
        if (!pictured(clip) || !clip.thumbnails.isEmpty())
            continue;
        for (const CardFolder& folder : folders) {
            // Only the copies themselves: a link, or anything but a plain file, put where a copy
            // was written (or on the way to it) is never read.
            bool plain = false;
            try {
                plain = diskAt(folder.path()).read<bool>([folder, segments = clip.clip.segments] {
                    return std::all_of(segments.cbegin(), segments.cend(), [&](const QString& file) {
                        const std::optional<IO::FileFacts> copy = IO::fileFacts(folder, file);
                        return copy && copy->isFile();
                    });
                });
            } catch (const std::exception&) {
                // A disk that did not answer: its copies are not read.
            }
            if (!plain)
                continue;
            clip.thumbnails = tryThumbnails(renderer, clip.clip, folder.path(), *clip.info, clip.lut, {});
            if (!clip.thumbnails.isEmpty())
                break;
        }
    }
    return out;
}

void TarvoJob::endRun(const TarvoReport& report, const TarvoPlan& plan, bool printPDFs)
{
    if (plan.mode != PlanMode::full)
        writeEarlierPDFReports(plan, report.generationNumber());
    // The verdict is decided here, once, from the state the run has reached. Every record the
    // run wrote until now says that it is not finished; its end records come first, and only
    // the records written after them tell the verdict. A run stopped at any point before them
    // leaves no record that says the card is safe; one stopped after them leaves the end records
    // that make the verdict final, and what is still missing is written by a Finish.
    TarvoReport ended = report;
    ended.unfinished.reset();
    {
        std::lock_guard guard(lock_);
        if (report_)
            report_->unfinished.reset();
        if (endedReport_)
            endedReport_->unfinished.reset();
    }
    const TarvoReport judged = withDiskFailures(ended, plan);
    // The PDF of the verdict is printed on this computer while the end records and the verdict
    // go to the disks (a card of many files takes seconds of both); it is written only after
    // them, as before.
    std::future<QByteArray> ahead;
    if (printPDFs && printer) {
        const QString pdf = TarvoReport::pdfName(judged.cardName, judged.generation.value_or(1));
        ahead = std::async(std::launch::async, [this, &judged, pdf] {
            return printer->print(judged, pdf, ReportPrinter::timeoutFor(judged, pdfTimeout));
        });
    }
    // Its report files are made while the end records go to the disks; written only after them.
    const Verdict verdict = verdictOf(judged, plan);
    noteRecordsOwed(judged, plan);
    closeRun(ended, plan);
    if (afterEndRecords)
        afterEndRecords();
    recordVerdict(verdict, plan);
    // The PDF report is printed once, from the verdict: no PDF report ever says the run is not
    // finished, and none is written before its end.
    if (printPDFs)
        writePDFReports(judged, plan, false, ahead.valid() ? std::function<QByteArray()>([&ahead] { return ahead.get(); })
                                                           : std::function<QByteArray()>());
    else
        syncLocalReports(plan);
    if (afterPDFReports)
        afterPDFReports();
    failDisksThatWent(plan);
    recordEnded(plan);
    setPhase(JobStatus::Phase::done);
}

void TarvoJob::writeEarlierPDFReports(const TarvoPlan& plan, int generation)
{
    if (!printer || generation <= 1)
        return;
    const QStringList folders = cardPathsInReach(plan);
    for (const QString& folder : folders) {
        CardRecord record;
        try {
            record = diskAt(folder).read<CardRecord>([folder, generation] {
                // Through the card folder held: reports a link or another folder leads to are not these.
                return CardRecord::load(CardFolder::openCard(folder), generation - 1);
            });
        } catch (const std::exception&) {
            // A disk that did not answer is given up for the job: the next folder tells.
            continue;
        }
        if (record.generations.isEmpty())
            continue;
        for (const CardRecord::Generation& g : record.generations) {
            if (g.generation >= generation || g.report.verifyPending.value_or(false))
                continue;
            TarvoReport earlier = g.report;
            if (earlier.unfinished.value_or(false)) {
                // Its run was stopped before its end; this run, which builds on its proven copies,
                // ends it: its records tell its verdict from now on.
                earlier.unfinished.reset();
                recordVerdict(earlier, plan);
            }
            const std::vector<std::optional<bool>> stand = pdfReportsStand(cardFoldersInReach(plan), earlier);
            const bool missing = std::any_of(stand.cbegin(), stand.cend(), [](const std::optional<bool>& s) { return s == false; });
            if (missing)
                writePDFReports(withThumbnails(earlier, cardFoldersInReach(plan), true), plan);
        }
        return;
    }
}

TarvoReport TarvoJob::withDiskFailures(const TarvoReport& report, const TarvoPlan& plan) const
{
    QStringList failures;
    {
        std::lock_guard guard(lock_);
        failures = state_.diskFailures;
    }
    // The status names the disks as the job was given them (an append's refused disks at their
    // places); the plan only those this run writes to.
    failures = planDiskFailures(failures);
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    const QStringList cardPaths = plan.cardPaths();
    TarvoReport printed = report;
    // Each destination of the report is the plan's disk of the same card folder: a report read
    // back (a committed generation a Finish or an append ends with) may list its disks in
    // another order, or disks this run left out. Only where no folder matches at all (the disks
    // reached by other paths now) does the order stand for them.
    const auto same = [](const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); };
    bool anyMatch = false;
    for (const TarvoReport::Destination& dest : printed.destinations)
        for (const QString& path : cardPaths)
            anyMatch = anyMatch || same(dest.cardPath, path);
    for (qsizetype d = 0; d < printed.destinations.size(); ++d) {
        TarvoReport::Destination& dest = printed.destinations[d];
        qsizetype p = -1;
        if (anyMatch) {
            for (qsizetype i = 0; i < cardPaths.size() && p < 0; ++i)
                if (same(dest.cardPath, cardPaths[i]))
                    p = i;
        } else if (printed.destinations.size() == cardPaths.size()) {
            p = d;
        }
        if (p < 0)
            continue;
        QString why = failures.value(p);
        if (why.isEmpty() && out.value(p))
            why = failureInWords(p, *out.value(p));
        if (why.isEmpty())
            continue;
        dest.failure = why;
        // A disk that went, or was given up, had no verification: its line says how it failed.
        if (out.value(p)) {
            dest.verifyMethod.reset();
            dest.verifyNote.reset();
        }
    }
    // A disk an append left out (refused before, or not answering): named as such, in the folder
    // it was given.
    for (const TarvoReport::LeftOutDisk& disk : leftOutDisks()) {
        const bool listed = std::any_of(printed.destinations.cbegin(), printed.destinations.cend(),
                                        [&](const TarvoReport::Destination& d) { return same(d.cardPath, disk.cardPath); }) ||
                            std::any_of(printed.leftOut.cbegin(), printed.leftOut.cend(),
                                        [&](const TarvoReport::LeftOutDisk& d) { return same(d.cardPath, disk.cardPath); });
        if (!listed)
            printed.leftOut.append(disk);
    }
    // One verdict: a report that names a failed disk never says the card became safe to format.
    if (printed.failedDisk())
        printed.safeToFormatSeconds.reset();
    return printed;
}

QList<TarvoReport::LeftOutDisk> TarvoJob::leftOutDisks() const
{
    QList<TarvoReport::LeftOutDisk> out;
    const QStringList given = config_.appendInto.value_or(QStringList());
    for (qsizetype i = 0; i < leftOut_.size() && i < given.size(); ++i)
        if (const std::optional<QString>& why = leftOut_[i])
            out.append({parentFolder(parentFolder(QDir::cleanPath(given[i]))), given[i], *why});
    return out;
}

void TarvoJob::closeRun(const TarvoReport& report, const TarvoPlan& plan)
{
    // Each end record through its disk's door: a disk that does not answer is given up for the
    // job, named with the disks that went, and its folder stays unclosed. Every disk at once: each
    // reads its manifest back before it closes it, and no disk waits for another's.
    const QList<CardFolder> folders = cardFoldersInReach(plan);
    std::vector<std::future<void>> closing;
    for (const CardFolder& folder : folders)
        closing.push_back(std::async(std::launch::async, [generation = report.generationNumber(), folder,
                                                          disk = diskAt(folder.path())] {
            CommittedRecords::close(generation, {folder}, {disk});
        }));
    for (std::future<void>& c : closing)
        c.get();
}

void TarvoJob::failDisksThatWent(const TarvoPlan& plan)
{
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    QStringList failures;
    {
        std::lock_guard guard(lock_);
        failures = state_.diskFailures;
    }
    // By the plan's disks here; the status takes them back at the places the job was given them.
    failures = planDiskFailures(failures);
    while (failures.size() < plan.destRoots.size())
        failures.append(QString());
    QStringList gone;
    for (qsizetype d = 0; d < failures.size(); ++d) {
        const std::optional<QString> why = out.value(d);
        // A disk named already keeps its first failure; one that failed nothing until now (given up
        // after the copy, in the clip pass or the records rewritten after it) fails now: its records
        // were not all written, and a disk that stopped answering holds no copy to format the card on.
        const bool newly = why && failures[d].isEmpty();
        const QString words = newly ? failureInWords(d, *why) : QString();
        gone.append(words);
        if (newly)
            failures[d] = words;
    }
    if (std::all_of(gone.cbegin(), gone.cend(), [](const QString& g) { return g.isEmpty(); }))
        return;
    const QString firstGone = *std::find_if(gone.cbegin(), gone.cend(), [](const QString& g) { return !g.isEmpty(); });
    updateStatus([&](JobStatus& s) {
        s.diskFailures = diskFailuresShown(failures);
        s.safeToFormat = false;
        if (!s.warning)
            s.warning = firstGone;
    });
    recordDisksGone(plan, gone);
    // The run's report, or the one a Finish ended the backup with.
    if (const std::optional<TarvoReport> ended = recordsReport()) {
        const TarvoReport judged = withDiskFailures(*ended, plan);
        // Disk by disk, as the records now tell it: the disks that hold the card beside the one
        // that went, not that one alone.
        if (const std::optional<QString> verdict = judged.disksVerdict())
            updateStatus([&](JobStatus& s) {
                if (s.warning == firstGone)
                    s.warning = *verdict;
            });
        recordVerdict(judged, plan);
        noteRecordsOwed(judged, plan);
        // The PDF printed before the disk was given up told the verdict known then: every disk
        // still in reach takes the one that names the disk that went.
        if (!judged.verifyPending.value_or(false))
            writePDFReports(withThumbnails(judged, cardFoldersInReach(plan), false), plan, true);
    }
}

void TarvoJob::noteRecordsOwed(const TarvoReport& judged, const TarvoPlan& plan)
{
    if (judged.verifyPending.value_or(false))
        return;
    const QList<std::optional<QString>> out = disksOutOfReach(plan);
    std::vector<std::optional<QString>> refusals;
    {
        std::lock_guard guard(lock_);
        refusals = engine_ ? engine_->refusals() : refusals_;
    }
    const QStringList cardPaths = plan.cardPaths();
    for (qsizetype d = 0; d < cardPaths.size() && d < plan.destRoots.size(); ++d) {
        // A disk refused before the copy holds no records of this run to correct.
        if (!out.value(d) || folderRefusal(d) || (size_t(d) < refusals.size() && refusals[size_t(d)]))
            continue;
        RecordsOwed::note(AppSupport::folder(), plan.destRoots[d], cardPaths[d], judged);
    }
}

void TarvoJob::payRecordsOwed()
{
    QStringList roots;
    if (config_.appendInto) {
        for (const QString& cardPath : *config_.appendInto)
            roots << parentFolder(parentFolder(QDir::cleanPath(cardPath)));
    } else {
        roots = config_.destRoots;
    }
    const QString records = AppSupport::folder();
    QList<DiskHandle> owedDisks;
    std::vector<std::function<void()>> steps;
    for (const QString& root : roots) {
        const QList<RecordsOwed::Owed> owed = RecordsOwed::at(records, root);
        if (owed.isEmpty())
            continue;
        // Printed here, outside any door, as the run's own PDF is.
        QList<std::optional<QByteArray>> pdfs;
        for (const RecordsOwed::Owed& o : owed) {
            std::optional<QByteArray> pdf;
            if (printer) {
                try {
                    pdf = printer->print(o.report, TarvoReport::pdfName(o.report.cardName, o.report.generationNumber()),
                                         ReportPrinter::timeoutFor(o.report, pdfTimeout));
                } catch (const std::exception& e) {
                    systemLog(QStringLiteral("PDF report failed: ") + QString::fromUtf8(e.what()));
                }
            }
            pdfs << pdf;
        }
        owedDisks << rootDisk(root);
        steps.push_back([owed, pdfs] {
            for (qsizetype i = 0; i < owed.size() && DoorStep::stillAsked(); ++i)
                RecordsOwed::pay(owed[i], pdfs[i]);
        });
    }
    if (steps.empty())
        return;
    DiskHandle::askEach(owedDisks, steps, engine_ ? engine_->options.stallTimeout : ChildStat::answerLimit);
}

void TarvoJob::recordVerdict(const TarvoReport& judged, const TarvoPlan& plan)
{
    recordVerdict(verdictOf(judged, plan), plan);
}

TarvoJob::Verdict TarvoJob::verdictOf(const TarvoReport& judged, const TarvoPlan& plan)
{
    if (judged.verifyPending.value_or(false))
        return {};
    Verdict verdict;
    // Written again with the clip pictures the HTML reports there hold: the JSON keeps none.
    verdict.report = std::make_shared<const TarvoReport>(withThumbnails(judged, cardFoldersInReach(plan), false));
    verdict.texts = std::async(std::launch::async, [report = verdict.report] { return report->texts(); }).share();
    return verdict;
}

void TarvoJob::recordVerdict(const Verdict& verdict, const TarvoPlan& plan)
{
    if (!verdict.report)
        return;
    const QString name = Layout::reportDirName + QLatin1Char('/') + TarvoReport::jsonName(verdict.report->generationNumber());
    // Made before any disk is asked: the time they take is no disk's, and counts against no bound.
    verdict.texts.wait();
    const TarvoReport& shared = *verdict.report;
    // The JSON this run's end records wrote, when it is this result's (the same run, its
    // verification done): a folder whose file still holds those very bytes holds this run's
    // result, and a card of many files need not parse its report again on every disk.
    std::optional<QByteArray> ours;
    if (engine_) {
        const std::optional<TarvoReport> built = engine_->builtReport();
        if (built && !built->verifyPending.value_or(false) && built->generationNumber() == shared.generationNumber() &&
            built->started.toSecsSinceEpoch() == shared.started.toSecsSinceEpoch())
            ours = engine_->builtJson();
    }
    QList<DiskHandle> disks;
    std::vector<std::function<void()>> steps;
    for (const CardFolder& folder : cardFoldersInReach(plan)) {
        disks.append(diskAt(folder.path()));
        steps.push_back([folder, name, verdict, ours] {
            try {
                // Only a folder that holds this run's result takes the verdict: one whose commit
                // did not happen keeps its pending report, which is what is left to finish there.
                const QByteArray bytes = RecordFiles::read(folder, name);
                const TarvoReport& shared = *verdict.report;
                if (bytes == verdict.texts.get().json)
                    return;
                if (!ours || bytes != *ours) {
                    const TarvoReport there = TarvoReport::fromBytes(bytes);
                    if (there.verifyPending.value_or(false) || there.generationNumber() != shared.generationNumber() ||
                        there.started.toSecsSinceEpoch() != shared.started.toSecsSinceEpoch() || there == shared)
                        return;
                }
                shared.writeReports(folder, false, verdict.texts.get());
            } catch (const std::exception&) {
                // A folder that cannot be read or written keeps its reports: the others still take it.
            }
        });
    }
    // Every disk at once, each through its handle: one that does not answer is given up for the
    // job, and the others take the verdict all the same.
    askOnDisks(disks, steps);
    syncLocalReports(plan);
}


QStringList TarvoJob::writeDayReports(const LogFn& log)
{
    if (!config_.dayReport)
        return {};
    const std::optional<TarvoPlan> p = plan();
    if (!p)
        return {};
    {
        std::lock_guard guard(lock_);
        ++dayReportsWriting_;
    }
    struct Written {
        TarvoJob& job;
        ~Written()
        {
            bool release = false;
            {
                std::lock_guard guard(job.lock_);
                release = --job.dayReportsWriting_ == 0 && job.releaseAsked_;
                if (release) job.releaseAsked_ = false;
            }
            if (release) job.releaseRunState();
        }
    } written {*this};
    // The job has ended and its engine no longer keeps the roots: the day reports keep them
    // while they are written, so that they go only onto the disks the backup was planned on. A
    // disk given up as not answering is not asked for its folder.
    const QList<std::optional<QString>> out = disksOutOfReach(*p);
    // The disks of the roots as the job holds them: every step below goes to one of them.
    const QList<DiskHandle> rootDisksNow = rootDisks(p->destRoots);
    // Each root is held (and looked at) through its disk's door, within the job's bound.
    auto roots = std::make_shared<std::vector<std::shared_ptr<const void>>>(size_t(p->destRoots.size()));
    {
        std::vector<std::function<void()>> keep(size_t(p->destRoots.size()));
        for (qsizetype d = 0; d < p->destRoots.size(); ++d) {
            if (out.value(d) == TarvoEngine::diskHungDuringCopy)
                continue;
            if (const std::optional<RootDisks::Disk> seen = p->rootDisks.value(d))
                keep[size_t(d)] = [roots, d, root = p->destRoots[d], disk = *seen] {
                    (*roots)[size_t(d)] = RootDisks::expect(root, disk);
                };
        }
        askOnDisks(rootDisksNow, keep);
    }
    // The card folders as the run held them; once the job has let them go (an ended job keeps no
    // disk from unmounting), opened again from their roots and taken only where each is still the
    // folder the run held.
    TarvoPlan held = *p;
    const QStringList cardPaths = p->cardPaths();
    // The report this job's records hold (its run's, or the one a Finish ended), for a folder
    // whose identity proves nothing (shared by the steps).
    const auto run = std::make_shared<const std::optional<TarvoReport>>(recordsReport());
    const QString cardName = lastComponent(DayReport::normalize(cardPaths.value(0)));
    // Why a disk of the run gets no day report: said on the card and in the log, naming the disk,
    // for its day report then lacks the card.
    QStringList unwritten;
    const auto notWritten = [&](qsizetype d, const QString& why) {
        unwritten << Msg::dayReportLacksCard(VolumeFacts::diskNameFromPath(p->destRoots.value(d)), cardName, why);
    };
    // Each through its disk's door, within the job's bound.
    auto reopened = std::make_shared<std::vector<std::optional<CardFolder>>>(size_t(held.cardFolders.size()));
    auto notReopened = std::make_shared<std::vector<QString>>(size_t(held.cardFolders.size()));
    std::vector<std::function<void()>> reopen(size_t(held.cardFolders.size()));
    for (qsizetype d = 0; d < held.cardFolders.size() && d < cardPaths.size(); ++d) {
        std::optional<CardFolder>& folder = held.cardFolders[d];
        if (!folder || folder->fd() >= 0)
            continue;
        const FolderIdentity was = folder->identity();
        folder.reset();
        if (out.value(d) == TarvoEngine::diskHungDuringCopy || d >= held.destRoots.size())
            continue;
        reopen[size_t(d)] = [reopened, notReopened, d, was, run, root = held.destRoots[d], cardPath = cardPaths[d]] {
            try {
                // Taken by the one rule that proves a folder. Where its identity tells no folder
                // apart (a FUSE disk), it is not trusted on that word: it is taken only where it
                // holds this run's own report, read through it.
                CardFolder again = CardFolder::open(root, cardPath);
                if (again.identity().proves(was) ||
                    (!was.tellsFoldersApart() && !again.identity().tellsFoldersApart() && *run && (*run)->sameRunIn(again)))
                    (*reopened)[size_t(d)] = again;
                else
                    (*notReopened)[size_t(d)] = Msg::dayReportFolderNotProven();
            } catch (const IOError& e) {
                // Not there, or not reached without a link: nothing is written there.
                (*notReopened)[size_t(d)] = Msg::diskFailureInWords(e.description());
            } catch (const std::exception& e) {
                (*notReopened)[size_t(d)] = QString::fromUtf8(e.what());
            }
        };
    }
    const std::vector<DoorOutcome> reopenedNow = askOnDisks(rootDisksNow, reopen);
    for (size_t d = 0; d < reopen.size(); ++d) {
        if (!reopen[d])
            continue;
        const qsizetype at = qsizetype(d);
        if (reopenedNow[d].answered())
            held.cardFolders[at] = (*reopened)[d];
        // A disk that failed in the job is named by its failure (and a refused one's day report
        // tells its refusal): only a disk that holds the card is told short of its day report.
        if (out.value(at))
            continue;
        if (reopenedNow[d].answer == DoorAnswer::silent)
            notWritten(at, Msg::dayReportDiskSilent(diskBound()));
        else if (!reopenedNow[d].answered())
            notWritten(at, Msg::dayReportDiskWaitedOn());
        else if (!held.cardFolders[at] && !(*notReopened)[d].isEmpty())
            notWritten(at, (*notReopened)[d]);
    }
    // A disk that went since the job ended gets no day report, and holds the card without it.
    if (status().phase == JobStatus::Phase::done)
        failDisksThatWent(held);
    // What later Verify backups found of the day's other copies is read from their folders on
    // the disk: the rebuilt page does not read them as verified again.
    const ReportPrinter* pdf = DayReportService::jobPDF();
    // What the day reports tell, owned by the steps as well: one left behind on a disk that stopped
    // answering comes back, if ever, after this call; it tells nothing once its job gave the disk up.
    struct Told {
        std::mutex lock;
        QStringList said;
        QStringList paths;
    };
    auto told = std::make_shared<Told>();
    const auto pdfFailed = [told](const QString& path, const QString& why) {
        if (!DoorStep::stillAsked())
            return;
        std::lock_guard<std::mutex> g(told->lock);
        told->said << QStringLiteral("The day report PDF ") + path + QStringLiteral(" could not be made (") + why +
                          QStringLiteral("); the HTML day report beside it holds the same.");
    };
    const DayReport::LogFn stepLog = [log](const QString& line) {
        if (log && DoorStep::stillAsked())
            log(line);
    };
    // Each disk's day report through its door, all at once: a disk that stops answering gets its
    // report no more, and the others theirs. The bound leaves room for the report's PDF, printed
    // on this computer while the step waits.
    // Each day folder is on its destination's disk: the step goes to that root's disk, held at
    // the card folder, never to whatever the folder's path leads to now.
    const QList<CardFolder> inReach = cardFoldersInReach(held);
    QList<DiskHandle> dayHandles;
    QList<qsizetype> dayDisks;
    std::vector<std::function<void()>> days;
    for (const CardFolder& folder : inReach) {
        qsizetype disk = 0;
        while (disk < held.cardFolders.size() &&
               !(held.cardFolders[disk] && held.cardFolders[disk]->path() == folder.path()))
            ++disk;
        dayHandles << (disk < rootDisksNow.size() ? rootDisksNow[disk] : diskAt(folder.path())).at(folder.path());
        dayDisks << disk;
        days.push_back([told, folder, pdf, stepLog, pdfFailed] {
            const QStringList written = DayReportService::afterJob({folder}, pdf, stepLog, pdfFailed);
            std::lock_guard<std::mutex> g(told->lock);
            told->paths << written;
        });
    }
    const double dayBound = std::max(engine_ ? engine_->options.stallTimeout : 0.0, 6 * ChildStat::answerLimit);
    const std::vector<DoorOutcome> dayOutcomes = DiskHandle::askEach(dayHandles, days, dayBound);
    for (size_t i = 0; i < dayOutcomes.size(); ++i) {
        if (dayOutcomes[i].answer == DoorAnswer::silent)
            notWritten(dayDisks[qsizetype(i)], Msg::dayReportDiskSilent(dayBound));
        else if (!dayOutcomes[i].answered())
            notWritten(dayDisks[qsizetype(i)], Msg::dayReportDiskWaitedOn());
    }
    QStringList said;
    QStringList paths;
    {
        std::lock_guard<std::mutex> g(told->lock);
        said = told->said;
        paths = told->paths;
    }
    // A disk refused for letter case holds no copy of the card, or not the files appended now:
    // its day report says so, from a record kept in its day folder for every later report of it.
    {
        QList<DiskHandle> refusedDisks;
        std::vector<std::function<void()>> refusedDays;
        for (const RefusedDay& refused : caseRefusedDays(held)) {
            refusedDisks << refused.disk;
            refusedDays.push_back([told, day = std::pair(refused.day, refused.refusal), pdf, stepLog, pdfFailed] {
                const QStringList written = DayReportService::afterRefusals({day}, pdf, stepLog, pdfFailed);
                std::lock_guard<std::mutex> g(told->lock);
                told->paths << written;
            });
        }
        DiskHandle::askEach(refusedDisks, refusedDays, dayBound);
        std::lock_guard<std::mutex> g(told->lock);
        said = told->said;
        paths = told->paths;
    }
    // A disk whose day report lacks the card is named on the card and in the log, with why.
    for (const QString& line : unwritten) {
        if (log)
            log(line);
        else
            systemLog(line);
    }
    said = unwritten + said;
    // A day report whose PDF was not written is named on the card, with why, beside any note it
    // has: the HTML page beside it holds the same report.
    if (!said.isEmpty()) {
        updateStatus([&said](JobStatus& s) {
            QStringList note;
            if (s.note) note << *s.note;
            note << said;
            s.note = note.join(QLatin1Char(' '));
        });
    }
    std::lock_guard guard(lock_);
    dayReports_ = paths;
    return paths;
}

QList<TarvoJob::RefusedDay> TarvoJob::caseRefusedDays(const TarvoPlan& plan) const
{
    struct Refused {
        QString cardPath;
        QString reason;
        std::optional<bool> atAppend; // none: as the disk shows it
        QString root;                 // of the destination the card folder is on
    };
    QList<Refused> found;
    std::vector<std::optional<QString>> refusals;
    {
        std::lock_guard guard(lock_);
        refusals = engine_ ? engine_->refusals() : refusals_;
    }
    const QStringList cardPaths = plan.cardPaths();
    for (qsizetype d = 0; d < cardPaths.size() && size_t(d) < refusals.size(); ++d)
        if (const std::optional<QString>& why = refusals[size_t(d)]; why && Msg::isNamesDifferOnlyByCase(*why))
            found.append({cardPaths[d], *why, plan.mode != PlanMode::full, plan.destRoots.value(d)});
    // Left out of this append for a refusal before: refused at the backup, that disk holds no
    // folder of the card; refused at an append, the backup as it was then. A disk left out for not
    // answering refused no card.
    const QStringList given = config_.appendInto.value_or(QStringList());
    const QStringList givenRoots = destinationRoots();
    for (qsizetype i = 0; i < leftOut_.size() && i < given.size(); ++i)
        if (const std::optional<QString>& why = leftOut_[i]; why && Msg::isNamesDifferOnlyByCase(*why))
            found.append({given[i], *why, std::nullopt, givenRoots.value(i)});

    const std::optional<TarvoReport> held = heldReport();
    const QDateTime at = held && held->started.isValid() ? held->started : QDateTime::currentDateTimeUtc();
    QList<RefusedDay> out;
    for (const Refused& r : found) {
        const QString cardPath = DayReport::normalize(r.cardPath);
        const QString day = parentFolder(cardPath);
        // Asked on the disk of its destination, held at the day folder: a disk that does not
        // answer gets nothing, nor one whose date folder is a link or is not there. Looked at
        // through the folder above the day held open, each name as it is (a link not followed).
        const DiskHandle disk = rootDisk(r.root.isEmpty() ? parentFolder(day) : r.root).at(day);
        auto there = std::make_shared<std::pair<bool, bool>>(false, false);
        // Opened from the destination's root, as every folder of a backup: a folder above the day
        // that is a link or another mount leads to no day of this disk.
        const QString above = parentFolder(day);
        const QString given = r.root.isEmpty() ? QString() : DayReport::normalize(r.root);
        const QString root = !given.isEmpty() && (above == given || above.startsWith(given + QLatin1Char('/'))) ? given : above;
        const DoorOutcome o = disk.tryAsk([there, day, cardPath, root, above] {
            const CardFolder held = CardFolder::open(root, above);
            const std::optional<IO::FileFacts> dayFacts = IO::fileFacts(held, lastComponent(day));
            there->first = dayFacts && dayFacts->kind == IO::FileFacts::Kind::folder;
            if (there->first && DoorStep::stillAsked())
                there->second = IO::fileFacts(held, lastComponent(day) + QLatin1Char('/') + lastComponent(cardPath)).has_value();
        });
        if (!o.answered() || !there->first)
            continue;
        const bool atAppend = r.atAppend.value_or(there->second);
        out.append({day, DayRefusal{lastComponent(cardPath), r.reason, at, atAppend}, disk});
    }
    return out;
}

QStringList TarvoJob::writtenDayReports() const
{
    std::lock_guard guard(lock_);
    return dayReports_;
}

std::optional<QString> TarvoJob::finishing(const JobStatus& status, bool clipDone, const QStringList& verifying)
{
    switch (status.phase) {
    case JobStatus::Phase::copying:
        return fileText({status.copy ? status.copy->currentFile : QString()});
    case JobStatus::Phase::verifying:
        return status.copy ? fileText(status.copy->verifyingFiles) : std::nullopt;
    case JobStatus::Phase::analyzing:
        if (!clipDone && !status.clipName.isEmpty())
            return QStringLiteral("clip ") + status.clipName;
        return std::nullopt;
    case JobStatus::Phase::proxies:
        if (!clipDone && !status.clipName.isEmpty())
            return QStringLiteral("the proxy of clip ") + status.clipName;
        return std::nullopt;
    case JobStatus::Phase::finishingVerification:
        return fileText(verifying);
    default:
        return std::nullopt;
    }
}

SpaceExtra TarvoJob::spaceExtra(const SourceScan& scan) const
{
    return SpaceEstimator::extra(ClipDetector::detect(scan.files), config_.proxy, tools());
}

ExternalTools TarvoJob::tools(QStringList* silent) const
{
    std::lock_guard<std::mutex> g(toolsLock_);
    if (!tools_)
        tools_ = config_.tools.answeringChoices(&silentTools_).resolved();
    if (silent)
        *silent = silentTools_;
    return *tools_;
}

} // namespace tarvo

#include "verify/VerifyInProxy.h"

#include <QRegularExpression>

namespace tarvo {

std::shared_ptr<VerifySession::Lease> TarvoJob::leaseFor(const Clip& clip, int dest) const
{
    const auto session = verifySession();
    if (!session)
        return nullptr;
    return session->prepare(clip, dest, [this] { return isCancelled(); }, postWorker());
}

QString TarvoJob::redactRangeURLs(const QString& text)
{
    static const QRegularExpression token(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+/)[0-9A-Fa-f]+/"));
    QString out = text;
    out.replace(token, QStringLiteral("\\1\u2026/"));
    return out;
}

} // namespace tarvo
