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
    const double dt = double(lastTime.msecsTo(now)) / 1000.0;
    if (dt >= 0.3) {
        double current = double(bytes - lastBytes) / dt;
        if (rate != 0) current = 0.6 * rate + 0.4 * current;
        rate = current;
        lastBytes = bytes;
        lastTime = now;
    }
    status = s;
    if (!finishedAt && isFinished()) finishedAt = now;
    Q_EMIT changed();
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
