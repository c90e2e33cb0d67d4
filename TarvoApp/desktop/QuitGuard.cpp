#include "desktop/QuitGuard.h"

#include "cards/HistoryRecorder.h"
#include "foundation/AppSupport.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/HeldCalls.h"
#include "platform/SystemLog.h"
#include "platform/VolumeFacts.h"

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

void endProgram(int status, const std::function<void()>& stopWork, double historySeconds,
                const std::function<void(const QStringList& disks)>& tellHeld, double partFileSeconds)
{
    if (stopWork) stopWork();
    // "Files in progress are deleted": a disk given up during a copy that answers by now has its
    // part files removed before the end; the removal of one that still does not answer goes on
    // after it, and the file is named here until then.
    for (const QString& part : tarvo::ChildStat::removalsLeft(partFileSeconds))
        tarvo::systemLog(QStringLiteral("quit: the part file %1 is still on its disk, which does not answer; "
                                        "it is deleted once the disk answers again (otherwise delete it by hand)")
                             .arg(part));
    // Empty folders a job made on a disk it gave up are taken back when that disk answers, by the
    // undo its held call left; a disk that answers within the bound of the part files still gets
    // it, and one that answered all along (a claim cancelled while another disk held it) has them
    // taken back now. What is still owed then is recorded, and the next backup onto that disk
    // takes it back before it proposes a card folder's name.
    for (const QString& folder : tarvo::MadeFolders::recordOwed(tarvo::AppSupport::folder(), partFileSeconds))
        tarvo::systemLog(QStringLiteral("quit: the empty folder %1 may be left on its disk, which does not answer; "
                                        "the next backup onto that disk takes it back")
                             .arg(folder));
    // A backup's record handed over just before the end may still wait for a busy history.
    // A record still in its first attempt (another process holds the history) is waited for too.
    if (!tarvo::HistoryRecorder::drain(historySeconds)) {
        tarvo::systemLog(QStringLiteral("history: ")
                         + QString::number(tarvo::HistoryRecorder::waiting() + tarvo::HistoryRecorder::inFlight())
                         + QStringLiteral(" record(s) not written before quitting \u2014 ")
                         + tarvo::Msg::historyNotWritten());
        // Each by its card and time, here and in the note the next start reads.
        tarvo::HistoryRecorder::reportUnwritten();
    }
    // Everything that must outlive the process is on disk now: the settings are written on every
    // change, the history records just above, and a job ends only after its files are closed.
    // A thread still inside a call on a disk that does not answer keeps the process in the
    // process table until that disk answers: which disk that is goes to the log.
    const std::vector<tarvo::HeldCalls::Held> calls = tarvo::HeldCalls::now();
    const QString held = tarvo::HeldCalls::describe(calls);
    if (!held.isEmpty()) tarvo::systemLog(QStringLiteral("quit: ") + held);
    // The window has left the screen: the log is not where a user looks, the desktop's notices are.
    QStringList disks;
    for (const tarvo::HeldCalls::Held& h : calls) {
        const QString name = tarvo::VolumeFacts::diskNameFromPath(h.mount.mountPoint);
        if (!name.isEmpty() && !disks.contains(name)) disks << name;
    }
    if (tellHeld && !disks.isEmpty()) tellHeld(disks);
    // The last lines get a short while to reach the log; a log held by its disk keeps them.
    tarvo::flushSystemLog(logDrainSeconds);
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace tarvoapp
