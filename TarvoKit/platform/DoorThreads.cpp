#include "platform/DoorThreads.h"

#include <QHash>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace tarvo::DoorThreads {

namespace {

struct Registry {
    std::mutex lock;
    // How many scopes (and enlist, for good) say each thread serves.
    QHash<long, int> serving;
};

Registry& registry()
{
    // Never destroyed: a door's worker held in a call may end after everything else has gone.
    static auto* all = new Registry;
    return *all;
}

void add(long tid, int n)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    int& count = r.serving[tid];
    count += n;
    if (count <= 0) r.serving.remove(tid);
}

long self() { return long(::gettid()); }

// A thread enlisted for good leaves the registry when it ends: the kernel gives its id to later
// threads, which serve no disk.
struct ForGood {
    long tid = 0;
    ~ForGood()
    {
        if (tid) add(tid, -1);
    }
};
thread_local ForGood forGood;

} // namespace

void enlist()
{
    if (forGood.tid) return;
    forGood.tid = self();
    add(forGood.tid, 1);
}

bool serves(long kernelTid)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.serving.contains(kernelTid);
}

QList<long> all()
{
    Registry& r = registry();
    QList<long> tids;
    {
        std::lock_guard<std::mutex> g(r.lock);
        tids = r.serving.keys();
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

Serving::Serving() { add(self(), 1); }

Serving::~Serving() { add(self(), -1); }

} // namespace tarvo::DoorThreads
