#pragma once
// The threads of this process that wait inside a system call, as the kernel shows them
// (/proc/self/task): the call each one is in and how often it has been switched out so far. A
// thread that shows the very same call with the same count in two looks did not run in between:
// whatever that call asks of a disk was asked before the first look, however much later the disk
// hears of it (a rename waiting in the kernel for its folder's lock, which a held lookup or create
// in that folder keeps, reaches the disk only once that held call returns).
#include <QMap>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvotest {

struct KernelWait {
    long call = -1;      // the system call's number
    QString line;        // what the kernel shows of it: number, arguments, stack pointer, pc
    qint64 switches = 0; // the thread's context switches so far (voluntary and not)
};

// This process's threads that are in a system call now, by their kernel id.
QMap<int, KernelWait> kernelWaits();

// The same thread in the same system call in both looks, not run in between.
bool stillWaiting(int tid, const QMap<int, KernelWait>& before, const QMap<int, KernelWait>& after);

// From its making, looks at kernelWaits() again and again on a thread of its own, keeping the last
// look taken while the door of the disk at `root` was not held (DiskDoor::heldAt): the disk was
// still asked then, a job gives a disk up no sooner than it holds its door. It stops looking once
// the door is held or at stop().
class WaitsWhileAsked {
public:
    explicit WaitsWhileAsked(const QString& root);
    ~WaitsWhileAsked();
    WaitsWhileAsked(const WaitsWhileAsked&) = delete;
    WaitsWhileAsked& operator=(const WaitsWhileAsked&) = delete;

    void stop();
    // The last look taken before the door was held; empty when none was.
    QMap<int, KernelWait> last() const;

private:
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopped_ = false;
    QMap<int, KernelWait> last_;
    std::thread thread_;
};

} // namespace tarvotest
