#pragma once
// The threads that ask a destination's disk for this process: the doors' own threads, and the
// threads a door lends its disk to (a copy's writers, the readers that read the copies back).
// Every other thread reaches a destination only through them. The list is what lets a test tell,
// from the threads a disk saw calling, that no call went round the door; it keeps each thread's
// kernel id for good (the calls are looked at after the threads have ended), and asks no disk.
#include <QList>

namespace tarvo::DoorThreads {

// This thread asks destinations for a door from now on.
void enlist();
// Whether the thread of this kernel id ever served a door.
bool serves(long tid);
// Every thread that served a door, by kernel id, in the order they came.
QList<long> all();

// Enlists the thread it is made on (a thread lent a disk for the length of one step).
class Serving {
public:
    Serving() { enlist(); }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
};

} // namespace tarvo::DoorThreads
