/*
 * Starts a Python FUSE process that mounts a disk whose calls can be held, and steers and watches
 * it through plain files named after the hold path. The hold file closes the gate, the arm files
 * hand over a new gated offset, and the entered, calls and callers files tell what reached the
 * disk. Waits poll these files or the mount table up to a limit in milliseconds. The functions at
 * the end join the two call logs by call number and ask DoorThreads about each thread, to report
 * calls made by threads that do not belong to the disk.
 */
#include "support/GateCard.h"

#include "platform/DoorThreads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QThread>

#include <algorithm>
#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

namespace tarvotest {

namespace {

constexpr const char* python = "/usr/bin/python3";  // Debian's own, where python3-fusepy lives

// Whether the mount table lists the mount point; never touches the mount itself, which may hang.
bool listed(const QString& mountPoint)
{
    // The mount table writes a space as \040 and a backslash as \134, so "/tmp/a b" is looked up
    // as "/tmp/a\040b". Backslashes go first, or the one that starts \040 would itself be escaped.
    QString escaped = mountPoint;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\134")).replace(QLatin1String(" "), QLatin1String("\\040"));
    const QByteArray table = readFile(QStringLiteral("/proc/self/mountinfo"));
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Counted from zero, field 4 of a mountinfo line is the mount point; shorter lines, such
        // as the empty one after the last newline, are passed over.
        if (fields.size() > 4 && QString::fromUtf8(fields.at(4)) == escaped) return true;
    }
    return false;
}

} // namespace

// Gives the reason the gate cannot run here, or an empty string when it can. The interpreter is
// looked for before it is run to try the import.
QString GateCard::unavailable()
{
    if (!QFile::exists(QString::fromLatin1(python))
        || run(QString::fromLatin1(python), {QStringLiteral("-c"), QStringLiteral("import fusepy")}).exitCode != 0)
        return QStringLiteral("python3-fusepy is not installed (scripts/install-deps)");
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) return QStringLiteral("no /dev/fuse here");
    return {};
}

// Returns once the process is started, without waiting for the mount: call waitMounted() before
// using the disk. The arguments are positional, so an empty name is passed as "-" to keep the
// later ones in place, and only the last, the source, may be left out.
GateCard::GateCard(const QString& backing, const QString& mountPoint, const QString& holdFile, Stall stall,
                   const QString& gatedName, qint64 gatedOffset, bool held, const QString& source)
    : mountPoint_(mountPoint), hold_(holdFile)
{
    QDir().mkpath(mountPoint);
    // Closed before the process starts, so that not even the first calls can slip through.
    if (held) hold();
    const QString log = mountPoint + QStringLiteral(".log");
    QStringList args {QStringLiteral(KESTRIX_TEST_SOURCE_DIR "/fixtures/gatecard/gatecard.py"), backing, mountPoint, holdFile,
                      gatedName.isEmpty() ? QStringLiteral("-") : gatedName, QString::number(gatedOffset),
                      stall == Stall::stat     ? QStringLiteral("stat")
                      : stall == Stall::writes ? QStringLiteral("write")
                      : stall == Stall::flush  ? QStringLiteral("flush")
                      : stall == Stall::list   ? QStringLiteral("list")
                      : stall == Stall::make   ? QStringLiteral("make")
                      : stall == Stall::open   ? QStringLiteral("open")
                      : stall == Stall::count  ? QStringLiteral("count")
                                               : QStringLiteral("read")};
    if (!source.isEmpty()) args << source;
    proc_.start(QString::fromLatin1(python), args, {}, {}, log, log);
}

GateCard::~GateCard()
{
    // Released first: a lazy unmount of a gate that still holds a caller would leave that caller
    // (and the FUSE process) waiting.
    release();
    run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint_});
    // Both waits are bounded, 30 seconds and then 10 after a second lazy unmount, so a process
    // that will not end cannot keep the destructor waiting for it.
    if (!proc_.waitForExit(30000)) {
        run(QStringLiteral("fusermount"), {QStringLiteral("-uz"), mountPoint_});
        proc_.waitForExit(10000);
    }
}

QStringList GateCard::calls() const
{
    return QString::fromUtf8(readFile(hold_ + QStringLiteral(".calls"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Waits until two polls in a row see the same number of calls: counts of 3, 5 and 5 end it at the
// third poll. It returns nothing, so a caller cannot tell a quiet log from one still growing when
// the time ran out.
void GateCard::settle(int ms) const
{
    // No log has -1 calls, so the first poll never counts as still, even with an empty log.
    int before = -1;
    pollUntil([&] {
        int now = before;
        try {
            now = int(calls().size());
        } catch (const std::exception&) {
            // No log yet: nothing came.
            now = 0;
        }
        const bool still = now == before;
        before = now;
        return still;
    }, ms);
}

QStringList GateCard::callers() const
{
    return QString::fromUtf8(readFile(hold_ + QStringLiteral(".callers"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first line of the marker only; later held calls add to heldCount() but do not change this.
QString GateCard::heldCall() const
{
    const QString entered = QString::fromUtf8(readFile(hold_ + QStringLiteral(".entered")));
    return entered.section(QLatin1Char('\n'), 0, 0);
}

// Tells whether a logged change of a folder can be put down to a thread that was already waiting
// in the kernel, in a system call able to make that change. A thread waiting in openat accounts
// for a "create" but not for a "mkdir". Each thread is excused once: its id goes into `excused`,
// so a second change by it returns false.
bool askedBeforeGiveUp(const GateCall& call, const QMap<int, KernelWait>& whileAsked,
                       const QMap<int, KernelWait>& atRelease, QList<int>& excused)
{
    // The system calls that make each change of a folder.
    static const QMap<QString, QList<long>> madeBy {
        {QStringLiteral("create"), {SYS_open, SYS_openat, SYS_creat, SYS_openat2}},
        {QStringLiteral("mknod"), {SYS_open, SYS_openat, SYS_creat, SYS_openat2, SYS_mknod, SYS_mknodat}},
        {QStringLiteral("mkdir"), {SYS_mkdir, SYS_mkdirat}},
        {QStringLiteral("rename"), {SYS_rename, SYS_renameat, SYS_renameat2}},
        {QStringLiteral("link"), {SYS_link, SYS_linkat}},
        {QStringLiteral("symlink"), {SYS_symlink, SYS_symlinkat}},
    };
    if (call.tid <= 0 || excused.contains(call.tid) || !madeBy.contains(call.op)) return false;
    if (!stillWaiting(call.tid, whileAsked, atRelease)) return false;
    if (!madeBy[call.op].contains(whileAsked[call.tid].call)) return false;
    excused.append(call.tid);
    return true;
}

bool GateCard::arm(qint64 gatedOffset, const QString& gatedKind, int ms)
{
    const QString armed = hold_ + QStringLiteral(".armed");
    // An answer left from an earlier arm() would end the wait below before the gate had read the
    // new offset.
    QFile::remove(armed);
    QString text = QString::number(gatedOffset);
    if (!gatedKind.isEmpty()) text += QLatin1Char(' ') + gatedKind;
    // Written whole under another name first: the gate reads the file as soon as it is there.
    const QString arm = hold_ + QStringLiteral(".arm");
    writeFile(arm + QStringLiteral(".new"), text.toUtf8() + '\n');
    // QFile::rename does not overwrite, so this also fails while an earlier arm file is still
    // there.
    if (!QFile::rename(arm + QStringLiteral(".new"), arm)) return false;
    return pollUntil([&] { return QFile::exists(armed); }, ms);
}

bool GateCard::waitMounted(int ms) const
{
    // Asks the mount table rather than the mount point, so a disk that is already held cannot
    // block the wait.
    return pollUntil([&] { return listed(mountPoint_); }, ms);
}

// True once a call has been held, not only while one is: release() removes the hold file but
// leaves this marker.
bool GateCard::waitStalled(int ms) const
{
    return pollUntil([&] { return QFile::exists(hold_ + QStringLiteral(".entered")); }, ms);
}

int GateCard::heldCount() const
{
    // Opened directly so that a missing marker simply means 0. Newlines are counted, so a line
    // still being written does not count yet.
    QFile marker(hold_ + QStringLiteral(".entered"));
    if (!marker.open(QIODevice::ReadOnly)) return 0;
    return int(marker.readAll().count('\n'));
}

void GateCard::hold() { writeFile(hold_, "held"); }

// Harmless when the gate is already open, as the result of the removal is ignored; a watchdog, a
// held flush and the destructor may each call it.
void GateCard::release()
{
    QFile::remove(hold_);
}

QString GateCard::log() const { return QString::fromUtf8(readFile(mountPoint_ + QStringLiteral(".log"))); }

QStringList callsRoundTheDoors(const QStringList& log, const QStringList& callers, const QString& step)
{
    QHash<int, std::pair<qint64, QString>> who;
    for (const QString& line : callers) {
        const QStringList f = line.split(QLatin1Char(' '));
        // A caller line is call number, process id and thread name, and the name may hold spaces:
        // "12 4711 disk worker" gives call 12, process 4711 and "disk worker".
        if (f.size() >= 3) who.insert(f[0].toInt(), {f[1].toLongLong(), f.mid(2).join(QLatin1Char(' '))});
    }
    QStringList out;
    for (const GateCall& c : gateCalls(log)) {
        if (c.tid == 0 || tarvo::DoorThreads::serves(c.tid))
            continue;
        const auto [process, name] = who.value(c.n, {0, QStringLiteral("-")});
        // Calls of other processes are left out, but a call with no caller line gets process 0 and
        // is still reported, under the name "-".
        if (process != 0 && process != qint64(::getpid()))
            continue;
        out << step + QStringLiteral(": ") + c.op + QLatin1Char(' ') + c.path + QStringLiteral(" by thread ") +
                   QString::number(c.tid) + QStringLiteral(" \"") + name + QLatin1Char('"');
    }
    return out;
}

QStringList callsRoundTheDoors(const GateCard& gate, const QString& step)
{
    // If the calls cannot be read, both lists stay empty and nothing is reported; if only the
    // callers cannot, the calls are reported without thread names.
    QStringList log, callers;
    try {
        log = gate.calls();
        callers = gate.callers();
    } catch (const std::exception&) {
    }
    return callsRoundTheDoors(log, callers, step);
}

namespace {

struct ThreadCall {
    GateCall call;
    QString thread;
};

// Each gate's calls made by a thread of this process, with the thread's name.
QList<QList<ThreadCall>> ownCalls(const QList<GatedDisk>& disks)
{
    // Holds one list per disk, in the order of `disks` and empty when a log cannot be read,
    // because the functions below pair calls[g] with disks[g].
    QList<QList<ThreadCall>> out;
    for (const GatedDisk& disk : disks) {
        QStringList log, callers;
        try {
            log = disk.gate->calls();
            callers = disk.gate->callers();
        } catch (const std::exception&) {
        }
        QHash<int, std::pair<qint64, QString>> who;
        for (const QString& line : callers) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f.size() >= 3) who.insert(f[0].toInt(), {f[1].toLongLong(), f.mid(2).join(QLatin1Char(' '))});
        }
        QList<ThreadCall> calls;
        for (const GateCall& c : gateCalls(log)) {
            if (c.tid == 0)
                continue;
            const auto [process, name] = who.value(c.n, {0, QStringLiteral("-")});
            if (process != 0 && process != qint64(::getpid()))
                continue;
            calls.append({c, name});
        }
        out.append(calls);
    }
    return out;
}

} // namespace

// Judges each call by the first case that fits: a thread serving no door is reported; one that
// named its disks is reported only on a gate whose door key is not among them; one that named none
// is reported when seen on several gates. So a thread of A calling on B is listed for B alone,
// while an unnamed thread seen on both is listed for its calls on each.
QStringList callsOffTheirDisk(const QList<GatedDisk>& disks, const QString& step)
{
    const QList<QList<ThreadCall>> calls = ownCalls(disks);
    // A thread that named no disk is held to the gated disks it was seen on: more than one is a
    // thread of one disk calling another.
    QHash<int, QStringList> seenOn;
    // Needs a full pass before any call is judged, since a thread's first call may be on one disk
    // and its next on another. Disks are told apart by name here, so gates sharing a name count as
    // one.
    for (qsizetype g = 0; g < disks.size(); ++g)
        for (const ThreadCall& t : calls[g])
            if (!seenOn[t.call.tid].contains(disks[g].name))
                seenOn[t.call.tid].append(disks[g].name);
    QStringList out;
    for (qsizetype g = 0; g < disks.size(); ++g) {
        for (const ThreadCall& t : calls[g]) {
            const GateCall& c = t.call;
            QString why;
            if (!tarvo::DoorThreads::serves(c.tid)) {
                why = QStringLiteral("a thread of no disk's door");
            } else if (const QStringList own = tarvo::DoorThreads::disksOf(c.tid); !own.isEmpty()) {
                if (!own.contains(disks[g].doorKey))
                    why = QStringLiteral("a thread of ") + own.join(QStringLiteral(", ")) + QStringLiteral(", not of ") +
                          disks[g].doorKey;
            } else if (seenOn.value(c.tid).size() > 1) {
                why = QStringLiteral("one thread calling ") + seenOn.value(c.tid).join(QStringLiteral(" and "));
            }
            if (why.isEmpty())
                continue;
            out << step + QStringLiteral(" on ") + disks[g].name + QStringLiteral(": ") + c.op + QLatin1Char(' ') + c.path +
                       QStringLiteral(" by thread ") + QString::number(c.tid) + QStringLiteral(" \"") + t.thread +
                       QStringLiteral("\" (") + why + QLatin1Char(')');
        }
    }
    return out;
}

// A summary for reading, not a check: it lists every thread of this process seen on each disk,
// whether it belongs there or not.
QStringList callsByThread(const QList<GatedDisk>& disks)
{
    const QList<QList<ThreadCall>> calls = ownCalls(disks);
    QStringList out;
    for (qsizetype g = 0; g < disks.size(); ++g) {
        struct Seen {
            int count = 0;
            QString thread;
            QMap<QString, int> ops;
        };
        QHash<int, Seen> by;
        for (const ThreadCall& t : calls[g]) {
            Seen& s = by[t.call.tid];
            ++s.count;
            s.thread = t.thread;
            ++s.ops[t.call.op];
        }
        QList<int> tids = by.keys();
        // Busiest thread first; threads with equal counts come in no fixed order, as the ids come
        // out of a hash.
        std::sort(tids.begin(), tids.end(), [&](int a, int b) { return by[a].count > by[b].count; });
        for (const int tid : tids) {
            const Seen& s = by[tid];
            QStringList ops;
            for (auto it = s.ops.cbegin(); it != s.ops.cend(); ++it)
                ops << it.key() + QLatin1Char(' ') + QString::number(it.value());
            // DoorThreads is asked when the summary is made, not when the calls were logged.
            const QStringList own = tarvo::DoorThreads::disksOf(tid);
            const QString whose = !tarvo::DoorThreads::serves(tid) ? QStringLiteral("not a thread of a disk")
                                  : own.isEmpty()                  ? QStringLiteral("a disk's thread, disk not named")
                                                                   : QStringLiteral("thread of ") + own.join(QStringLiteral(", "));
            out << disks[g].name + QStringLiteral(": ") + QString::number(s.count) + QStringLiteral(" calls by ") +
                       QString::number(tid) + QStringLiteral(" \"") + s.thread + QStringLiteral("\" (") +
                       ops.join(QStringLiteral(", ")) + QStringLiteral(") \u2014 ") + whose;
        }
    }
    return out;
}

} // namespace tarvotest
