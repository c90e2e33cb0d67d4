#pragma once
// The one way this program gets a child process: it asks a launcher, a helper process that holds
// none of the program's files, and the launcher forks the child.
//
// Why: a child made from this process gets a copy of every descriptor the process holds (or
// shares its table), and closes them at its exec or its end. A close on a FUSE file system (NTFS
// and exFAT disks through ntfs-3g/fuse, sshfs and gvfs shares) sends a flush that nothing
// interrupts, not even SIGKILL, until the disk's daemon answers. While one destination disk hangs
// with a descriptor of ours open on it, such a child would hang in its exec or its end, and keep
// copies of all our files (a lock, a listening socket, the pipe a pipeline reads our output from)
// for as long as that disk does not answer, also after the program ended. Made by a launcher, a
// child gets only the descriptors it is given.
//
// The launchers, asked in this order, each given a share of the caller's bound:
//  - the launcher and its spare, forked as the program starts, before it opens a file of its own
//    or starts a thread (the spare is kept ready for when the launcher does not answer: stopped by
//    SIGSTOP, a frozen cgroup, or starved);
//  - when neither answers (or there are none), a launcher the program makes now: cloned sharing
//    the descriptor table only until it has one of its own (close_range with CLOSE_RANGE_UNSHARE
//    from the 64th descriptor, which copies only the lowest 64 and closes nothing while the table
//    is shared: the program keeps those for the standard three and the null device, and its own
//    files above them). Only then does it close its copies of them (one of the standard three on a
//    disk that stopped answering waits there, holding nothing else of the program's), then it is
//    joined to the program by a socket of its own and made a fresh launcher by the exec of the
//    program's own file. One that has not come yet is waited for by the next request, never made a
//    second time. It is made from a thread that lives as long as the program, whose end is its
//    sign of the program's end.
// A launcher found stopped (SIGSTOP) is passed over at once while it stays so; one that leaves a
// request unanswered is passed over from then on, until its late answer has come. When no launcher answers within the bound and none can be made (a sandbox that
// refuses the clone), there is no child: a question then has no answer, and a tool does not start.
//
// The end of every child is the same: its process group is ended and it is reaped by its launcher,
// once the program tells it (LaunchedChild::endGroup, leave) or when the program ends (SIGTERM, a
// short grace, SIGKILL), never by this process. The one kind left running when the program ends
// is a child asked to finish its work (the removal of a given-up disk's part files), in a session
// of its own. Children are asked for through LaunchedChild.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarvo::ChildLauncher {

// The launchers: the launcher (0), its spare (1), and the one the program makes when neither
// answers (2).
inline constexpr int launcherCount = 3;
inline constexpr int madeLater = 2;

// The program's end of a launcher's socket, or -1 when there is no such launcher (not started,
// not made yet, or found gone).
int socket(int which = 0);
// A launcher's process id, or -1.
pid_t pid(int which = 0);

// A function run in a child of a launcher instead of a program: for questions put to a disk from
// a process that holds none of our files (platform/ChildStat.h). It goes over the socket as its
// place in the program's own file (a launcher made later is that file, loaded elsewhere). `data`
// is the request's bytes; `out` the child's standard output; a descriptor given along with the
// request is the child's descriptor 3. The child ends when the function returns.
using Call = void (*)(const char* data, size_t size, int out);

// The one bound of a start: how long a tool's start may take, all launchers together. A question
// has its own bound, which its start shares.
inline constexpr int startBoundMs = 5000;
// How long a launcher may take to tell a child's end or take a command: it only forks and
// watches, so it answers at once; one that has not answered in this time is stopped or starved.
inline constexpr int answerLimitMs = 5000;
// What the launchers give the children to end once the program is gone: SIGTERM, then this grace,
// then SIGKILL; and how long a launcher then stays to reap them.
inline constexpr int endGraceMs = 2000;
inline constexpr int killWaitMs = 5000;

// What a request may ask beside its program or call.
enum RequestFlags : uint32_t {
    newGroup = 1u << 0,   // the child leads a process group of its own
    detached = 1u << 1,   // nobody follows it: no channel, reaped by the launcher
    finishes = 1u << 2,   // it finishes its work whatever happens to the program: a session of its
                          // own, and never ended by its launcher (only reaped)
};

// The answer to a request.
struct Started {
    // 0; the errno of the child's start; or notStarted.
    int error = 0;
    int channel = -1;   // the child's channel (none for a detached child), owned by the caller
    pid_t pid = -1;
    int launcher = -1;  // which launcher started it
};
// No launcher answered by the deadline, and none could be made.
inline constexpr int notStarted = -1;

// Asks the launchers, in their order, for the child of `request` (made by LaunchedChild), with
// `fds` as the child's descriptors 0, 1, 2 and 3 (-1: none for 3; for 0 to 2 the null device),
// by the deadline.
Started ask(const QByteArray& request, uint32_t flags, const int fds[4], std::chrono::steady_clock::time_point deadline);

// Starts the launcher and its spare if they do not run yet and nothing made it impossible. Called
// by itself before the program's own static objects are made; a second call does nothing.
void start();

// The one kind of child not started by a launcher: the web engine that prints the PDF reports
// forks its own helper processes (zygote, renderers, GPU), in the program's process group and
// session, where a terminal that closes sends its SIGHUP to them with the program. It starts them
// from the program's own file when this variable holds the real helper's path (reports/PDFReport
// sets it): that file, started with a helper's arguments (--type=...), leaves the program's
// session first and then becomes the real helper, which then lives as long as the engine does,
// whatever happens to the terminal.
inline constexpr const char* webHelperVariable = "KESTRIX_WEB_HELPER";

// What goes over the sockets. A request is one message on a launcher's socket: the head, then
// the path, the arguments, the environment and the working folder as strings each ended by a
// zero byte (or, for a call, the call's place and its data), with the descriptors (the child's
// channel unless detached, then its descriptors 0, 1 and 2, and 3 when given) attached.
namespace wire {

constexpr uint32_t kMagic = 0x4b4c4e32; // "KLN2"
constexpr size_t kMaxRequest = 1 << 20;
constexpr int kMaxFds = 5;

enum Flags : uint32_t {
    kNewGroup = newGroup,
    kDetached = detached,
    kFinishes = finishes,
    kHasCwd = 1u << 3,     // a working folder follows the environment
    kCall = 1u << 4,       // no program: the call's place follows the head, then its data
    kFourth = 1u << 5,     // a fourth descriptor is given: the child's descriptor 3
};

struct RequestHead {
    uint32_t magic;
    uint32_t flags;
    uint64_t defaultSignals;  // bit n-1: signal n gets its default action
    uint64_t blockedSignals;  // bit n-1: signal n is blocked in the child
    uint32_t argc;            // arguments, the program's name among them
    uint32_t envc;
};

// A call's place in the program's own file, and the call at a place: the same in every process
// that runs this file, wherever it was loaded.
int64_t placeOf(Call call);
Call callAt(int64_t place);

// From the launcher on a child's channel.
enum class Event : int32_t {
    started = 1,   // a: the child's process id
    failed = 2,    // a: the errno of its start
    exited = 3,    // a: si_code (CLD_EXITED, CLD_KILLED, CLD_DUMPED), b: status or signal
    ended = 4,     // the child's group was ended and the child reaped
};

// To the launcher on a child's channel.
enum class Command : int32_t {
    signal = 1,    // a: the signal, sent to the child's group (or to the child without one)
    end = 2,       // end what is left of the group and reap the child once it has ended
};

struct Message {
    int32_t kind;
    int32_t a;
    int32_t b;
};

// Waits until the descriptor is ready or the deadline has passed; false when it has passed. A
// failed wait counts as ready: the call on the descriptor then says what is wrong.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

} // namespace wire
} // namespace tarvo::ChildLauncher
