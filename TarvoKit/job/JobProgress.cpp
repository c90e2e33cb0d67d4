#include "job/JobProgress.h"

#include "foundation/IO.h"
#include "foundation/Texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo {

namespace {

constexpr double minSampleSeconds = 0.2;

double seconds(const QDateTime& from, const QDateTime& to)
{
    return from.msecsTo(to) / 1000.0;
}

// One rate window per counter, each started with its first reading.
void startWindows(QList<RateWindow>& windows, const QList<int64_t>& counters, double t)
{
    windows = QList<RateWindow>(counters.size());
    for (qsizetype i = 0; i < counters.size(); ++i)
        windows[i].add(t, counters[i]);
}

QList<double> addReadings(QList<RateWindow>& windows, const QList<int64_t>& counters, double t)
{
    if (windows.size() != counters.size()) {
        startWindows(windows, counters, t);
        return QList<double>(counters.size(), 0.0);
    }
    QList<double> rates;
    for (qsizetype i = 0; i < counters.size(); ++i) {
        windows[i].add(t, counters[i]);
        rates.append(windows[i].rate());
    }
    return rates;
}

QString rateText(double bytesPerSecond)
{
    return formatLiveRate(bytesPerSecond);
}

QString lastComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

bool isRunningPhase(JobStatus::Phase phase)
{
    return phase != JobStatus::Phase::waiting && !JobStatus::isFinished(phase);
}

// The figure that is counted in the check: bytes once whole files are read, files before.
// Both parts of the check count bytes where they have them (a card of few large clips would sit
// at 0 % for as long as the first one takes), files otherwise.
int64_t checkDone(const JobStatus::Check& c)
{
    return c.wholeFiles || c.bytes > 0 ? c.bytesDone : c.filesDone;
}

int64_t checkTotal(const JobStatus::Check& c)
{
    return c.wholeFiles || c.bytes > 0 ? c.bytes : c.files;
}

// The smallest of the counters of the destinations still in the run: a destination given up
// stands still for good and would hold the card's rate and time left at nothing.
int64_t slowestAlive(const QList<int64_t>& counters, const QStringList& problems)
{
    std::optional<int64_t> low;
    for (qsizetype i = 0; i < counters.size(); ++i)
        if (problems.value(i).isEmpty())
            low = std::min(low.value_or(counters[i]), counters[i]);
    if (!low && !counters.isEmpty())
        low = *std::min_element(counters.begin(), counters.end());
    return low.value_or(0);
}

} // namespace

JobProgress::JobProgress(const QDateTime& now) : started_(now), lastTime_(now), lastMoved_(now) {}

double JobProgress::at(const QDateTime& now) const
{
    return seconds(started_, now);
}

void JobProgress::attachBrakeMeter(std::shared_ptr<BrakeMeter> meter)
{
    brakes_ = std::move(meter);
}

void JobProgress::update(const JobStatus& status, const QDateTime& now)
{
    const bool stage2 = status.phase == JobStatus::Phase::analyzing || status.phase == JobStatus::Phase::proxies;
    if (!stage2Began_ && stage2)
        stage2Began_ = std::make_pair(now, status.pausedTotal);
    if (!stage2Elapsed_ && JobStatus::isFinished(status.phase) && stage2Began_) {
        const double e = seconds(stage2Began_->first, now);
        const double p = status.pausedTotal - stage2Began_->second;
        const double elapsed = p < 0 ? e : e - p;
        stage2Elapsed_ = (std::isnan(elapsed) || elapsed < 0) ? 0 : elapsed;
    }
    status_ = status;
    updateVerifyRates(now);
    if (!status.paused) {
        sampleRates(now);
        sampleCheck(now);
        if (status.copy && status.phase == JobStatus::Phase::copying && brakes_) {
            const std::vector<int64_t> written(status.copy->writtenBytes.cbegin(), status.copy->writtenBytes.cend());
            std::vector<bool> givenUp;
            for (const QString& problem : status.copy->destProblems)
                givenUp.push_back(!problem.isEmpty());
            if (auto reading = brakes_->add(seconds(started_, now), status.copy->readBytes, written, givenUp))
                brake_ = reading;
            // A reading taken before the disk was given up no longer says what holds the copy.
            if (brake_ && brake_->element > 0 && !status.copy->destProblems.value(brake_->element - 1).isEmpty())
                brake_.reset();
        } else {
            brake_.reset();
        }
    } else {
        readRate_ = 0;
        std::fill(destRates_.begin(), destRates_.end(), 0.0);
        std::fill(verifyRates_.begin(), verifyRates_.end(), 0.0);
        checkRate_ = 0;
        eta_.reset();
        brake_.reset();
        if (brakes_)
            brakes_->reset();
        lastPhase_ = JobStatus::Phase::waiting;
        lastTime_ = now;
        lastMoved_ = now;
    }
}

void JobProgress::updateVerifyRates(const QDateTime& now)
{
    const QList<int64_t>& done = status_.verifyDoneByDest;
    // The verification beside the proxies, and the read-back of a finish that found every file
    // copied (its phase is the finishing verification from its start).
    const bool counted = status_.verifyInProxy || status_.phase == JobStatus::Phase::finishingVerification;
    if (!counted || done.isEmpty() || status_.paused) {
        lastVerify_.clear();
        lastVerifyTime_.reset();
        return;
    }
    if (!lastVerifyTime_ || lastVerify_.size() != done.size()) {
        verifyRates_ = QList<double>(done.size(), 0.0);
        startWindows(verifyWindows_, done, at(now));
        lastVerify_ = done;
        lastVerifyTime_ = now;
        return;
    }
    const double dt = seconds(*lastVerifyTime_, now);
    if (dt <= minSampleSeconds)
        return;
    verifyRates_ = addReadings(verifyWindows_, done, at(now));
    lastVerify_ = done;
    lastVerifyTime_ = now;
}

std::optional<double> JobProgress::timeLeft(int64_t left, double rate, double minRate, const QDateTime& now) const
{
    if (!(rate > minRate) || seconds(lastMoved_, now) > stalledSeconds)
        return std::nullopt;
    return std::max<int64_t>(0, left) / rate;
}

void JobProgress::sampleRates(const QDateTime& now)
{
    const double dt = seconds(lastTime_, now);
    if (!status_.copy || status_.phase == JobStatus::Phase::checking || dt <= minSampleSeconds)
        return;
    const ProgressSnapshot& snap = *status_.copy;
    const JobStatus::Phase phase = status_.phase;
    int64_t bytes = 0;
    QList<int64_t> counters;
    if (phase == JobStatus::Phase::copying) {
        bytes = snap.readBytes;
        counters = snap.writtenBytes;
    } else {
        counters = snap.verifiedBytes;
        bytes = slowestAlive(counters, snap.destProblems);
    }
    if (phase == lastPhase_ && counters.size() == lastDest_.size()) {
        readWindow_.add(at(now), bytes);
        readRate_ = readWindow_.rate();
        destRates_ = addReadings(destWindows_, counters, at(now));
        if (bytes > lastBytes_) {
            lastMoved_ = now;
            // After readings that saw no move, the move came somewhere between the last of them
            // and this one: halfway, as the rate window takes it.
            const double t = at(now);
            phaseMoved_ = {phaseStill_ ? std::max(phaseMoved_.first, (at(lastTime_) + t) / 2) : t, bytes};
            phaseStill_ = false;
        } else if (bytes < phaseFirst_.second) {
            phaseFirst_ = phaseMoved_ = {at(now), bytes};
        phaseStill_ = false;
            phaseStill_ = false;
        } else {
            phaseStill_ = true;
        }
        // What an interrupted run left done is not copied again: not left, and not in the rate.
        const int64_t taken = phase == JobStatus::Phase::copying ? snap.takenBytes : 0;
        const int64_t left = phase == JobStatus::Phase::copying ? snap.totalBytes - taken - bytes : snap.verifyLeft();
        // The time left is never promised from a burst: a copy whose blocks first go into the
        // disks' caches, then wait for them to be written out, moves far faster for a while than
        // it goes on average. The slower of the last seconds and the whole of the phase so far.
        // Nor is it promised before the phase has been measured for a whole window.
        const double phaseSpan = phaseMoved_.first - phaseFirst_.first;
        const double phaseRate =
            phaseSpan > 0 ? double(phaseMoved_.second - phaseFirst_.second) / phaseSpan : readRate_;
        if (at(now) - phaseFirst_.first < etaMeasuredSeconds)
            eta_.reset();
        else
            eta_ = timeLeft(left, std::min(readRate_, phaseRate), 1.0, now);
    } else {
        readRate_ = 0;
        destRates_ = QList<double>(counters.size(), 0.0);
        readWindow_.reset();
        readWindow_.add(at(now), bytes);
        phaseFirst_ = phaseMoved_ = {at(now), bytes};
        startWindows(destWindows_, counters, at(now));
        lastMoved_ = now;
        // The check's time left says nothing of the copy after it.
        if (lastPhase_ == JobStatus::Phase::checking)
            eta_.reset();
    }
    lastPhase_ = phase;
    lastBytes_ = bytes;
    lastDest_ = counters;
    lastTime_ = now;
}

void JobProgress::sampleCheck(const QDateTime& now)
{
    const double dt = seconds(lastTime_, now);
    if (status_.phase != JobStatus::Phase::checking)
        return;
    // No time left is claimed while it is not known: before the check has figures, and once its
    // figures are full while the job still works before its next step.
    if (!status_.check || checkTotal(*status_.check) < 1 || checkDone(*status_.check) >= checkTotal(*status_.check)) {
        eta_.reset();
        if (!status_.check)
            lastPhase_ = JobStatus::Phase::waiting;
        return;
    }
    if (dt <= minSampleSeconds)
        return;
    const JobStatus::Check& c = *status_.check;
    const int64_t done = checkDone(c);
    if (lastPhase_ == JobStatus::Phase::checking && lastWhole_ == c.wholeFiles) {
        checkWindow_.add(at(now), done);
        checkRate_ = checkWindow_.rate();
        if (done > lastBytes_)
            lastMoved_ = now;
        eta_ = timeLeft(checkTotal(c) - done, checkRate_, c.wholeFiles || c.bytes > 0 ? 1.0 : 0.0, now);
    } else {
        // A new part of the check starts its rate afresh, as a new phase does.
        checkRate_ = 0;
        checkWindow_.reset();
        checkWindow_.add(at(now), done);
        eta_.reset();
        lastMoved_ = now;
    }
    lastPhase_ = JobStatus::Phase::checking;
    lastWhole_ = c.wholeFiles;
    lastBytes_ = done;
    lastDest_.clear();
    lastTime_ = now;
}

bool JobProgress::isRunning() const
{
    return isRunningPhase(status_.phase);
}

bool JobProgress::isError() const
{
    return status_.phase == JobStatus::Phase::failed ||
           (status_.phase == JobStatus::Phase::done && status_.copySucceeded == std::optional<bool>(false));
}

CardTone JobProgress::tone() const
{
    switch (status_.phase) {
    case JobStatus::Phase::waiting: return CardTone::waiting;
    case JobStatus::Phase::done:
        if (status_.copySucceeded == std::optional<bool>(false))
            return CardTone::error;
        return status_.safeToFormat && !status_.warning ? CardTone::ok : CardTone::warning;
    case JobStatus::Phase::failed: return CardTone::error;
    case JobStatus::Phase::cancelled: return CardTone::warning;
    default: return CardTone::active;
    }
}

double JobProgress::rawProgress() const
{
    const JobStatus& s = status_;
    switch (s.phase) {
    case JobStatus::Phase::copying: {
        if (!s.copy || s.copy->totalBytes <= 0)
            return 0;
        // The copy is as far as its slowest disk still in it: a card read to its end while a disk
        // has not written it is not copied there yet. A disk given up no longer holds it back.
        const ProgressSnapshot& c = *s.copy;
        int64_t done = c.readBytes;
        for (qsizetype d = 0; d < c.writtenBytes.size(); ++d)
            if (c.destProblems.value(d).isEmpty())
                done = std::min(done, c.writtenBytes[d]);
        return static_cast<double>(done + c.takenBytes) / c.totalBytes;
    }
    case JobStatus::Phase::verifying: {
        if (!s.copy || s.copy->totalBytes <= 0)
            return 0;
        // Of what the disks read back, not of the plan's bytes on every disk: a finish reads on
        // each disk only the copies it wrote there.
        const int64_t total = s.copy->verifyTotal();
        return total <= 0 ? 0 : static_cast<double>(s.copy->verifyDone()) / static_cast<double>(total);
    }
    case JobStatus::Phase::analyzing:
    case JobStatus::Phase::proxies:
        return s.clipCount < 1 ? 0 : (s.clipIndex + s.clipFraction) / s.clipCount;
    case JobStatus::Phase::finishingVerification:
        return s.verifyTotal < 1 ? 0 : static_cast<double>(s.verifyDone) / s.verifyTotal;
    case JobStatus::Phase::checking:
        if (!s.check || checkTotal(*s.check) < 1)
            return 0;
        return static_cast<double>(checkDone(*s.check)) / checkTotal(*s.check);
    case JobStatus::Phase::done: return 1;
    default: return 0;
    }
}

double JobProgress::phaseProgress() const
{
    return std::clamp(rawProgress(), 0.0, 1.0);
}

QString JobProgress::statusText() const
{
    if (auto label = pauseLabel())
        return *label;
    if (status_.phase == JobStatus::Phase::done && status_.copySucceeded == std::optional<bool>(false))
        return QStringLiteral("Error");
    return JobStatus::label(status_.phase);
}

std::optional<QString> JobProgress::pauseLabel() const
{
    if (!status_.paused)
        return std::nullopt;
    return status_.pauseHeld ? QStringLiteral("Paused") : QStringLiteral("Pausing");
}

std::optional<QString> JobProgress::pauseText(const JobStatus& status)
{
    if (!status.paused)
        return std::nullopt;
    if (status.pauseHeld) {
        const bool clips = status.phase == JobStatus::Phase::analyzing || status.phase == JobStatus::Phase::proxies;
        return clips ? QStringLiteral("Paused \u2014 Resume continues with the next clip.")
                     : QStringLiteral("Paused \u2014 Resume continues with the next file.");
    }
    if (!status.pauseStep || status.pauseStep->isEmpty())
        return QStringLiteral("Pausing\u2026");
    return QStringLiteral("Pausing (finishing ") + *status.pauseStep + QStringLiteral("\u2026)");
}

QString JobProgress::cancellingText(JobStatus::Phase phase)
{
    switch (phase) {
    case JobStatus::Phase::copying:
    case JobStatus::Phase::flushing:
        return QStringLiteral("Cancelling \u2014 finishing the current block; partly copied files will be deleted\u2026");
    case JobStatus::Phase::verifying:
    case JobStatus::Phase::finishingVerification:
        return QStringLiteral("Cancelling \u2014 stopping the verification\u2026");
    case JobStatus::Phase::reporting:
        return QStringLiteral("Cancelling \u2014 finishing the report being written\u2026");
    case JobStatus::Phase::analyzing:
    case JobStatus::Phase::proxies:
        return QStringLiteral("Cancelling \u2014 stopping the clip in progress\u2026");
    case JobStatus::Phase::checking:
        return QStringLiteral("Cancelling \u2014 stopping the check of the earlier backup; nothing was copied\u2026");
    default:
        return QStringLiteral("Cancelling\u2026");
    }
}

QString JobProgress::etaText(double value)
{
    return Texts::clock(value);
}

QString JobProgress::detailText() const
{
    const JobStatus& s = status_;
    const QString time = eta_ ? QStringLiteral(" \u00b7 ") + etaText(*eta_) + QStringLiteral(" left") : QString();
    QStringList dests;
    for (qsizetype i = 0; i < destRates_.size(); ++i)
        dests.append(QStringLiteral("D%1 ").arg(i + 1) + rateText(destRates_[i]));
    const QString destPart = dests.join(QStringLiteral(" \u00b7 "));
    switch (s.phase) {
    case JobStatus::Phase::copying:
        return QStringLiteral("Card ") + rateText(readRate_) + QStringLiteral(" \u00b7 ") + destPart + time +
               QStringLiteral(" \u00b7 ") + (s.copy ? lastComponent(s.copy->currentFile) : QString());
    case JobStatus::Phase::verifying:
        return destPart + time;
    case JobStatus::Phase::analyzing:
        return QStringLiteral("Clip %1/%2 \u00b7 ").arg(s.clipIndex + 1).arg(s.clipCount) + s.clipName;
    case JobStatus::Phase::proxies:
        return QStringLiteral("Proxy %1/%2 \u00b7 ").arg(s.clipIndex + 1).arg(s.clipCount) + s.clipName +
               QStringLiteral(" \u00b7 ") + QString::asprintf("%.0f", s.clipFraction * 100) + QLatin1Char('%');
    case JobStatus::Phase::finishingVerification:
        return QStringLiteral("Finishing verification \u00b7 ") + QString::asprintf("%.0f", phaseProgress() * 100) +
               QLatin1Char('%');
    case JobStatus::Phase::checking:
        if (!s.check)
            return JobStatus::label(s.phase) + QStringLiteral("\u2026");
        return checkLabel(*s.check) + QStringLiteral(" \u00b7 ") + checkFigures(*s.check) + time;
    default:
        return JobStatus::label(s.phase) + QStringLiteral("\u2026");
    }
}

QString JobProgress::checkLabel(const JobStatus::Check& check)
{
    // What is read, as its figures count it: the card's files the interrupted run's records stand
    // for, and the disks' copies that no record stands for when there are any.
    if (!check.wholeFiles)
        return QStringLiteral("Comparing with the earlier backup");
    return check.copies ? QStringLiteral("Reading the card's files and their copies again")
                        : QStringLiteral("Reading the card's files again");
}

QString JobProgress::checkFigures(const JobStatus::Check& check)
{
    QString text = QString::number(check.filesDone) + QStringLiteral(" / ") + QString::number(check.files) +
                   (check.files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    if (check.wholeFiles || check.bytes > 0)
        text += QStringLiteral(" \u00b7 ") + formatBytes3(check.bytesDone) + QStringLiteral(" / ") +
                formatBytes3(check.bytes);
    return text;
}

QString JobProgress::summaryText(const TarvoReport& report)
{
    // Only what this run moved, over this run's time: an append or a finish copies part of the card.
    const auto rate = [&](int64_t bytes, double secs) { return formatRate(bytes, secs); };
    QStringList parts;
    parts.append(QStringLiteral("copy ") +
                 rate(report.copySpeedBytes(),
                      seconds(report.started, report.copyFinished) - report.copyPausedSeconds.value_or(0)));
    if (report.verified)
        parts.append(QStringLiteral("verify ") +
                     rate(report.verifySpeedBytes(),
                          seconds(report.copyFinished, report.finished) - report.verifyPausedSeconds.value_or(0)));
    if (!report.clips.isEmpty())
        parts.append(QString::number(report.clips.size()) +
                     (report.clips.size() == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips")));
    if (report.proxy && report.proxy->enabled) {
        int done = 0, failed = 0, unsupported = 0, lighter = 0;
        for (const ClipEntry& c : report.clips) {
            switch (c.proxyStatus) {
            case ProxyStatus::done: ++done; break;
            case ProxyStatus::failed: ++failed; break;
            case ProxyStatus::unsupported: ++unsupported; break;
            case ProxyStatus::skipped:
                if (c.proxyNote && (c.proxyNote->startsWith(QStringLiteral("no proxy \u2014 the original is lighter")) ||
                                    c.proxyNote->startsWith(QStringLiteral("bez proxy \u2014 origin\u00e1l je leh\u010d\u00ed"))))
                    ++lighter;
                break;
            default: break;
            }
        }
        QString proxy = QStringLiteral("proxy %1").arg(done);
        if (failed)
            proxy += QStringLiteral(", %1 failed").arg(failed);
        if (unsupported)
            proxy += QStringLiteral(", %1 unsupported").arg(unsupported);
        if (lighter)
            proxy += QStringLiteral(", %1 without proxy (lighter original)").arg(lighter);
        parts.append(proxy);
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

bool JobProgress::chime(const JobStatus& status)
{
    return status.safeToFormat && !status.warning && status.phase != JobStatus::Phase::failed &&
           status.phase != JobStatus::Phase::cancelled;
}

std::pair<CardChip, CardChip> JobProgress::chips(const JobStatus& status, bool contentConfirmed,
                                                 int64_t contentWarnings)
{
    const bool e = status.safeToEject;
    const bool f = status.safeToFormat;
    const bool contentOK = contentWarnings <= 0 || contentConfirmed;
    const bool running = isRunningPhase(status.phase);
    CardChip format;
    if (f)
        format = contentOK ? CardChip{QStringLiteral("Safe to format"), CardTone::ok}
                           : CardChip{QStringLiteral("Safe to format after checking defects"), CardTone::warning};
    else if (!running)
        format = CardChip{QStringLiteral("Do not format"), e ? CardTone::warning : CardTone::error};
    else
        format = CardChip{e ? QStringLiteral("Verifying\u2026") : QStringLiteral("Do not format yet"), CardTone::waiting};
    CardChip eject;
    if (e)
        eject = CardChip{QStringLiteral("Safe to eject"), f && contentOK ? CardTone::ok : CardTone::waiting};
    else if (running)
        eject = CardChip{QStringLiteral("Do not eject yet"), CardTone::waiting};
    else
        eject = CardChip{QStringLiteral("Do not eject"), CardTone::error};
    return {eject, format};
}

} // namespace tarvo
