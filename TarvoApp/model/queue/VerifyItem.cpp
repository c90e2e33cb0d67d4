/*
 * Follows one verify job for the queue: refresh polls it, and the status and smoothed rate stored
 * there feed the card, the phase and the busy and finished tests. Those tests therefore answer for
 * the last poll, so a caller that needs the present state refreshes first, as QuitFlow does before
 * it decides. The card map is built by static functions from their arguments alone, so it can be
 * made for a status without a job.
 */
#include "model/queue/VerifyItem.h"

#include "texts/JobCardState.h"

#include "backups/VerifyReport.h"

#include <algorithm>

namespace tarvoapp {

using State = tarvo::VerifyJob::State;

VerifyItem::VerifyItem(std::shared_ptr<tarvo::VerifyJob> job, const QDateTime& now)
    : id(QUuid::createUuid()), job(std::move(job)), lastTime(now)
{
}

void VerifyItem::refresh(const QDateTime& now)
{
    const tarvo::VerifyJob::Status s = job->currentStatus();
    const int64_t bytes = s.progress ? s.progress->bytes : 0;
    // The baseline moves only when a rate is taken, so quick polls add up: with polls 0.2 s apart,
    // the first is skipped and the second measures over 0.4 s.
    if (const std::optional<double> next = nextRate(rate, lastBytes, lastTime, bytes, now)) {
        rate = *next;
        lastBytes = bytes;
        lastTime = now;
    }
    // Stored before the test below, because isFinished reads this field. The finish time is then
    // set once and later polls keep it.
    status = s;
    if (!finishedAt && isFinished()) finishedAt = now;
    Q_EMIT changed();
}

std::optional<double> VerifyItem::nextRate(double rate, int64_t lastBytes, const QDateTime& lastTime, int64_t bytes,
                                           const QDateTime& now)
{
    const double dt = double(lastTime.msecsTo(now)) / 1000.0;
    // Also catches a zero or negative interval, so the division below never gets one.
    if (dt < 0.3) return std::nullopt;
    const double current = double(bytes - lastBytes) / dt;
    // A rate of 0 counts as no measurement yet. From 200, 50 bytes in 0.5 s give a current rate of
    // 100 and a result of 0.6 * 200 + 0.4 * 100 = 160.
    return rate != 0 ? 0.6 * rate + 0.4 * current : current;
}

bool VerifyItem::isFinished() const
{
    return status.state == State::done || status.state == State::cancelled || status.state == State::failed;
}

// Waiting counts as busy, so a verification that has not started also holds up a quit.
bool VerifyItem::isBusy() const { return status.state == State::waiting || status.state == State::running; }

void VerifyItem::cancel()
{
    // The refresh that follows shows the effect without waiting for the next poll.
    job->cancel();
    refresh();
}

QVariantMap VerifyItem::card() const { return cardOf(status, job->cardName(), job->cardPath(), rate); }

QString VerifyItem::toneColour(tarvo::CardTone tone)
{
    switch (tone) {
    case tarvo::CardTone::waiting:
    case tarvo::CardTone::active: return QStringLiteral("text2");
    case tarvo::CardTone::ok: return QStringLiteral("success");
    case tarvo::CardTone::warning: return QStringLiteral("warn");
    case tarvo::CardTone::error: return QStringLiteral("dangerText");
    }
    return QStringLiteral("text2");
}

QVariantMap VerifyItem::cardOf(const tarvo::VerifyJob::Status& status, const QString& cardName, const QString& cardPath,
                               double rate)
{
    using namespace tarvo::VerifyJobView;
    // The same three states as isFinished, which needs an item; keep the two in step.
    const bool finished = status.state == State::done || status.state == State::cancelled || status.state == State::failed;
    QVariantMap m;
    m[QStringLiteral("title")] = title(cardName);
    m[QStringLiteral("path")] = cardPath;
    m[QStringLiteral("status")] = statusText(status);
    m[QStringLiteral("tone")] = int(tone(status));
    m[QStringLiteral("running")] = status.state == State::running;
    m[QStringLiteral("detail")] = detail(status.progress, rate);
    m[QStringLiteral("fraction")] = fraction(status.progress);
    const auto r = result(status);
    // An invalid QVariant stands for "none" in this map.
    m[QStringLiteral("result")] = r ? QVariant(r->first) : QVariant();
    m[QStringLiteral("resultTone")] = r ? QVariant(int(r->second)) : QVariant();
    m[QStringLiteral("resultColour")] = r ? QVariant(toneColour(r->second)) : QVariant();
    m[QStringLiteral("warnings")] = status.result ? tarvo::VerifyReport::warnings(*status.result) : QStringList();
    // The files that did not pass, by name: the verdict only counts them, and the person at the
    // card needs to know which clip to copy again.
    QVariantList files;
    int bad = 0;
    if (status.result) {
        const QList<ProblemFile> all = problemFiles(*status.result);
        bad = int(all.size());
        // Only five rows are listed, while bad keeps the full count for moreFiles: 4 changed and 3
        // missing files give four changed rows, one missing row and a count of 7.
        for (int i = 0; i < std::min(bad, 5); ++i)
            files << QVariantMap {{QStringLiteral("path"), all[i].path}, {QStringLiteral("problem"), all[i].problem}};
    }
    m[QStringLiteral("files")] = files;
    // Only a written report lists the others.
    std::optional<QString> more = JobCardState::moreFiles(bad);
    // Relies on the exact wording from moreFiles; if the phrase differs, nothing is removed.
    if (more && !status.reportPath) more->remove(QStringLiteral(" in the report"));
    m[QStringLiteral("moreFiles")] = more ? QVariant(*more) : QVariant();
    const auto note = reportNote(status);
    m[QStringLiteral("reportNote")] = note ? QVariant(*note) : QVariant();
    m[QStringLiteral("finished")] = finished;
    m[QStringLiteral("canCancel")] = !finished;
    m[QStringLiteral("hasReport")] = status.reportPath.has_value();
    return m;
}

QList<VerifyItem::ProblemFile> VerifyItem::problemFiles(const tarvo::VerifyResult& result)
{
    QList<ProblemFile> out;
    for (const QString& p : result.changed) out << ProblemFile {p, QStringLiteral("doesn't match")};
    for (const QString& p : result.missing) out << ProblemFile {p, QStringLiteral("missing")};
    for (const auto& u : result.unreadable) out << ProblemFile {u.path, QStringLiteral("unreadable")};
    for (const QString& p : result.failedAtCopy) out << ProblemFile {p, QStringLiteral("failed during the copy")};
    return out;
}

QString VerifyItem::phase() const
{
    // QuitFlow::shouldTerminate compares these words literally: a busy item in any phase but done,
    // failed or cancelled makes it ask before quitting.
    switch (status.state) {
    case State::waiting: return QStringLiteral("waiting");
    case State::running: return QStringLiteral("verifying");
    case State::done: return QStringLiteral("done");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::failed: return QStringLiteral("failed");
    }
    return QString();
}

} // namespace tarvoapp
