#pragma once
// The threads that ask a destination's disk for this process: the doors' own threads, and the
// threads a door lends its disk to (a copy's writers, the readers that read the copies back).
// Every other thread reaches a destination only through them, and each of them serves one disk
// (or the folders of one device a reader reads together). The list is what lets a test tell, from
// the threads a disk saw calling, that no call went round the door and no thread of one disk
// called another; it keeps each thread's kernel id for good (the calls are looked at after the
// threads have ended), and asks no disk.
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvo::DoorThreads {

// This thread asks destinations for a door from now on (its disk named later, or never).
void enlist();
// This thread asks the disk of the door keyed `doorKey` (DiskDoor::key) from now on. Cheap when
// the thread named the same disk last.
void enlist(const QString& doorKey);
// Whether the thread of this kernel id ever served a door.
bool serves(long tid);
// The doors' keys the thread of this kernel id was lent to or served, sorted; empty when it never
// named one.
QStringList disksOf(long tid);
// Every thread that served a door, by kernel id, in the order they came.
QList<long> all();

// Enlists the thread it is made on (a thread lent a disk for the length of one step).
class Serving {
public:
    Serving() { enlist(); }
    explicit Serving(const QString& doorKey) { enlist(doorKey); }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
};

} // namespace tarvo::DoorThreads
