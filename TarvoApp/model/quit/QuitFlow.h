#pragma once
// The quit: whether the program may end now, the question while an offload runs and its answers,
// and a quit nobody can be asked about. A confirmed quit cancels the running work and lets the
// program end once nothing is busy any more (terminateNow).

#include "model/ModelParts.h"

#include <QObject>
#include <QString>

namespace tarvoapp {

class QuitFlow : public QObject, public QuitPart, private ModelPart {
    Q_OBJECT
public:
    enum class TerminateReply { now, cancel };

    QuitFlow(ModelWindow& window, QObject* parent = nullptr);
    // The queue whose work the quit waits for and cancels; set once, before use.
    void join(QueuePart& queue);

    bool quitAsking() const { return quitAsking_; }
    bool terminating() const override { return terminating_; }
    QString quitQuestion() const;
    // Names the disks a call still waits on, read when asked: the program cannot end before they
    // answer.
    QString quitNote() const;
    // The names of the disks that hold a call past its bound, and of those of `roots` whose call
    // has waited noticeably (ChildStat::answerLimit) within it.
    static QStringList heldDisks(const QStringList& roots = {});
    // heldDisks of the running jobs' destinations: the disks the quit waits for.
    QStringList waitedDisks() const;
    // Said again on the model's tick: the disks waited on change while the question is up.
    void tick();
    QString quitButton() const;
    QString keepRunningButton() const;

    // The quit decision: terminate now when nothing is busy; otherwise ask (quitAsking) and
    // cancel this attempt. The answer comes through answerQuit.
    TerminateReply shouldTerminate();
    void answerQuit(bool quit);
    // A quit nobody can be asked about (a logout, a shutdown, Ctrl+C in a terminal): the answer
    // "Quit" without the question. Running work is cancelled and cleans up; now when nothing is
    // busy any more, else terminateNow follows once it is.
    TerminateReply quitWithoutQuestion();
    void workEnded() override;

Q_SIGNALS:
    void quitAskingChanged();
    void terminatingChanged();
    // The question's or the note's words changed (a disk began or stopped holding a call).
    void quitWordsChanged();
    // Nothing is busy any more after the user chose to quit: the application may end now.
    void terminateNow();

private:
    QueuePart* queue_ = nullptr;
    bool quitAsking_ = false;
    QStringList shownWaited_;
    bool terminating_ = false;
};

} // namespace tarvoapp
