#include "platform/DoorThreads.h"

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
};

Enlisted& enlisted()
{
    // Never destroyed: a door's thread left in a call may come back after everything else is gone.
    static auto* all = new Enlisted;
    return *all;
}

} // namespace

void enlist()
{
    const long tid = long(::syscall(SYS_gettid));
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    if (e.tids.insert(tid).second) e.inOrder.append(tid);
}

bool serves(long tid)
{
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    return e.tids.count(tid) > 0;
}

QList<long> all()
{
    Enlisted& e = enlisted();
    std::lock_guard<std::mutex> g(e.lock);
    return e.inOrder;
}

} // namespace tarvo::DoorThreads
