// The quit: the question while an offload runs, its answers, a quit nobody is asked about, and
// the end of the model's work at the program's end.

#include "model/AppModel.h"

#include "model/HardwareModel.h"

#include "cards/MountWatcher.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvoapp {

QString AppModel::quitQuestion() const { return QStringLiteral("An offload is running. Quit anyway?"); }
QString AppModel::quitNote() const { return QStringLiteral("Files in progress are deleted; finished files stay."); }
QString AppModel::quitButton() const { return QStringLiteral("Quit"); }
QString AppModel::keepRunningButton() const { return QStringLiteral("Keep running"); }

AppModel::TerminateReply AppModel::shouldTerminate()
{
    for (const auto& j : jobs_) j->refresh(services_.now().toUTC());
    for (const auto& v : verifies_) v->refresh();
    if (!anyBusy()) return TerminateReply::now;
    if (terminating_) {
        setMessage(QStringLiteral("Quitting \u2014 waiting for the cancelled jobs to clean up."));
        return TerminateReply::cancel;
    }
    // Only an eject or a report under way: no question, the quit waits for it.
    bool unfinished = false;
    for (const auto& w : work_)
        if (w->phase() != QLatin1String("done") && w->phase() != QLatin1String("failed") &&
            w->phase() != QLatin1String("cancelled") && w->isBusy())
            unfinished = true;
    if (!unfinished) {
        terminating_ = true;
        Q_EMIT terminatingChanged();
        changed();
        return anyBusy() ? TerminateReply::cancel : TerminateReply::now;
    }
    if (!quitAsking_) {
        quitAsking_ = true;
        Q_EMIT quitAskingChanged();
    }
    return TerminateReply::cancel;
}

void AppModel::answerQuit(bool quit)
{
    if (!quitAsking_) return;
    quitAsking_ = false;
    Q_EMIT quitAskingChanged();
    if (!quit) return;
    terminating_ = true;
    Q_EMIT terminatingChanged();
    for (const auto& w : work_) w->cancel();
    changed();
    // Work that stopped at once lets the application end now; the rest reports through the tick.
    workEnded();
}

AppModel::TerminateReply AppModel::quitWithoutQuestion()
{
    for (const auto& j : jobs_) j->refresh(services_.now().toUTC());
    for (const auto& v : verifies_) v->refresh();
    if (!anyBusy()) return TerminateReply::now;
    // Nobody is there to answer: the question, if shown, is answered "Quit".
    if (quitAsking_) {
        quitAsking_ = false;
        Q_EMIT quitAskingChanged();
    }
    if (!terminating_) {
        terminating_ = true;
        Q_EMIT terminatingChanged();
    }
    for (const auto& w : work_) w->cancel();
    changed();
    return anyBusy() ? TerminateReply::cancel : TerminateReply::now;
}

void AppModel::workEnded()
{
    if (terminating_ && !anyBusy()) Q_EMIT terminateNow();
}

bool AppModel::shutdown(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(seconds, 0.0)));
    statusTimer_.stop();
    destTimer_.stop();
    mountWatcher_.reset();
    bool whole = true;
    // A running hardware check is stopped; its queues get up to 10 s and are left behind after.
    if (hardware_ && !hardware_->stopAndWait(10)) whole = false;
    // Each queue finishes what it holds by the deadline; one whose work is stuck in a disk call
    // (a destination that stopped answering, a dead network share) is left running rather than
    // joined, which would keep the process alive for good.
    for (std::unique_ptr<tarvo::SerialQueue>* queue : {&dayQueue_, &copyQueue_, &postQueue_, &probeQueue_, &destQueue_}) {
        if (!*queue || (*queue)->drainFor(deadline)) continue;
        whole = false;
        const QString label = (*queue)->label();
        tarvo::SerialQueue::leaveBehind(std::move(*queue),
                                        QStringLiteral("its work did not end before quitting (a disk that does not answer?)"));
        // An idle queue under the same name takes its place, so nothing that still runs on the
        // GUI thread meets a missing queue.
        *queue = std::make_unique<tarvo::SerialQueue>(label);
    }
    return whole;
}

} // namespace tarvoapp
