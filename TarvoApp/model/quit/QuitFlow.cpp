// The quit: the question while an offload runs, its answers, and a quit nobody is asked about.

#include "model/quit/QuitFlow.h"

#include "model/queue/JobItem.h"
#include "model/queue/VerifyItem.h"
#include "model/queue/WorkItem.h"
#include "platform/DiskDoor.h"
#include "platform/VolumeFacts.h"
#include "texts/WindowText.h"

#include <QString>

namespace tarvoapp {

QuitFlow::QuitFlow(ModelWindow& window, QObject* parent) : QObject(parent), ModelPart(window) {}

void QuitFlow::join(QueuePart& queue) { queue_ = &queue; }

QString QuitFlow::quitQuestion() const { return QuitText::question(); }
QString QuitFlow::quitNote() const { return QuitText::note(heldDisks()); }

QStringList QuitFlow::heldDisks()
{
    // Read from the program's own list of calls left waiting: nothing here asks a disk.
    QStringList names;
    for (const QString& folder : tarvo::DiskDoor::heldKeys()) {
        const QString name = tarvo::VolumeFacts::diskNameFromPath(folder);
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
    return names;
}
QString QuitFlow::quitButton() const { return QStringLiteral("Quit"); }
QString QuitFlow::keepRunningButton() const { return QStringLiteral("Keep running"); }

QuitFlow::TerminateReply QuitFlow::shouldTerminate()
{
    for (const auto& j : queue_->jobItems()) j->refresh(services_.now().toUTC());
    for (const auto& v : queue_->verifyItems()) v->refresh();
    if (!queue_->anyBusy()) return TerminateReply::now;
    if (terminating_) {
        setMessage(QuitText::quitting(heldDisks()));
        return TerminateReply::cancel;
    }
    // Only an eject or a report under way: no question, the quit waits for it.
    bool unfinished = false;
    for (const auto& w : queue_->workItems())
        if (w->phase() != QLatin1String("done") && w->phase() != QLatin1String("failed") &&
            w->phase() != QLatin1String("cancelled") && w->isBusy())
            unfinished = true;
    if (!unfinished) {
        terminating_ = true;
        Q_EMIT terminatingChanged();
        changed();
        return queue_->anyBusy() ? TerminateReply::cancel : TerminateReply::now;
    }
    if (!quitAsking_) {
        quitAsking_ = true;
        // The question names the disks that hold a call as it is asked.
        Q_EMIT quitAskingChanged();
    }
    return TerminateReply::cancel;
}

void QuitFlow::answerQuit(bool quit)
{
    if (!quitAsking_) return;
    quitAsking_ = false;
    Q_EMIT quitAskingChanged();
    if (!quit) return;
    terminating_ = true;
    Q_EMIT terminatingChanged();
    for (const auto& w : queue_->workItems()) w->cancel();
    // A disk that holds a call keeps the program from ending however soon the jobs stop: the
    // note says which, while the quit waits.
    if (const QStringList held = heldDisks(); !held.isEmpty()) setMessage(QuitText::quitting(held));
    changed();
    // Work that stopped at once lets the application end now; the rest reports through the tick.
    workEnded();
}

QuitFlow::TerminateReply QuitFlow::quitWithoutQuestion()
{
    for (const auto& j : queue_->jobItems()) j->refresh(services_.now().toUTC());
    for (const auto& v : queue_->verifyItems()) v->refresh();
    if (!queue_->anyBusy()) return TerminateReply::now;
    // Nobody is there to answer: the question, if shown, is answered "Quit".
    if (quitAsking_) {
        quitAsking_ = false;
        Q_EMIT quitAskingChanged();
    }
    if (!terminating_) {
        terminating_ = true;
        Q_EMIT terminatingChanged();
    }
    for (const auto& w : queue_->workItems()) w->cancel();
    changed();
    return queue_->anyBusy() ? TerminateReply::cancel : TerminateReply::now;
}

void QuitFlow::workEnded()
{
    if (terminating_ && !queue_->anyBusy()) Q_EMIT terminateNow();
}

} // namespace tarvoapp
