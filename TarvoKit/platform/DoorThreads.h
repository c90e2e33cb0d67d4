#pragma once
// The threads of this process that serve a destination disk's calls: each door's own worker, and a
// writer or reader a door lent its disk to. Kept so that a whole run can be checked call by call
// (a call made on a destination by any other thread went round its door). Known by the kernel's
// thread id (gettid), the one a FUSE request names as its caller.
#include <QList>

namespace tarvo::DoorThreads {

// This thread serves a disk's calls from now until it ends.
void enlist();
// Whether the thread of that kernel id serves a disk's calls now.
bool serves(long kernelTid);
// The kernel ids of every thread that serves now, sorted.
QList<long> all();

// This thread serves a disk's calls for as long as the value lives (a writer lent the disk for one
// copy). Scopes may nest, also inside a thread enlisted for good.
class Serving {
public:
    Serving();
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
};

} // namespace tarvo::DoorThreads
