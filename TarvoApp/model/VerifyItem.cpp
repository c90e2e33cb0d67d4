/*
 * Polls a verify job and turns its status into what the queue shows. refresh copies the job's
 * status into the item, and the state tests, phase and card read that copy, so they stay as of the
 * last refresh until the next one. cancel goes to the job itself and then refreshes.
 */
#include "model/VerifyItem.h"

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
    // The base of the measurement moves only when a rate came out, so polls closer together than
    // 0.3 s add up to one longer interval.
    if (const std::optional<double> next = nextRate(rate, lastBytes, lastTime, bytes, now)) {
        rate = *next;
        lastBytes = bytes;
        lastTime = now;
    }
    status = s;
    // This is the time of the first refresh that saw an end state, and later refreshes keep it.
    if (!finishedAt && isFinished()) finishedAt = now;
    Q_EMIT changed();
}

std::optional<double> VerifyItem::nextRate(double rate, int64_t lastBytes, const QDateTime& lastTime, int64_t bytes,
                                           const QDateTime& now)
{
    const double dt = double(lastTime.msecsTo(now)) / 1000.0;
    // This also stops a zero interval, which would divide by zero, and a negative one after the
    // clock was set back.
    if (dt < 0.3) return std::nullopt;
    const double current = double(bytes - lastBytes) / dt;
    // A rate of 0 counts as no measurement yet. With an old rate of 100 and a current one of 50
    // the result is 0.6 × 100 + 0.4 × 50 = 80.
    return rate != 0 ? 0.6 * rate + 0.4 * current : current;
}

bool VerifyItem::isFinished() const
{
    return status.state == State::done || status.state == State::cancelled || status.state == State::failed;
}

bool VerifyItem::isBusy() const { return status.state == State::waiting || status.state == State::running; }

void VerifyItem::cancel()
{
    job->cancel();
    refresh();
}

QVariantMap VerifyItem::card() const
{
    using namespace tarvo::VerifyJobView;
    QVariantMap m;
    m[QStringLiteral("title")] = title(job->cardName());
    m[QStringLiteral("status")] = statusText(status);
    m[QStringLiteral("tone")] = int(tone(status));
    m[QStringLiteral("detail")] = detail(status.progress, rate);
    const auto r = result(status);
    m[QStringLiteral("result")] = r ? QVariant(r->first) : QVariant();
    m[QStringLiteral("resultTone")] = r ? QVariant(int(r->second)) : QVariant();
    const auto note = reportNote(status);
    m[QStringLiteral("reportNote")] = note ? QVariant(*note) : QVariant();
    m[QStringLiteral("fraction")] = fraction(status.progress);
    m[QStringLiteral("finished")] = isFinished();
    m[QStringLiteral("canCancel")] = !isFinished();
    m[QStringLiteral("hasReport")] = status.reportPath.has_value();
    return m;
}

QString VerifyItem::phase() const
{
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
