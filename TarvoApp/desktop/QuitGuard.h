#pragma once
// Closing a window goes through the quit decision: the close is let through only when the
// decision says to terminate now; otherwise it is refused and the decision (which may ask the
// user) takes it from there.
#include <QObject>
#include <QStringList>

#include <functional>

namespace tarvoapp {

class QuitGuard : public QObject {
    Q_OBJECT
public:
    explicit QuitGuard(std::function<bool()> terminateNow, QObject* parent = nullptr);
    int asked() const { return asked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> terminateNow_;
    int asked_ = 0;
};

// What the log's last lines get at the end: a log held by its disk keeps them.
inline constexpr double logDrainSeconds = 2.0;

// The end of the program once its event loop has returned. `stopWork` stops what still runs
// within its own bound (the hardware check, the work queues: work stuck on a disk that does not
// answer is left behind); pending card-history records then get up to `historySeconds` to reach
// the disk, and what is left is said in the system log, with the disk any thread still waits on.
// The part files of a disk given up that are still being removed (the disk did not answer yet)
// get up to `partFileSeconds`; each one still there is named in the system log (its removal goes
// on after the end, and removes it once the disk answers). The empty folders a job made and still
// owes (a disk it gave up whose held call has not come back to take them back, a claim the quit
// cancelled) get as long again: those on a disk that answers are taken back now, through its door;
// those still owed then are recorded for the next backup onto that disk to take back (only folders
// the job made, by their device and inode), and named in the system log (MadeFolders::recordOwed). The disks that keep the process are named to the desktop
// through `tellHeld` (the window has left the screen). The log's last lines get up to
// `logDrainSeconds` to be written. The process then ends with `status`
// without running destructors: what is left is memory and threads that may sit in the kernel on
// a disk that does not answer, and destroying the objects that own them would wait on them.
[[noreturn]] void endProgram(int status, const std::function<void()>& stopWork, double historySeconds,
                             const std::function<void(const QStringList& disks)>& tellHeld = {},
                             double partFileSeconds = 2.0);

} // namespace tarvoapp
