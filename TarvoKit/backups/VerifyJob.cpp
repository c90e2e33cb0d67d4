#include "backups/VerifyJob.h"

#include "cards/HistoryRecorder.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "platform/SleepInhibitor.h"
#include "platform/StallWatch.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <pthread.h>

namespace tarvo {

namespace {

// The shared error types carry their English message as what().
QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Writes what the verification found beside the history entry of the backup that made the
// folder: the entry's own record (what the backup proved) is left as it is.
void recordFinding(const QString& folder, const QString& cardPath, const VerifyResult& r,
                   const std::function<void(const QString&)>& log)
{
    const HistoryCheck check(trimmingTrailingSlash(cardPath), r.finished, r.success(), VerifyReport::damagedCopies(r));
    HistoryRecorder::Pending pending;
    pending.what = QStringLiteral("verification of the backup");
    pending.folder = folder;
    pending.card = lastComponent(cardPath);
    pending.made = QDateTime::currentDateTimeUtc();
    pending.write = [check](HistoryStore& store) {
        const auto found = HistoryRecorder::entryOf(store.load(), {check.cardPath});
        if (!found) return HistoryWrite::unchanged;
        return store.update(found->id, std::nullopt, [&](const std::optional<HistoryEntry>& stored)
                                -> std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>> {
            if (!stored) return std::nullopt;
            HistoryEntry entry = *stored;
            entry.laterChecks.removeIf([&](const HistoryCheck& c) {
                return trimmingTrailingSlash(c.cardPath) == check.cardPath;
            });
            entry.laterChecks.append(check);
            return std::make_pair(entry, std::nullopt);
        });
    };
    HistoryRecorder::record(std::move(pending), log ? HistoryRecorder::LogFn(log) : HistoryRecorder::LogFn(), {});
}

} // namespace

VerifyJob::VerifyJob(const QString& cardPath, bool writeReport, std::shared_ptr<const ReportPrinter> printer)
    : cardPath_(cardPath), writeReport_(writeReport), printer_(std::move(printer))
{
}

QString VerifyJob::cardName() const
{
    return lastComponent(cardPath_);
}

bool VerifyJob::isCancelled() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

void VerifyJob::cancel()
{
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
}

VerifyJob::Status VerifyJob::currentStatus() const
{
    std::lock_guard<std::mutex> hold(lock_);
    Status copy = status_;
    if (copy.state == State::waiting && cancelled_) copy.state = State::cancelled;
    return copy;
}

void VerifyJob::run()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (cancelled_) {
            status_.state = State::cancelled;
            return;
        }
        status_.state = State::running;
    }
    // A verification of a large backup runs for hours: the computer must not go to sleep under it.
    const std::unique_ptr<SleepInhibitor> awake = SleepInhibitor::take(QStringLiteral("Verifying a backup"));

    // The disk is read by a thread its door lends it to, never by this one: a disk that answers
    // its first reads may hang in its next one, and a thread inside such a call can be neither
    // cancelled nor killed. Watched for progress (a verification may rightly take hours): a
    // disk that gives no sign of life for the stall time is given up. What the thread finds comes
    // back through `found`, which it alone keeps once its disk was given up.
    struct Found {
        std::mutex lock;
        std::optional<VerifyProgress> progress;
        std::optional<VerifyResult> result;
        std::optional<QString> error;
        std::optional<QString> reportPath, reportError;
        bool findingOnly = false;
    };
    auto found = std::make_shared<Found>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto read = [found, stop, log = log, cardPath = cardPath_, writeReport = writeReport_,
                       printer = printer_](const StallWatch::Read& watched) {
        ::pthread_setname_np(::pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.verify")).constData());
        // Its log lines stop with the job's claim on the disk: a thread left behind tells nothing.
        const std::function<void(const QString&)> stepLog = [log, watched](const QString& line) {
            if (log && !watched.givenUp()) log(line);
        };
        std::optional<VerifyResult> result;
        try {
            result = BackupVerifier::verify(
                cardPath, chunkSize,
                [found, watched](const VerifyProgress& p) {
                    watched.moved();
                    std::lock_guard<std::mutex> g(found->lock);
                    found->progress = p;
                },
                [stop, watched] { return stop->load() || watched.givenUp(); });
        } catch (const std::exception& e) {
            const QString text = describe(e);
            stepLog(QStringLiteral("verify: ") + text);
            std::lock_guard<std::mutex> g(found->lock);
            found->error = text;
            return;
        }
        std::optional<QString> reportPath, reportError;
        // A check that found a copy damaged, missing or unreadable leaves its finding on the disk
        // even when no report was asked for: the day report of the disk reads it from there, on
        // any computer, and without it would call the damaged copy verified again. Any other
        // check writes only the report asked for (nothing on a disk that may be read-only for good
        // reason).
        const bool findingOnly = !writeReport && VerifyReport::damagedCopies(*result) > 0;
        if ((writeReport || findingOnly) && !result->cancelled && !watched.givenUp()) {
            watched.moved();
            try {
                reportPath = VerifyReport::write(*result, writeReport, stepLog, printer.get()).html;
            } catch (const std::exception& e) {
                const QString text = describe(e);
                stepLog(QStringLiteral("verify report: ") + text);
                reportError = findingOnly ? Msg::findingNotWritten(text) : Msg::reportNotWritten(text);
            }
        }
        std::lock_guard<std::mutex> g(found->lock);
        found->result = result;
        found->reportPath = reportPath;
        found->reportError = reportError;
        found->findingOnly = findingOnly;
    };
    // Its progress is shown, and a cancel handed over, while it reads.
    const auto showProgress = [this, found, stop] {
        if (isCancelled()) *stop = true;
        std::lock_guard<std::mutex> g(found->lock);
        std::lock_guard<std::mutex> hold(lock_);
        if (found->progress) status_.progress = found->progress;
    };
    const StallWatch::Outcome outcome =
        StallWatch::run({cardPath_}, {read}, std::max(1.0, stallTimeout), DiskTicket(), showProgress).front();
    showProgress();
    if (outcome != StallWatch::Outcome::read) {
        // A disk a call of this process still waits on is told at once; one silent past the
        // stall time now holds its door until the read comes back.
        const QString text = outcome == StallWatch::Outcome::stalled ? Msg::diskNotAnswering(cardPath_, stallTimeout)
                                                                     : Msg::diskStillWaitedOn(cardPath_);
        if (log) log(QStringLiteral("verify: ") + text);
        std::lock_guard<std::mutex> hold(lock_);
        status_.state = State::failed;
        status_.error = text;
        return;
    }
    std::lock_guard<std::mutex> g(found->lock);
    if (found->error || !found->result) {
        std::lock_guard<std::mutex> hold(lock_);
        status_.state = State::failed;
        status_.error = found->error;
        return;
    }
    const VerifyResult& result = *found->result;
    if (historyFolder && !result.cancelled) recordFinding(*historyFolder, cardPath_, result, log);
    std::lock_guard<std::mutex> hold(lock_);
    status_.state = result.cancelled ? State::cancelled : State::done;
    status_.result = result;
    status_.reportPath = found->reportPath;
    status_.reportError = found->reportError;
    status_.findingOnly = found->findingOnly && !result.cancelled;
}

namespace VerifyJobView {

QString title(const QString& folderName)
{
    return QStringLiteral("Verification ") + folderName;
}

QString statusText(const VerifyJob::Status& s)
{
    switch (s.state) {
    case VerifyJob::State::waiting: return QStringLiteral("Waiting");
    case VerifyJob::State::running: return QStringLiteral("Verifying");
    case VerifyJob::State::cancelled: return QStringLiteral("Cancelled");
    case VerifyJob::State::failed: return QStringLiteral("Error");
    case VerifyJob::State::done: break;
    }
    if (s.result && s.result->nothingCompared) return QStringLiteral("Nothing compared");
    if (s.result && s.result->success()) {
        if (s.result->unfinished) return QStringLiteral("Unfinished");
        return s.result->backup.incomplete() ? QStringLiteral("Incomplete backup") : QStringLiteral("Verified");
    }
    return QStringLiteral("Problems");
}

CardTone tone(const VerifyJob::Status& s)
{
    switch (s.state) {
    case VerifyJob::State::waiting: return CardTone::waiting;
    case VerifyJob::State::running: return CardTone::active;
    case VerifyJob::State::cancelled: return CardTone::warning;
    case VerifyJob::State::failed: return CardTone::error;
    case VerifyJob::State::done: break;
    }
    if (s.result && s.result->success())
        return s.result->unfinished || s.result->backup.incomplete() ? CardTone::warning : CardTone::ok;
    return CardTone::error;
}

QString detail(const std::optional<VerifyProgress>& p, double bytesPerSecond)
{
    if (!p) return QStringLiteral("Verifying\u2026");
    return QStringLiteral("Verifying ") + VerifyReport::n(p->fileIndex + 1) + QStringLiteral(" / ")
        + VerifyReport::n(p->fileCount) + QStringLiteral(" files \u00b7 ") + formatBytesShort(p->bytes)
        + QStringLiteral(" / ") + formatBytesShort(p->totalBytes) + QStringLiteral(" \u00b7 ")
        + formatLiveRate(bytesPerSecond);
}

std::optional<std::pair<QString, CardTone>> result(const VerifyJob::Status& s)
{
    if (s.error) return std::make_pair(*s.error, CardTone::error);
    if (!s.result) return std::nullopt;
    std::pair<QString, CardTone> verdict = VerifyReport::summary(*s.result);
    // The verdict sends the reader to the report for the details: where no report was written it
    // ends where the details would begin.
    if (!s.reportPath) {
        for (const QString& pointer : {QStringLiteral(" \u2014 details in the verification report."),
                                       QStringLiteral("; details in the verification report.")})
            verdict.first.replace(pointer, QStringLiteral("."));
    }
    return verdict;
}

std::optional<QString> reportNote(const VerifyJob::Status& s)
{
    if (s.reportError) return s.reportError;
    if (s.reportPath && s.findingOnly) return Msg::findingWritten(*s.reportPath);
    if (s.reportPath && s.result && !s.result->reportInsideCard) return VerifyReport::reportOutsideNote(*s.reportPath);
    return std::nullopt;
}

double fraction(const std::optional<VerifyProgress>& p)
{
    if (!p || p->totalBytes <= 0) return 0.0;
    return std::clamp(double(p->bytes) / double(p->totalBytes), 0.0, 1.0);
}

} // namespace VerifyJobView
} // namespace tarvo
