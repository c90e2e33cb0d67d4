// The quit: the question while an offload runs, its answers, and a quit nobody is asked about.

#include "model/quit/QuitFlow.h"

#include "model/queue/JobItem.h"
#include "model/queue/VerifyItem.h"
#include "model/queue/WorkItem.h"
#include "foundation/DiskHandle.h"
#include "platform/ChildStat.h"
#include "platform/VolumeFacts.h"
#include "texts/WindowText.h"

#include <QString>

namespace tarvoapp {

QuitFlow::QuitFlow(ModelWindow& window, QObject* parent) : QObject(parent), ModelPart(window)
{
    // The question's words are read again whenever it is shown or hidden.
    connect(this, &QuitFlow::quitAskingChanged, this, &QuitFlow::quitWordsChanged);
}

void QuitFlow::join(QueuePart& queue) { queue_ = &queue; }

QString QuitFlow::quitQuestion() const { return QuitText::question(waitedDisks()); }
QString QuitFlow::quitNote() const { return QuitText::note(waitedDisks()); }

QStringList QuitFlow::heldDisks(const QStringList& roots)
{
    // Read from the program's own list of calls left waiting: nothing here asks a disk.
    QStringList names;
    const auto add = [&names](const QString& folder) {
        const QString name = tarvo::VolumeFacts::diskNameFromPath(folder);
        if (!name.isEmpty() && !names.contains(name)) names.append(name);
    };
    for (const QString& folder : tarvo::DiskHandle::heldKeys()) add(folder);
    // A call still within its bound that has waited as long as a plain question may take is
    // named too, as the running card names it: the quit waits for it all the same.
    for (const QString& root : roots)
        if (!root.isEmpty()
            && tarvo::DiskHandle::reach(root, tarvo::ChildStat::answerLimit, tarvo::DiskTicket()).busyFor()
                   >= tarvo::ChildStat::answerLimit)
            add(root);
    return names;
}

QStringList QuitFlow::waitedDisks() const
{
    QStringList roots;
    if (queue_)
        for (const auto& j : queue_->jobItems())
            if (j->isBusy())
                for (const QString& root : j->job->config().destRoots)
                    if (!roots.contains(root)) roots << root;
    return heldDisks(roots);
}

void QuitFlow::tick()
{
    // While the question is up or the quit waits, a disk that starts or stops holding a call is
    // said at once.
    if (!quitAsking_ && !terminating_) return;
    const QStringList waited = waitedDisks();
    if (waited == shownWaited_) return;
    shownWaited_ = waited;
    if (quitAsking_) Q_EMIT quitWordsChanged();
    if (terminating_) setMessage(QuitText::quitting(waited));
}
QString QuitFlow::quitButton() const { return QStringLiteral("Quit"); }
QString QuitFlow::keepRunningButton() const { return QStringLiteral("Keep running"); }

QuitFlow::TerminateReply QuitFlow::shouldTerminate()
{
    for (const auto& j : queue_->jobItems()) j->refresh(services_.now().toUTC());
    for (const auto& v : queue_->verifyItems()) v->refresh();
    if (!queue_->anyBusy()) return TerminateReply::now;
    if (terminating_) {
        setMessage(QuitText::quitting(waitedDisks()));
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
    shownWaited_ = waitedDisks();
    if (!shownWaited_.isEmpty()) setMessage(QuitText::quitting(shownWaited_));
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
