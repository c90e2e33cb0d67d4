#include "desktop/QuitGuard.h"

#include "cards/HistoryRecorder.h"
#include "foundation/Messages.h"
#include "platform/HeldCalls.h"
#include "platform/SystemLog.h"

#include <QEvent>

#include <cstdio>
#include <unistd.h>

namespace tarvoapp {

QuitGuard::QuitGuard(std::function<bool()> terminateNow, QObject* parent)
    : QObject(parent), terminateNow_(std::move(terminateNow))
{
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        ++asked_;
        if (!terminateNow_ || terminateNow_()) return false;  // let the window close
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void endProgram(int status, const std::function<void()>& stopWork, double historySeconds)
{
    if (stopWork) stopWork();
    // A backup's record handed over just before the end may still wait for a busy history.
    if (!tarvo::HistoryRecorder::drain(historySeconds)) {
        tarvo::systemLog(QStringLiteral("history: ") + QString::number(tarvo::HistoryRecorder::waiting())
                         + QStringLiteral(" record(s) not written before quitting \u2014 ")
                         + tarvo::Msg::historyNotWritten());
    }
    // Everything that must outlive the process is on disk now: the settings are written on every
    // change, the history records just above, and a job ends only after its files are closed.
    // A thread still inside a call on a disk that does not answer keeps the process in the
    // process table until that disk answers: which disk that is goes to the log.
    const QString held = tarvo::HeldCalls::describe(tarvo::HeldCalls::now());
    if (!held.isEmpty()) tarvo::systemLog(QStringLiteral("quit: ") + held);
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace tarvoapp
