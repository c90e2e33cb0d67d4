#pragma once
// The FUSE gate of tests/fixtures/gatecard, mounted over a backing folder: in the mode `reads`
// one named file reads its first bytes and then waits; in the mode `stat` the whole file system
// stops answering stat and statfs (a disk or share that hangs), or with a gated name only the stat
// of the entries whose name holds it (a card that stops answering part-way through a listing); in the mode `writes` it is a
// writable destination that stops answering every request once a write past the offset reaches a
// file whose name holds the gated name (empty: any file), as a dying USB bridge does mid-copy (a
// gated offset below 0: dead from its mount on, before anything asked it); in
// the mode `flush` it is that writable disk answering everything but the flush of a gated file's
// descriptor at its close (a disk that stopped answering while this process holds a file of it); in
// the mode `list` it answers stat and statfs but holds every listing of a folder (a disk that
// hangs part-way, in its directory blocks); in the mode `make` it is the writable disk answering
// stat, statfs, lookups, listings and reads but holding every mkdir, create and write of a path
// that holds the gated name (empty: any), a disk serving its cached metadata whose first write
// never returns; in the mode `open` it is that writable disk holding every open for reading of a
// file of the gated name (empty: any), a disk that stops answering when the copies are read back;
// in the mode `count` it is that writable disk counting every call that reaches it, holding only
// the call numbered by the gated offset (0: none), with a log of the calls (calls()), armed
// again while mounted with arm(); with a gated name "late SECONDS OP PATH" it holds none but answers
// each call of that operation whose path starts with PATH only SECONDS late (a disk whose every
// answer comes late), each such call logged as held.
// Each waits for as long as the hold file exists. The object releases the gate, unmounts it and ends its process in every
// path, so no FUSE mount outlives the test.
#include "support/KernelWaits.h"
#include "support/TestSupport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tarvotest {

class GateCard {
public:
    enum class Stall { reads, stat, writes, flush, list, make, open, count };

    // Why the gate cannot run here (python3-fusepy or /dev/fuse missing); empty when it can.
    static QString unavailable();

    // `held`: the gate starts closed (the hold file is written before the mount). `source`: what
    // the mount table names as the mount's source (a block device makes it a disk of that device);
    // empty: the gate's own name.
    GateCard(const QString& backing, const QString& mountPoint, const QString& holdFile, Stall stall,
             const QString& gatedName = {}, qint64 gatedOffset = 0, bool held = true, const QString& source = {});
    ~GateCard();
    GateCard(const GateCard&) = delete;
    GateCard& operator=(const GateCard&) = delete;

    // The mount is in the mount table (read without touching the mount itself), within ms.
    bool waitMounted(int ms) const;
    // A stat or statfs is being held (mode `stat`), the disk died (mode `writes`), a flush is
    // being held (mode `flush`), a mkdir, create or write (mode `make`), or an open (mode `open`),
    // within ms.
    bool waitStalled(int ms) const;
    // How many calls the gate has held since it was made (each waits until the gate is released).
    int heldCount() const;
    void hold();
    // The gate answers again.
    void release();
    bool running() { return proc_.running(); }
    QString mountPoint() const { return mountPoint_; }
    QString log() const;
    // Mode `count`: each call that reached the gate, in order, as "N TID OP PATH" (TID: the thread
    // that asked, by its kernel id; 0 for a request of the kernel's own), and "released" after the
    // held call went on.
    QStringList calls() const;
    // Mode `count`: waits (up to ms) until the log of calls stops growing: what the kernel still
    // had to send for calls that were out has come.
    void settle(int ms = 60000) const;
    // Mode `count`: who made each call of calls(), as "N TGID NAME": the process of the thread that
    // asked and the thread's name, read while the call was served ("N 0 -" for the kernel's own
    // requests, or a thread gone before it was read).
    QStringList callers() const;
    // Mode `count`: the line of the call the gate holds (or held) as the gate logged it, "N TID OP
    // PATH"; empty when it held none.
    QString heldCall() const;
    // Mode `count`, while mounted (a mount made again is another disk to the program): from now on
    // the gate counts from 1 again, with an empty log of calls, and holds the call numbered
    // `gatedOffset` (0: none) or, with `gatedKind` ("OP PATH"), the first call from that number on
    // whose operation is OP and whose path starts with PATH ("OP =PATH": is PATH; "OP PATH @TGID":
    // only such a call made by the process TGID; "OP PATH %NAME": only one made by a thread whose
    // name starts with NAME); it holds only while the hold file
    // exists (hold()). True once the gate said the new count is in force, within ms.
    bool arm(qint64 gatedOffset, const QString& gatedKind = {}, int ms = 60000);

private:
    QString mountPoint_;
    QString hold_;
    Child proc_;
};

// The calls a destination's gate in its `count` mode logged, in order (GateCard::calls()), and
// where the held call went on ("released"; -1: not yet).
struct GateCall {
    int n = 0;
    int tid = 0;
    QString op;
    QString path;
};
inline GateCall gateCall(const QString& line)
{
    const QStringList f = line.split(QLatin1Char(' '));
    if (f.size() < 3) return {};
    return {f[0].toInt(), f[1].toInt(), f[2], f.mid(3).join(QLatin1Char(' '))};
}
inline QList<GateCall> gateCalls(const QStringList& lines, int* releasedAt = nullptr)
{
    QList<GateCall> calls;
    if (releasedAt) *releasedAt = -1;
    for (const QString& line : lines) {
        if (line == QStringLiteral("released")) {
            if (releasedAt) *releasedAt = int(calls.size());
            continue;
        }
        const GateCall call = gateCall(line);
        if (call.n > 0) calls.append(call);
    }
    return calls;
}

// Whether `call`, logged after the held call was released, was asked before the job gave the disk
// up, and only reached the disk late: a call that changes a folder (a create, a rename, a mkdir, a
// link) waits in the kernel for that folder's lock, and a held lookup or create in that folder keeps
// the lock until it returns. Told by the kernel's own view of the thread that asked (call.tid):
// `whileAsked` (a look at kernelWaits() taken while the disk was still asked, WaitsWhileAsked)
// shows it inside a system call that makes such a change, and `atRelease` (taken just before the
// release) shows it still in that very call, not having run since. One such call per thread: one
// system call makes one change. `excused` keeps the threads whose call was taken so.
bool askedBeforeGiveUp(const GateCall& call, const QMap<int, KernelWait>& whileAsked,
                       const QMap<int, KernelWait>& atRelease, QList<int>& excused);

// The calls of a gate's log (and its callers' lines) made by a thread of this process that serves
// no disk's door, one line each: "STEP: OP PATH by thread TID "NAME"". A call the kernel makes of
// its own (tid 0) asks nothing of the program's; one of a child process (a look the program asks
// of a child, which a disk that holds keeps waiting instead of a thread of this process) is no
// thread of this process to hold.
QStringList callsRoundTheDoors(const QStringList& log, const QStringList& callers, const QString& step);
// The same of a gate's whole log so far (none before its first call).
QStringList callsRoundTheDoors(const GateCard& gate, const QString& step);

// One gated destination of a whole run: its gate, the name the findings give it, and the key of
// its disk's door (DiskDoor::keyOf of its mount point).
struct GatedDisk {
    const GateCard* gate = nullptr;
    QString name;
    QString doorKey;
};

// The calls of the gates' logs (each the whole log so far) made by a thread of this process that
// is not the thread of that disk, one line each: "STEP on NAME: OP PATH by thread TID "NAME"" and
// why. A thread of a disk is a door's thread or one lent to a disk (DoorThreads); one that named
// its disks (DoorThreads::disksOf) calls only those, and one that named none calls one gated disk
// alone. The kernel's own calls and those of child processes are none of this process's threads.
QStringList callsOffTheirDisk(const QList<GatedDisk>& disks, const QString& step);

// The calls of each gate's log by thread, for the record: "NAME: COUNT calls by TID "THREAD"
// (OPS) — door/lent of DISKS | not a thread of a disk", most calls first.
QStringList callsByThread(const QList<GatedDisk>& disks);

} // namespace tarvotest
