#include "platform/DoorThreads.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <set>

#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::DoorThreads {

namespace {

struct Enlisted {
    std::mutex lock;
    std::set<long> tids;
    QList<long> inOrder;
    QHash<long, QSet<QString>> disks;
};

Enlisted& enlisted()
{
    // Never destroyed: a door's thread left in a call may come back after everything else is gone.
    static auto* all = new Enlisted;
    return *all;
}

// This thread's kernel id, asked once.
long thisTid()
{
    thread_local const long tid = long(::syscall(SYS_gettid));
    return tid;
}

} // namespace

void enlist()
{
    const long tid = thisTid();
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    if (e.tids.insert(tid).second) e.inOrder.append(tid);
}

void enlist(const QString& doorKey)
{
    // A door's thread names its disk at each call: the lock is taken only when it names another.
    thread_local QString named;
    if (doorKey.isEmpty() || doorKey == named) return;
    named = doorKey;
    const long tid = thisTid();
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    if (e.tids.insert(tid).second) e.inOrder.append(tid);
    e.disks[tid].insert(doorKey);
}

bool serves(long tid)
{
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    return e.tids.count(tid) > 0;
}

QStringList disksOf(long tid)
{
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    QStringList out = e.disks.value(tid).values();
    std::sort(out.begin(), out.end());
    return out;
}

QList<long> all()
{
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    return e.inOrder;
}

} // namespace tarvo::DoorThreads
