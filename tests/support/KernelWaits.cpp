#include "support/KernelWaits.h"

#include "platform/DiskDoor.h"

#include <QDir>
#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace tarvotest {

namespace {

// A small file of /proc read whole (its size says nothing there).
QByteArray procText(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, int(n));
    }
    ::close(fd);
    return out;
}

// The thread's context switches so far; -1 when it is gone.
qint64 switchesOf(const QString& task)
{
    const QByteArray status = procText(task + QStringLiteral("/status"));
    if (status.isEmpty()) return -1;
    qint64 sum = 0;
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            sum += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return sum;
}

} // namespace

QMap<int, KernelWait> kernelWaits()
{
    QMap<int, KernelWait> waits;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& name : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks + QLatin1Char('/') + name;
        // The call read between two counts that agree: the thread did not move meanwhile.
        const qint64 before = switchesOf(task);
        const QByteArray line = procText(task + QStringLiteral("/syscall")).trimmed();
        const qint64 after = switchesOf(task);
        if (before < 0 || before != after || line.isEmpty()) continue;
        // "running", or -1 for a thread that waits outside any system call.
        bool number = false;
        const long call = line.split(' ').value(0).toLong(&number);
        if (!number || call < 0) continue;
        waits.insert(name.toInt(), {call, QString::fromLatin1(line), after});
    }
    return waits;
}

bool stillWaiting(int tid, const QMap<int, KernelWait>& before, const QMap<int, KernelWait>& after)
{
    if (!before.contains(tid) || !after.contains(tid)) return false;
    const KernelWait& a = before[tid];
    const KernelWait& b = after[tid];
    return a.line == b.line && a.switches == b.switches;
}

WaitsWhileAsked::WaitsWhileAsked(const QString& root)
{
    thread_ = std::thread([this, root] {
        std::unique_lock<std::mutex> g(lock_);
        while (!stopped_) {
            g.unlock();
            // Looked at first, the door after: a look followed by a door not yet held was taken
            // while the disk was still asked.
            QMap<int, KernelWait> look = kernelWaits();
            const bool held = tarvo::DiskDoor::heldAt(root);
            g.lock();
            if (held) return;
            last_ = std::move(look);
            wake_.wait_for(g, std::chrono::milliseconds(5), [this] { return stopped_; });
        }
    });
}

WaitsWhileAsked::~WaitsWhileAsked() { stop(); }

void WaitsWhileAsked::stop()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

QMap<int, KernelWait> WaitsWhileAsked::last() const
{
    std::lock_guard<std::mutex> g(lock_);
    return last_;
}

} // namespace tarvotest
