#include "texts/JobCardState.h"

#include "texts/Fmt.h"

#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "copy/Engine.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/Texts.h"
#include "foundation/VerifyMessages.h"
#include "job/QueueRules.h"
#include "platform/ChildStat.h"
#include "media/ClipContent.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tarvoapp {

using tarvo::JobStatus;
using Phase = tarvo::JobStatus::Phase;

namespace {

QString plural(int64_t n, const QString& one, const QString& many) { return n == 1 ? one : many; }

double clampUnit(double v) { return Fraction::unit(v); }

double seconds(const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() || !to.isValid()) return 0;
    return double(from.msecsTo(to)) / 1000.0;
}

// The steps of a list of labels with one active step (or every step pending/done).
enum class StepMode { allPending, active, allDone, none };

QList<PhaseStep> makeSteps(const QStringList& labels, StepMode mode, int active, double fill)
{
    QList<PhaseStep> out;
    if (mode == StepMode::none) return out;
    for (int i = 0; i < labels.size(); ++i) {
        PhaseStep s;
        s.number = i + 1;
        s.label = labels[i];
        if (mode == StepMode::allPending) {
            s.state = PhaseStep::State::pending;
            s.fill = 0;
        } else if (mode == StepMode::allDone || i < active) {
            s.state = PhaseStep::State::done;
            s.fill = 1;
        } else if (i == active) {
            s.state = PhaseStep::State::active;
            s.fill = clampUnit(fill);
        } else {
            s.state = PhaseStep::State::pending;
            s.fill = 0;
        }
        out << s;
    }
    return out;
}

// Tooltip, link and link use of chain element k.
struct ChainFacts {
    std::optional<QString> tooltip;
    std::optional<QString> link;
    std::optional<double> linkUse;
};

ChainFacts chainFacts(const std::optional<QList<tarvo::ChainElement>>& chain, int k)
{
    ChainFacts f;
    if (!chain || k < 0 || k >= chain->size()) return f;
    const tarvo::ChainElement& e = (*chain)[k];
    f.tooltip = e.role + QLatin1Char(' ') + e.product + QStringLiteral(" \u2014 ") + e.connection;
    f.link = JobCardState::linkText(e);
    if (e.linkMBps && *e.linkMBps > 0) f.linkUse = e.mbps / *e.linkMBps;
    return f;
}

QString lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const QString name = QFileInfo(p).fileName();
    return name;
}

} // namespace

QString JobCardState::kindName(Kind kind)
{
    switch (kind) {
    case Kind::waiting: return QStringLiteral("waiting");
    case Kind::running: return QStringLiteral("running");
    case Kind::done: return QStringLiteral("done");
    case Kind::problem: return QStringLiteral("problem");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::cancelled: return QStringLiteral("cancelled");
    }
    return QString();
}

JobCardState::Kind JobCardState::kindOf(const JobStatus& status, const std::optional<tarvo::TarvoReport>& report)
{
    switch (status.phase) {
    case Phase::waiting: return Kind::waiting;
    case Phase::cancelled: return Kind::cancelled;
    case Phase::done:
    case Phase::failed:
        if (report) {
            const bool good = report->success() && report->verified && status.safeToFormat && !status.warning;
            return good ? Kind::done : Kind::problem;
        }
        if (status.phase == Phase::failed) return Kind::failed;
        return status.safeToFormat && !status.warning ? Kind::done : Kind::problem;
    default: return Kind::running;
    }
}

namespace {

// An append or a finish first checks the card against the earlier backup: a step of its own
// before the others.
QList<PhaseStep> withCheck(QList<PhaseStep> steps, const JobStatus& status, const tarvo::JobConfig& config,
                           double fraction)
{
    if (!config.appendInto || steps.isEmpty()) return steps;
    PhaseStep check;
    check.number = 1;
    check.label = QStringLiteral("Check");
    if (status.phase == Phase::waiting) {
        check.state = PhaseStep::State::pending;
    } else if (status.phase == Phase::checking) {
        check.state = PhaseStep::State::active;
        check.fill = clampUnit(fraction);
    } else {
        check.state = PhaseStep::State::done;
        check.fill = 1;
    }
    for (PhaseStep& step : steps) ++step.number;
    steps.prepend(check);
    return steps;
}

// The reports as the step under way: every step before `afterCopy` is done, the report step (the
// last) is active, and the steps between wait. The copy writes the card's reports on its disks as
// soon as it has read its copies back, before the clip pass or the proxies run: a disk that keeps
// those reports waiting holds the report step, not the read-back that has ended.
QList<PhaseStep> reportSteps(const QStringList& labels, int afterCopy, double fill)
{
    const int report = int(labels.size()) - 1;
    QList<PhaseStep> steps = makeSteps(labels, StepMode::active, report, fill);
    for (int i = afterCopy; i < report; ++i) {
        steps[i].state = PhaseStep::State::pending;
        steps[i].fill = 0;
    }
    return steps;
}

} // namespace

QList<PhaseStep> JobCardState::stepsFor(const JobStatus& status, const tarvo::JobConfig& config, double fraction)
{
    // While the check runs, the steps after it wait.
    JobStatus shown = status;
    if (status.phase == Phase::checking) shown.phase = Phase::waiting;
    const double rest = status.phase == Phase::checking ? 0 : fraction;
    return withCheck(shown.verifyInProxy ? proxySteps(shown, rest) : copySteps(shown, config, rest), status, config,
                     fraction);
}

QList<PhaseStep> JobCardState::copySteps(const JobStatus& status, const tarvo::JobConfig& config, double fraction)
{
    QStringList labels {QStringLiteral("Copy")};
    if (config.verify) labels << QStringLiteral("Verify");
    if (config.proxy.enabled) labels << QStringLiteral("Proxy");
    else if (config.analyzeClips) labels << QStringLiteral("Analysis");
    labels << QStringLiteral("Report");
    const int report = int(labels.size()) - 1;
    switch (status.phase) {
    case Phase::waiting:
    case Phase::checking: return makeSteps(labels, StepMode::allPending, -1, 0);
    case Phase::copying: return makeSteps(labels, StepMode::active, 0, fraction);
    // Every byte is written: the disks' caches are flushed, which counts nothing of its own.
    case Phase::flushing: return makeSteps(labels, StepMode::active, 0, 1);
    case Phase::verifying: return makeSteps(labels, StepMode::active, 1, fraction);
    // Without the copy's result the copy itself writes its reports, before the clip pass or the
    // proxies; with it, the job writes its own at its end, once every other step is behind it.
    case Phase::reporting:
        return reportSteps(labels, status.copySucceeded ? report : int(labels.indexOf(config.verify ? "Verify" : "Copy")) + 1,
                           fraction);
    case Phase::analyzing:
    case Phase::proxies: {
        int i = int(labels.indexOf(QStringLiteral("Proxy")));
        if (i < 0) i = int(labels.indexOf(QStringLiteral("Analysis")));
        if (i < 0) i = report;
        return makeSteps(labels, StepMode::active, i, fraction);
    }
    case Phase::finishingVerification:
        // A finish that found every file copied reads every copy back: its Verify step is under
        // way, filled with the bytes read back.
        if (config.verify && status.verifyTotal >= 1)
            return makeSteps(labels, StepMode::active, 1,
                             std::min(1.0, double(status.verifyDone) / double(status.verifyTotal)));
        return makeSteps(labels, StepMode::allDone, -1, 0);
    case Phase::done: return makeSteps(labels, StepMode::allDone, -1, 0);
    case Phase::failed:
    case Phase::cancelled: return {};
    }
    return {};
}

QList<PhaseStep> JobCardState::proxySteps(const JobStatus& status, double fraction)
{
    const QStringList labels {QStringLiteral("Copy"), QStringLiteral("Proxy"), QStringLiteral("Verify"),
                              QStringLiteral("Report")};
    switch (status.phase) {
    case Phase::waiting:
    case Phase::checking: return makeSteps(labels, StepMode::allPending, -1, 0);
    case Phase::copying: return makeSteps(labels, StepMode::active, 0, fraction);
    case Phase::flushing: return makeSteps(labels, StepMode::active, 0, 1);
    case Phase::verifying: return makeSteps(labels, StepMode::allDone, -1, 0);
    case Phase::reporting: return reportSteps(labels, status.copySucceeded ? 3 : 1, fraction);
    case Phase::analyzing:
    case Phase::proxies: return makeSteps(labels, StepMode::active, 1, fraction);
    case Phase::finishingVerification: {
        double fill = fraction;
        if (status.verifyTotal >= 1) fill = std::min(1.0, double(status.verifyDone) / double(status.verifyTotal));
        return makeSteps(labels, StepMode::active, 2, fill);
    }
    case Phase::done: return makeSteps(labels, StepMode::allDone, -1, 0);
    case Phase::failed:
    case Phase::cancelled: return {};
    }
    return {};
}

std::pair<QString, QString> JobCardState::headline(Kind kind, const QString& name, const JobStatus& status,
                                                   const std::optional<tarvo::TarvoReport>& report,
                                                   const QStringList& destNames)
{
    switch (kind) {
    case Kind::done: {
        const QString title = name + QStringLiteral(" \u2014 safe to format");
        if (report) {
            QString text = safeText(report->totalFiles, int(report->destinations.size()));
            if (status.phase == Phase::failed)
                text += QStringLiteral(" Processing after the copy failed: ") +
                        status.error.value_or(QStringLiteral("unknown error"));
            return {title, text};
        }
        return {title, status.note.value_or(QStringLiteral("Nothing new to copy."))};
    }
    case Kind::problem: {
        QString title = status.safeToEject ? name + QStringLiteral(" \u2014 safe to eject, don't format yet")
                                           : name + QStringLiteral(" \u2014 don't eject the card yet");
        if (report) {
            if (status.phase == Phase::failed && status.error) return {title, *status.error};
            // Disk by disk: which disks hold the card, and why the others do not. A card file that
            // could not be read is in no copy at all: that comes first, and no disk is called
            // verified as if it held the whole card.
            const std::optional<QString> unreadable = unreadableText(*report);
            if (const auto perDisk = diskText(status.diskFailures, destNames, report->verified, bool(unreadable)))
                return {title, unreadable ? *unreadable + QLatin1Char(' ') + *perDisk : *perDisk};
            const bool success = report->success();
            if (success && report->verified) {
                if (status.warning) return {title, *status.warning};
                if (report->verifyPending.value_or(false))
                    return {title, QStringLiteral("The verification hasn't finished yet.")};
                return {title, QStringLiteral("The verification result isn't written on every destination yet.")};
            }
            if (success)
                return {name + QStringLiteral(" \u2014 copied without verification"),
                        QStringLiteral("Without verification you can't be sure the data on the disk is good.")};
            return {title, problemText(*report, destNames)};
        }
        if (status.warning) return {title, *status.warning};
        if (status.error) return {title, *status.error};
        return {title, QStringLiteral("The backup isn't complete yet.")};
    }
    case Kind::failed:
        return {name + QStringLiteral(" \u2014 offload failed"),
                status.error.value_or(QStringLiteral("The copy didn't finish."))};
    case Kind::cancelled: {
        QString text;
        if (status.safeToFormat)
            text = QStringLiteral("The copy is done and verified; only the processing after it was cancelled.");
        else if (status.safeToEject)
            text = QStringLiteral("The copy is done but not verified \u2014 the card is safe to eject; don't format it.");
        else if (const auto kept = report ? keptText(*report) : std::nullopt)
            text = QStringLiteral("The card isn't fully backed up \u2014 ") + *kept;
        else
            text = QStringLiteral("The card isn't fully backed up \u2014 copy it again in full.");
        return {name + QStringLiteral(" \u2014 cancelled"), text};
    }
    case Kind::waiting:
    case Kind::running: return {name, QString()};
    }
    return {name, QString()};
}

std::optional<JobCardState::KeptFiles> JobCardState::keptOf(const tarvo::TarvoReport& report)
{
    KeptFiles kept;
    for (const tarvo::TarvoReport::FileEntry& f : report.files) {
        bool onEvery = !f.destinations.isEmpty();
        for (const QString& state : f.destinations)
            onEvery = onEvery && (state == QLatin1String("written") || state == QLatin1String("verified"));
        if (!onEvery) continue;
        ++kept.files;
        kept.bytes += f.size;
    }
    if (kept.files == 0 || report.destinations.isEmpty()) return std::nullopt;
    kept.disks = int(report.destinations.size());
    kept.folder = kept.disks == 1 ? report.destinations[0].cardPath
                                  : QStringLiteral("\u2026/") + report.date + QLatin1Char('/') + report.cardName;
    return kept;
}

QString JobCardState::damagedLaterText(const QStringList& disks)
{
    QStringList shown;
    for (const QString& d : disks) shown << tarvo::Texts::inLine(d);
    QString list = shown.join(QStringLiteral(" and "));
    return QStringLiteral("A later Verify backup found ") +
           (disks.size() == 1 ? QStringLiteral("the copy on ") : QStringLiteral("the copies on ")) + list +
           QStringLiteral(" damaged \u2014 do not format the card before it is copied again.");
}

QString JobCardState::filesOnNoDiskText(int64_t files)
{
    return QStringLiteral("The card now holds ") + QString::number(files) +
           plural(files, QStringLiteral(" file that is on no disk"), QStringLiteral(" files that are on no disk")) +
           QStringLiteral(" \u2014 do not format it before ") +
           plural(files, QStringLiteral("it is"), QStringLiteral("they are")) + QStringLiteral(" copied.");
}

std::optional<QString> JobCardState::keptText(const tarvo::TarvoReport& report)
{
    // What each disk holds: a disk given up (or one that fell behind) holds fewer finished files
    // than the others, and then each disk is named with its own count.
    QList<int> perDisk(report.destinations.size(), 0);
    QList<int64_t> perDiskBytes(report.destinations.size(), 0);
    for (const tarvo::TarvoReport::FileEntry& f : report.files)
        for (qsizetype i = 0; i < f.destinations.size() && i < perDisk.size(); ++i)
            if (f.destinations[i] == QLatin1String("written") || f.destinations[i] == QLatin1String("verified")) {
                ++perDisk[i];
                perDiskBytes[i] += f.size;
            }
    const auto kept = keptOf(report);
    const bool even = std::all_of(perDisk.cbegin(), perDisk.cend(), [&](int n) { return n == (kept ? kept->files : 0); });
    if (!even) {
        QStringList held;
        for (qsizetype i = 0; i < perDisk.size(); ++i)
            held << (perDisk[i] == 0 ? QStringLiteral("none")
                                     : QString::number(perDisk[i]) + QLatin1Char(' ')
                                           + plural(perDisk[i], QStringLiteral("finished file"), QStringLiteral("finished files"))
                                           + QStringLiteral(" (") + Fmt::bytes(perDiskBytes[i]) + QLatin1Char(')'))
                        + QStringLiteral(" in ") + report.destinations[i].cardPath;
        return QStringLiteral("the disks hold ") + held.join(QStringLiteral(", "))
               + QStringLiteral(". Copy the card again in full: the next backup goes to a new folder beside this one.");
    }
    if (!kept) return std::nullopt;
    return QString::number(kept->files) + QLatin1Char(' ') +
           plural(kept->files, QStringLiteral("finished file"), QStringLiteral("finished files")) + QStringLiteral(" (") +
           Fmt::bytes(kept->bytes) + (kept->files == 1 ? QStringLiteral(") stays in ") : QStringLiteral(") stay in ")) +
           kept->folder +
           (kept->disks == 1 ? QStringLiteral(" on the disk") : QStringLiteral(" on each disk")) +
           QStringLiteral(". Copy the card again in full: the next backup goes to a new folder beside this one.");
}

JobCardState JobCardState::make(const JobView& view)
{
    JobCardState s;
    // 1. The working status; a content warning the user confirmed no longer counts. A job that
    // has not ended has no verdict yet: nothing of its card says safe.
    JobStatus status = view.status.told();
    const bool contentWarning = status.contentWarnings > 0 && status.warning &&
                                *status.warning == tarvo::VIPMsg::contentWarnings(status.contentWarnings);
    if (view.contentConfirmed && contentWarning) status.warning.reset();

    // 2.–3. The name.
    const QStringList& destNames = view.destNames;
    s.name = view.plan ? view.plan->cardName : view.sourceName;
    if (view.config.appendInto) {
        s.name = appendName(s.name, view.finish || status.finishesInterrupted);
        s.nameEnd = appendName(QString(), view.finish || status.finishesInterrupted);
    }

    // 4. Kind and phase.
    s.kind = kindOf(status, view.report);
    s.phase = status.phase;

    // 5. What is copied and where.
    if (view.plan) {
        s.sub = QString::number(view.plan->files) + QLatin1Char(' ') +
                plural(view.plan->files, QStringLiteral("file"), QStringLiteral("files")) + QStringLiteral(" \u00b7 ") +
                Fmt::bytes(view.plan->bytes);
        if (view.config.verify)
            s.sub += status.verifyInProxy ? QStringLiteral(" \u00b7 verify during proxy render")
                                          : QStringLiteral(" \u00b7 verify by read-back");
        s.path = QStringLiteral("\u2026/") + view.plan->date + QLatin1Char('/') + view.plan->cardName + QLatin1Char('/');
    } else {
        QStringList parts;
        // A finish with nothing left to copy says what it proves rather than "~0 B". Whether it
        // reads the copies back is the job's decision (its folders, its records): once made, the
        // header says it, in the figures the read-back then counts; before, a finish with only
        // its reports left claims neither.
        if (view.finish && status.readBackPlan)
            parts << readBackPlanSub(*status.readBackPlan, view.reportsOnly);
        else if (view.finish && view.reportsOnly)
            parts << reportsOnlyPendingSub;
        else if (view.finish && view.estimatedBytes.value_or(0) == 0 && view.verifyBytes)
            parts << QStringLiteral("nothing to copy \u00b7 ~") + Fmt::bytes(*view.verifyBytes) + QStringLiteral(" to verify");
        else if (view.estimatedBytes)
            parts << QStringLiteral("~") + Fmt::bytes(*view.estimatedBytes);
        const int n = view.disks.value_or(int(destNames.size()));
        parts << QString::number(n) + QLatin1Char(' ') + plural(n, QStringLiteral("disk"), QStringLiteral("disks"));
        s.sub = parts.join(QStringLiteral(" \u00b7 "));
    }

    // 6.–11. Buttons and content.
    s.canCancel = view.isRunning || status.phase == Phase::waiting;
    s.showEject = view.showEject;
    s.ejecting = view.ejecting;
    s.ejected = view.ejected;
    s.hasReport = view.report && view.plan;
    s.hasProxies = view.report && view.report->proxy && view.report->proxy->enabled && status.proxiesDone > 0;
    if (view.report) {
        for (const tarvo::ClipEntry& e : view.report->contentWarnings()) {
            const std::optional<QString> k = e.content ? e.content->kind : std::nullopt;
            const QString tc = e.content && e.content->timecode ? *e.content->timecode : QStringLiteral("?");
            s.defects << e.clip.name + QStringLiteral(" \u2014 ") + tarvo::ClipContent::kindText(k) +
                             QStringLiteral(" at ") + tc;
        }
    }
    s.canConfirmContent = !view.contentConfirmed && status.contentWarnings > 0 && status.safeToFormat &&
                          JobStatus::isFinished(status.phase);

    // 12. A waiting card.
    if (s.kind == Kind::waiting) {
        s.title = waitingInQueue;
        if (view.waitsForPausedJob) s.waitingHint = tarvo::PausedQueue::waitingText;
        else if (view.oneAtATime && view.otherJobActive) s.waitingHint = tarvo::PausedQueue::oneAtATimeText;
        return s;
    }

    // 13. The chips.
    const auto chips = tarvo::JobProgress::chips(status, view.contentConfirmed, status.contentWarnings);
    s.ejectChip = chips.first;
    s.formatChip = chips.second;
    // A card already out is not told to stay in.
    if (view.cardOut && view.isRunning && !status.safeToEject)
        s.ejectChip = tarvo::CardChip{cardOutChip, tarvo::CardTone::warning};

    // 14. A finished card.
    if (s.kind != Kind::running) {
        std::tie(s.title, s.text) = headline(s.kind, s.name, status, view.report, destNames);
        // A note beside a report (a PDF that could not be made, a day report that lacks the card)
        // follows the verdict's text; so it does on a card that holds no copy of its own whose
        // verdict is a problem (a Finish that left a disk out). The verdict's text may end without
        // a stop (a disk's failure): the note is a sentence of its own.
        if ((view.report || s.kind == Kind::problem) && status.note && !status.note->isEmpty())
            s.text = s.text.isEmpty() ? *status.note : tarvo::Texts::sentence(s.text) + QStringLiteral(" ") + *status.note;
        if (s.kind != Kind::cancelled && view.report) {
            std::optional<double> secs;
            if (view.startedAt && view.finishedAt)
                secs = std::max(0.0, seconds(*view.startedAt, *view.finishedAt) - status.pausedTotal);
            s.summary = summaryFields(*view.report, secs);
            if (!view.report->success()) {
                s.failed = failedRows(*view.report, destNames);
                s.moreFailed = moreFiles(int(view.report->failedFiles().size()));
            }
        }
        s.thumbs = view.thumbs;
        s.moreThumbs = view.moreThumbs;
        // A copy found damaged after the run outweighs what the run proved: the card may hold the
        // only whole copy of those files, and this card is what an assistant reads before formatting.
        if (!view.damagedLater.isEmpty() && (s.kind == Kind::done || s.kind == Kind::problem)) {
            s.kind = Kind::problem;
            s.title = s.name + QStringLiteral(" \u2014 don't format the card");
            s.text = damagedLaterText(view.damagedLater);
            s.formatChip = tarvo::CardChip {QStringLiteral("Do not format"), tarvo::CardTone::error};
        }
        // A later run into the same folders ended short of safe (a disk given up in an append, a
        // finish that found a fault): the card's verdict is that run's now, and this one, which
        // proved only its own files, may not call the card safe beside it.
        if (view.laterRunNotSafe && s.kind == Kind::done) {
            s.kind = Kind::problem;
            s.title = s.name + QStringLiteral(" \u2014 don't format the card");
            s.text = laterRunNotSafeText;
            s.ejectChip = tarvo::CardChip {QStringLiteral("Do not eject"), tarvo::CardTone::warning};
            s.formatChip = tarvo::CardChip {QStringLiteral("Do not format"), tarvo::CardTone::error};
            s.showEject = false;
            s.canConfirmContent = false;
        }
        // The card put back holds files no disk has: what the backup proved no longer covers it.
        // It stays in the reader for them to be appended, and nothing here calls it safe.
        if (view.filesOnNoDisk > 0 && (s.kind == Kind::done || s.kind == Kind::problem)) {
            s.kind = Kind::problem;
            s.title = s.name + QStringLiteral(" \u2014 don't format the card");
            s.text = filesOnNoDiskText(view.filesOnNoDisk);
            s.ejectChip = tarvo::CardChip {QStringLiteral("Do not eject"), tarvo::CardTone::warning};
            s.formatChip = tarvo::CardChip {QStringLiteral("Do not format"), tarvo::CardTone::error};
            s.showEject = false;
            s.canConfirmContent = false;
        }
        return s;
    }

    // 15. A running card. The check before an append or a finish cannot be held by a pause: the
    // job would only pause once it copies.
    s.canPause = view.isRunning && status.phase != Phase::checking;
    s.paused = status.paused;
    s.pauseText = tarvo::JobProgress::pauseText(status);
    if (view.cardOut && status.paused && status.pauseHeld && !status.safeToEject) s.pauseText = cardOutPaused;
    if (view.cancelled) {
        s.pauseText = tarvo::JobProgress::cancellingText(status.phase);
        s.canCancel = false;
        s.canPause = false;
    }
    s.steps = stepsFor(status, view.config, view.phaseProgress);
    // The figure is the active step's, as its bar shows it: a step whose own work is done while
    // the job finishes it (the disks' caches flushed after the copy) stands full, never at the
    // 0 % of a phase that counts nothing.
    std::optional<double> activeFill;
    for (const PhaseStep& step : s.steps)
        if (step.state == PhaseStep::State::active) activeFill = step.fill;
    s.percent = Fraction::percentDown(activeFill.value_or(view.phaseProgress));
    // A cancel ends the job soon whatever was left: no time left while it is under way.
    if (!status.paused && !view.cancelled) s.remaining = remainingText(status.phase, view.eta);
    JobView working = view;
    working.status = status;
    s.rows = transferRows(working, destNames);
    std::tie(s.fileCaption, s.fileValue) = fileLine(status, view.plan ? std::optional<int>(view.plan->files) : std::nullopt);
    if (status.phase == Phase::copying && !status.paused && view.chain)
        s.brake = brakeSentence(view.brake, view.chain, destNames);
    // A disk that keeps the run waiting (the while before the run gives it up: a step before the
    // copy, a write, the flush, the read-back's open or a read, a step of the job's own after the
    // copy: the reports, the end records, a Finish's reads) is not merely the slowest link: the
    // card names it, how long it has waited and when it gives it up, instead of "0 %" and no rate.
    if (!status.paused)
        if (const auto waiting = waitingDisksText(status, destNames)) {
            s.brake = waiting;
            // A file still out on a disk is not done, whatever the bytes handed over say.
            if (s.percent) s.percent = std::min(*s.percent, 99);
        }
    // A card that does not answer while the job reads it (the check before an append or a
    // finish, the copy) holds the job inside a read of it: the card says so, with no rate of
    // nothing, no time left and no card reader named as merely the slowest link. The disks get
    // nothing from it: no rate of theirs is measured either.
    if (view.cardSilent && (status.phase == Phase::checking || status.phase == Phase::copying)) {
        s.cardProblem = tarvo::CardExaminer::notAnswering();
        s.brake.reset();
        s.remaining.reset();
        for (TransferRow& r : s.rows) {
            if (r.problem) continue;
            r.rate = noRate;
            r.linkUse.reset();
        }
    }
    s.safeWhileRunning = status.safeToEject;
    s.safeFormat = status.safeToFormat;
    return s;
}

// ---- Rows and texts

QString JobCardState::rateText(double bytesPerSecond)
{
    return tarvo::formatLiveRate(bytesPerSecond);
}

QList<TransferRow> JobCardState::transferRows(const JobView& view, const QStringList& destNames)
{
    const JobStatus& st = view.status;
    QList<TransferRow> out;
    auto at = [](const auto& list, qsizetype i, auto fallback) {
        return i >= 0 && i < list.size() ? list[i] : fallback;
    };
    const bool proxyPhase =
        st.phase == Phase::analyzing || st.phase == Phase::proxies || st.phase == Phase::finishingVerification;
    // The verification beside the proxies, and the read-back of a finish that found every file
    // copied (its own finishing verification): one row per disk, counting the bytes read back.
    const bool verifyRows = (st.verifyInProxy && proxyPhase) || st.phase == Phase::finishingVerification;
    if (verifyRows && !st.verifyTotalByDest.isEmpty()) {
        for (int i = 0; i < destNames.size() && i < st.verifyTotalByDest.size(); ++i) {
            TransferRow r;
            r.id = i + 1;
            r.number = i + 1;
            r.name = destNames[i];
            const double total = double(std::max<int64_t>(1, st.verifyTotalByDest[i]));
            r.share = std::min(1.0, double(at(st.verifyDoneByDest, i, int64_t(0))) / total);
            r.rate = rateText(at(view.verifyRates, i, 0.0));
            const ChainFacts f = chainFacts(view.chain, i + 1);
            r.tooltip = f.tooltip;
            r.link = f.link;
            r.linkUse = f.linkUse;
            const QString problem = st.copy ? at(st.copy->destProblems, i, QString()) : QString();
            if (!problem.isEmpty()) {
                r.problem = tarvo::Msg::diskFailureInWords(problem);
                r.rate = failedRate;
                r.linkUse.reset();
            }
            out << r;
        }
    } else if (st.copy && (st.phase == Phase::copying || st.phase == Phase::flushing || st.phase == Phase::verifying)) {
        const tarvo::ProgressSnapshot& c = *st.copy;
        const double total = double(std::max<int64_t>(1, c.totalBytes));
        if (st.phase != Phase::verifying) {
            TransferRow r;
            r.id = 0;
            r.name = QStringLiteral("Card read");
            r.share = clampUnit(double(c.readBytes + c.takenBytes) / total);
            r.rate = rateText(view.readRate);
            const ChainFacts f = chainFacts(view.chain, 0);
            r.tooltip = f.tooltip;
            r.link = f.link;
            r.linkUse = f.linkUse;
            out << r;
        }
        for (int i = 0; i < destNames.size(); ++i) {
            TransferRow r;
            r.id = i + 1;
            r.number = i + 1;
            r.name = destNames[i];
            r.share = st.phase == Phase::verifying ? clampUnit(c.verifyShare(i))
                                                   : clampUnit(double(at(c.writtenBytes, i, int64_t(0))) / total);
            r.rate = rateText(at(view.destRates, i, 0.0));
            const ChainFacts f = chainFacts(view.chain, i + 1);
            r.tooltip = f.tooltip;
            r.link = f.link;
            r.linkUse = f.linkUse;
            // A disk that failed shows it at once, while the card goes on to the others.
            const QString problem = at(c.destProblems, i, QString());
            if (!problem.isEmpty()) {
                r.problem = tarvo::Msg::diskFailureInWords(problem);
                r.rate = failedRate;
                r.linkUse.reset();
            }
            out << r;
        }
    }
    if (st.paused)
        for (TransferRow& r : out) {
            if (r.problem) continue;
            r.rate = QStringLiteral("\u2014");
            r.linkUse.reset();
        }
    return out;
}

QString JobCardState::linkText(const tarvo::ChainElement& element)
{
    QStringList pieces {element.product.trimmed()};
    const int comma = int(element.connection.indexOf(QLatin1Char(',')));
    if (comma < 0) pieces << element.connection.trimmed();
    else pieces << element.connection.left(comma).trimmed() << element.connection.mid(comma + 1).trimmed();
    pieces.removeAll(QString());
    return pieces.join(QStringLiteral(" \u00b7 "));
}

QString JobCardState::readBackPlanSub(const tarvo::JobStatus::ReadBackPlan& plan, bool reportsOnly)
{
    if (plan.copies <= 0) return reportsOnlySub;
    QString text = QStringLiteral("nothing to copy \u00b7 reads back ") + QString::number(plan.copies) +
                   plural(plan.copies, QStringLiteral(" copy"), QStringLiteral(" copies")) + QStringLiteral(" \u00b7 ") +
                   Fmt::bytes(plan.bytes);
    if (reportsOnly) text += QStringLiteral(" \u00b7 writes the reports");
    return text;
}

std::optional<QString> JobCardState::remainingText(Phase phase, std::optional<double> seconds)
{
    if (!seconds) return std::nullopt;
    QString step;
    switch (phase) {
    case Phase::checking: step = QStringLiteral("check"); break;
    case Phase::copying: step = QStringLiteral("copy"); break;
    case Phase::verifying: step = QStringLiteral("verify"); break;
    default: return std::nullopt;
    }
    return QStringLiteral("~") + Fmt::clock(*seconds) + QStringLiteral(" left \u00b7 ") + step;
}

QString JobCardState::appendName(const QString& name, bool finish)
{
    return finish ? tarvo::AppendRules::finishTitle(name) : tarvo::AppendRules::title(name);
}

std::pair<QString, QString> JobCardState::fileLine(const JobStatus& status, std::optional<int> plannedFiles)
{
    switch (status.phase) {
    case Phase::copying: {
        if (!status.copy) return {QStringLiteral("Copying"), QString()};
        const tarvo::ProgressSnapshot& c = *status.copy;
        // The copy counts its files once every disk has answered its first steps (the card folder
        // made, the files opened): until then no file is under way, and the count is the plan's.
        if (c.totalFiles < 1) {
            if (!plannedFiles || *plannedFiles < 1) return {preparingDisks, QString()};
            return {QStringLiteral("File 0 / ") + QString::number(*plannedFiles), QStringLiteral("preparing the disks")};
        }
        const int index = std::min(c.fileIndex + 1, c.totalFiles);
        // The names below stand alone on their line: isolated where they could turn it, so that a
        // right-to-left name keeps the line's left edge like every other.
        return {QStringLiteral("File ") + QString::number(index) + QStringLiteral(" / ") + QString::number(c.totalFiles),
                tarvo::Texts::inLine(lastComponent(c.currentFile))};
    }
    case Phase::checking:
        if (!status.check) return {JobStatus::label(status.phase), QString()};
        return {tarvo::JobProgress::checkLabel(*status.check), tarvo::JobProgress::checkFigures(*status.check)};
    case Phase::flushing: return {QStringLiteral("Flushing disk caches"), QString()};
    case Phase::verifying: {
        // A finish of an interrupted backup completes the verification that run did not end: its
        // read-back says so.
        const QString caption = status.finishesInterrupted ? JobStatus::label(Phase::finishingVerification)
                                                           : QStringLiteral("Verifying");
        if (!status.copy) return {caption, QString()};
        const tarvo::ProgressSnapshot& c = *status.copy;
        // What the disks have read back of the copies they read (on each disk the copies written
        // there), not the plan's bytes times the disks.
        return {caption, Fmt::bytes(c.verifyDone()) + QStringLiteral(" / ") + Fmt::bytes(c.verifyTotal())};
    }
    case Phase::finishingVerification:
        // The read-back of a finish counts its bytes; the wait for a read-back beside the proxies
        // has them too.
        if (status.verifyTotal < 1) return {JobStatus::label(status.phase), QString()};
        // A finish that reads its copies back also counts the copies read, over every disk as
        // its bytes are counted.
        return {JobStatus::label(status.phase),
                (status.verifyFiles > 0 ? QString::number(status.verifyFilesDone) + QStringLiteral(" / ") +
                                              QString::number(status.verifyFiles) +
                                              plural(status.verifyFiles, QStringLiteral(" copy"), QStringLiteral(" copies")) +
                                              QStringLiteral(" \u00b7 ")
                                        : QString()) +
                    Fmt::bytes(status.verifyDone) + QStringLiteral(" / ") + Fmt::bytes(status.verifyTotal)};
    case Phase::reporting: return {QStringLiteral("Writing the report"), QString()};
    case Phase::analyzing:
        return {QStringLiteral("Clip ") + QString::number(status.clipIndex + 1) + QStringLiteral(" / ") +
                    QString::number(status.clipCount),
                tarvo::Texts::inLine(status.clipName)};
    case Phase::proxies:
        return {QStringLiteral("Proxy ") + QString::number(status.clipIndex + 1) + QStringLiteral(" / ") +
                    QString::number(status.clipCount),
                tarvo::Texts::inLine(status.clipName) + QStringLiteral(" \u00b7 ") +
                    QString::number(std::llround(status.clipFraction * 100.0)) + QStringLiteral(" %")};
    default: return {JobStatus::label(status.phase), QString()};
    }
}

std::optional<QString> JobCardState::brakeSentence(const std::optional<tarvo::Brake>& brake,
                                                   const std::optional<QList<tarvo::ChainElement>>& chain,
                                                   const QStringList& destNames)
{
    if (!brake || !chain || brake->element < 0 || brake->element >= chain->size()) return std::nullopt;
    const tarvo::ChainElement& e = (*chain)[brake->element];
    QString link;
    if (e.link) {
        link = QStringLiteral(" (") + *e.link;
        if (brake->utilization && *brake->utilization > 0.85) link += QStringLiteral(" \u2014 the link is full");
        link += QLatin1Char(')');
    }
    if (brake->element == 0)
        return QStringLiteral("Slowest link: card reader") + link + QStringLiteral(". ") +
               (destNames.size() == 1 ? QStringLiteral("The disk could go faster.")
                                      : QStringLiteral("The disks could go faster."));
    const int k = brake->element;
    const QString disk = k <= destNames.size() ? destNames[k - 1] : e.role;
    return QStringLiteral("Slowest link: disk ") + disk + link + QStringLiteral(". The card could be read faster.");
}

std::optional<QString> JobCardState::waitingDisksText(const JobStatus& status, const QStringList& destNames)
{
    QStringList disks;
    double longest = 0;
    double bound = 0;
    const QStringList problems = status.copy ? status.copy->destProblems : QStringList();
    // The job's waits hold the copy's; a status of the copy alone (its snapshot) is read as well.
    QList<tarvo::ProgressSnapshot::DiskWait> waits = status.diskWaits;
    if (status.copy)
        for (qsizetype i = 0; i < status.copy->diskWaits.size(); ++i) {
            if (i >= waits.size()) waits.append(status.copy->diskWaits[i]);
            else if (status.copy->diskWaits[i].seconds > waits[i].seconds) waits[i] = status.copy->diskWaits[i];
        }
    for (qsizetype i = 0; i < waits.size(); ++i) {
        const tarvo::ProgressSnapshot::DiskWait& w = waits[i];
        // A disk given up (or refused) says so on its row already; a disk merely slow answers
        // well within a plain question's time.
        // A call of a short bound (a look of the checks before the copy) is named from half its
        // bound: at the plain question's time it would already be given up.
        const double noticed = w.bound > 0 ? std::min(tarvo::ChildStat::answerLimit, w.bound / 2) : tarvo::ChildStat::answerLimit;
        if (!problems.value(i).isEmpty() || w.seconds < noticed) continue;
        disks << tarvo::Texts::inLine(i < destNames.size() ? destNames[i] : QStringLiteral("Disk ") + QString::number(i + 1));
        longest = std::max(longest, w.seconds);
        bound = std::max(bound, w.bound);
    }
    if (disks.isEmpty()) return std::nullopt;
    const QString so = QString::number(qint64(longest)) + QStringLiteral(" s so far. ");
    const QString after = QString::number(bound) + QStringLiteral(" s.");
    if (disks.size() == 1)
        return QStringLiteral("Waiting for disk ") + disks.first() + QStringLiteral(" to answer: ") + so +
               QStringLiteral("Check the disk and its cable; it is given up after ") + after;
    const QString last = disks.takeLast();
    return QStringLiteral("Waiting for disks ") + disks.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last +
           QStringLiteral(" to answer: ") + so + QStringLiteral("Check the disks and their cables; they are given up after ") +
           after;
}

std::optional<QString> JobCardState::diskText(const QStringList& failures, const QStringList& destNames, bool verified,
                                              bool others)
{
    QList<tarvo::DiskResult> disks;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        tarvo::DiskResult d;
        d.disk = i < destNames.size() ? destNames[i] : QStringLiteral("Disk ") + QString::number(i + 1);
        d.holdsCopy = failures[i].isEmpty();
        if (!d.holdsCopy) d.failure = failures[i];
        disks.append(d);
    }
    return tarvo::DiskVerdict::text(disks, verified, others);
}

std::optional<QString> JobCardState::unreadableText(const tarvo::TarvoReport& report)
{
    QStringList paths;
    for (const tarvo::TarvoReport::FileEntry& f : report.files)
        if (f.sourceError) paths.append(f.path);
    if (paths.isEmpty()) return std::nullopt;
    constexpr qsizetype named = 5;
    const int n = int(paths.size());
    return QString::number(n) + plural(n, QStringLiteral(" file"), QStringLiteral(" files")) +
           QStringLiteral(" couldn't be read from the card: ") + QStringList(paths.mid(0, named)).join(QStringLiteral(", ")) +
           (n > named ? QStringLiteral(" and ") + QString::number(n - named) + QStringLiteral(" more.") : QStringLiteral("."));
}

QString JobCardState::safeText(int files, int destinations)
{
    // Every file is on every disk: two of them are "both", three or more "all", so that no count
    // reads as "All 2".
    const QString disks = destinations == 1   ? QStringLiteral("on 1 disk")
                          : destinations == 2 ? QStringLiteral("on both disks")
                                              : QStringLiteral("on all ") + QString::number(destinations) + QStringLiteral(" disks");
    const QString start = files == 1   ? QStringLiteral("The file is ")
                          : files == 2 ? QStringLiteral("Both files are ")
                                       : QStringLiteral("All ") + QString::number(files) + QStringLiteral(" files are ");
    return start + disks + QStringLiteral(" and verified (xxHash64).");
}

namespace {

// A file's state on destination i counts as good, by the rule of every disk's verdict.
bool goodOn(const tarvo::TarvoReport::FileEntry& f, int i, bool verified)
{
    return tarvo::CopyStates::goodOn(f, i, verified);
}

} // namespace

QString JobCardState::problemText(const tarvo::TarvoReport& report, const QStringList& destNames)
{
    const QList<tarvo::TarvoReport::FileEntry> failed = report.failedFiles();
    int sourceErrors = 0;
    for (const auto& f : failed)
        if (f.sourceError) ++sourceErrors;
    QList<int> bad;
    for (int i = 0; i < destNames.size(); ++i) {
        int n = 0;
        for (const auto& f : failed)
            if (!f.sourceError && !goodOn(f, i, report.verified)) ++n;
        bad << n;
    }
    QStringList parts;
    if (sourceErrors > 0)
        parts << QString::number(sourceErrors) + plural(sourceErrors, QStringLiteral(" file"), QStringLiteral(" files")) +
                     QStringLiteral(" couldn't be read from the card.");
    QList<int> badDests, fineDests;
    for (int i = 0; i < bad.size(); ++i) (bad[i] > 0 ? badDests : fineDests) << i;
    if (badDests.size() == 1) {
        const int n = bad[badDests[0]];
        parts << QString::number(n) + plural(n, QStringLiteral(" file"), QStringLiteral(" files")) + QStringLiteral(" on ") +
                     destNames[badDests[0]] + (n == 1 ? QStringLiteral(" doesn't") : QStringLiteral(" don't")) +
                     QStringLiteral(" match the card.");
    } else if (badDests.size() >= 2) {
        QStringList each;
        for (int i : badDests)
            each << destNames[i] + QLatin1Char(' ') + QString::number(bad[i]) +
                        plural(bad[i], QStringLiteral(" file"), QStringLiteral(" files"));
        parts << QStringLiteral("Not matching the card: ") + each.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    if (!badDests.isEmpty() && sourceErrors == 0 && !fineDests.isEmpty()) {
        QStringList names;
        for (int i : fineDests) names << destNames[i];
        parts << names.join(QStringLiteral(" and ")) + (names.size() == 1 ? QStringLiteral(" is") : QStringLiteral(" are")) +
                     QStringLiteral(" fine.");
    }
    if (parts.isEmpty()) {
        const int n = int(failed.size());
        return QString::number(n) + plural(n, QStringLiteral(" file"), QStringLiteral(" files")) +
               QStringLiteral(" failed \u2014 see the report.");
    }
    return parts.join(QLatin1Char(' '));
}

QList<SummaryField> JobCardState::summaryFields(const tarvo::TarvoReport& report, std::optional<double> secs)
{
    QList<SummaryField> out;
    const double copyTime = seconds(report.started, report.copyFinished) - report.copyPausedSeconds.value_or(0);
    // A finish that found every file copied only proves them: no copy speed where nothing was
    // copied.
    // A rate that cannot be measured (nothing moved, no time) is a dash, and one that would round
    // to nothing (a card whose reads stalled) is "under 1 MB/s": "0 MB/s" would be untrue.
    const auto rate = [](int64_t bytes, double t) { return tarvo::formatRate(bytes, t); };
    out << SummaryField {QStringLiteral("Copy"), rate(report.copySpeedBytes(), copyTime)};
    QString verify = QStringLiteral("off");
    if (report.verified) {
        const double t = seconds(report.copyFinished, report.finished) - report.verifyPausedSeconds.value_or(0);
        verify = rate(report.verifySpeedBytes(), t);
    }
    out << SummaryField {QStringLiteral("Verify"), verify};
    QString proxy = QStringLiteral("off");
    if (report.proxy && report.proxy->enabled) {
        int done = 0, needed = 0;
        for (const tarvo::ClipEntry& c : report.clips) {
            if (c.clip.isCameraProxy) continue;
            if (c.proxyStatus == tarvo::ProxyStatus::done) ++done;
            const bool skippedQuietly = c.proxyStatus == tarvo::ProxyStatus::skipped &&
                                        (!c.proxyNote || c.proxyNote->isEmpty() || c.originalLighter());
            if (!skippedQuietly) ++needed;
        }
        proxy = QString::number(done) + QStringLiteral(" / ") + QString::number(needed);
    }
    out << SummaryField {QStringLiteral("Proxy"), proxy};
    out << SummaryField {QStringLiteral("Total"),
                         Fmt::duration(secs.value_or(seconds(report.started, report.finished)))};
    return out;
}

QList<FailedFileRow> JobCardState::failedRows(const tarvo::TarvoReport& report, const QStringList& destNames)
{
    const QList<tarvo::TarvoReport::FileEntry> failed = report.failedFiles();
    QList<FailedFileRow> out;
    for (int n = 0; n < failed.size() && n < 5; ++n) {
        const auto& f = failed[n];
        FailedFileRow row;
        row.id = n;
        row.path = f.path;
        for (int i = 0; i < destNames.size(); ++i) {
            const QString& name = destNames[i];
            const auto disk = [&name](bool ok, const QString& state) {
                return FailedFileRow::Disk {ok, name + QLatin1Char(' ') + state, name, state};
            };
            FailedFileRow::Disk d;
            if (f.sourceError) {
                d = disk(false, QStringLiteral("\u2014 card"));
            } else if (goodOn(f, i, report.verified)) {
                d = disk(true, QStringLiteral("\u2713"));
            } else {
                const QString state = i < f.destinations.size() ? f.destinations[i] : QStringLiteral("pending");
                QString reason;
                if (state == QLatin1String("pending")) {
                    reason = QStringLiteral("not copied");
                } else {
                    const std::optional<QString> err = i < f.errors.size() ? f.errors[i] : std::nullopt;
                    if (!err) reason = QStringLiteral("write");
                    else if (err->startsWith(QLatin1String("HASH MISMATCH")) || err->startsWith(QLatin1String("MD5 MISMATCH")))
                        reason = QStringLiteral("hash");
                    else if (err->startsWith(QLatin1String("size mismatch"))) reason = QStringLiteral("size");
                    else if (err->startsWith(QLatin1String("verify:"))) reason = QStringLiteral("read");
                    else if (*err == tarvo::TarvoEngine::cardChangedWhilePaused) reason = QStringLiteral("card");
                    else if (err->contains(QLatin1String("cancelled"))) reason = QStringLiteral("cancelled");
                    else if (err->startsWith(QLatin1String("source:"))) reason = QStringLiteral("card");
                    // Refused before the copy: nothing was written there, for the card's names.
                    else if (tarvo::Msg::isNamesDifferOnlyByCase(*err)) reason = QStringLiteral("letter case");
                    else reason = QStringLiteral("write");
                }
                d = disk(false, QStringLiteral("\u2014 ") + reason);
            }
            row.disks << d;
        }
        out << row;
    }
    return out;
}

std::optional<QString> JobCardState::moreFiles(int count)
{
    if (count < 6) return std::nullopt;
    const int more = count - 5;
    return QStringLiteral("\u2026 and ") + QString::number(more) + QStringLiteral(" more file") +
           (more == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" in the report");
}

QVariantMap JobCardState::toMap() const
{
    QVariantMap m;
    auto opt = [](const auto& o) { return o ? QVariant(*o) : QVariant(); };
    m["kind"] = kindName(kind);
    m["phase"] = JobStatus::rawValue(phase);
    m["name"] = name;
    m["nameEnd"] = nameEnd;
    m["sub"] = sub;
    m["title"] = title;
    m["text"] = text;
    m["percent"] = opt(percent);
    m["remaining"] = opt(remaining);
    QVariantList st;
    for (const PhaseStep& p : steps) {
        const char* state = p.state == PhaseStep::State::done ? "done" : p.state == PhaseStep::State::active ? "active" : "pending";
        st << QVariantMap {{"number", p.number}, {"label", p.label}, {"state", QString::fromLatin1(state)}, {"fill", p.fill}};
    }
    m["steps"] = st;
    QVariantList rs;
    for (const TransferRow& r : rows)
        rs << QVariantMap {{"id", r.id},           {"name", r.name},       {"number", opt(r.number)},
                           {"share", r.share},     {"rate", r.rate},       {"tooltip", opt(r.tooltip)},
                           {"link", opt(r.link)},  {"linkUse", opt(r.linkUse)}, {"problem", opt(r.problem)}};
    m["rows"] = rs;
    m["fileCaption"] = fileCaption;
    m["fileValue"] = fileValue;
    m["brake"] = opt(brake);
    m["safeWhileRunning"] = safeWhileRunning;
    m["safeFormat"] = safeFormat;
    auto chip = [](const std::optional<tarvo::CardChip>& c) {
        if (!c) return QVariant();
        return QVariant(QVariantMap {{"text", c->text}, {"tone", int(c->tone)}});
    };
    m["ejectChip"] = chip(ejectChip);
    m["formatChip"] = chip(formatChip);
    QVariantList sm;
    for (const SummaryField& f : summary) sm << QVariantMap {{"label", f.label}, {"value", f.value}};
    m["summary"] = sm;
    QVariantList th;
    // The caption draws the clip's name in its stored order: a direction control in a file name
    // must not show another name under the picture.
    for (const ClipThumb& t : thumbs)
        th << QVariantMap {{"id", t.id}, {"clip", tarvo::Texts::inLine(t.clip)}, {"image", t.image}};
    m["thumbs"] = th;
    m["moreThumbs"] = moreThumbs;
    QVariantList fr;
    for (const FailedFileRow& r : failed) {
        QVariantList disks;
        for (const auto& d : r.disks)
            disks << QVariantMap {{"ok", d.ok}, {"text", d.text}, {"name", d.name}, {"state", d.state}};
        fr << QVariantMap {{"id", r.id}, {"path", r.path}, {"disks", disks}};
    }
    m["failed"] = fr;
    m["moreFailed"] = opt(moreFailed);
    m["path"] = opt(path);
    m["canCancel"] = canCancel;
    m["canPause"] = canPause;
    m["paused"] = paused;
    m["pauseText"] = opt(pauseText);
    m["cardProblem"] = opt(cardProblem);
    m["waitingHint"] = opt(waitingHint);
    m["showEject"] = showEject;
    m["ejecting"] = ejecting;
    m["ejected"] = ejected;
    m["hasReport"] = hasReport;
    m["hasProxies"] = hasProxies;
    m["defects"] = defects;
    m["canConfirmContent"] = canConfirmContent;
    return m;
}

} // namespace tarvoapp
