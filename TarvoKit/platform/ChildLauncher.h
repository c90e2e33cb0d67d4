#pragma once
// The helper process that starts this program's child processes. It is forked as the program
// starts, before the program opens a file of its own or starts a thread, so that its descriptor
// table holds nothing but its socket back to the program.
//
// Why: a child started straight from this process gets a copy of every descriptor the process
// holds, and at exec the kernel closes the close-on-exec ones. A close on a FUSE file system
// (NTFS and exFAT disks through ntfs-3g/fuse, sshfs and gvfs shares) sends a flush that nothing
// interrupts, not even SIGKILL, until the disk's daemon answers. While one destination disk hangs
// with a descriptor of ours still open on it, every tool started from here would hang in its exec,
// and be reported as a failing tool. Started from the helper, a tool gets only the descriptors it
// is given.
//
// The helper ends when the program ends: its socket reaches end of file, or the kernel tells it
// when the program's main thread ends (also when another thread of the program is still stuck in
// a call on a disk, which keeps the socket open). Nothing is left then to wait for, signal or reap
// what the program started, so the helper ends every child's process group first: SIGTERM, a
// short grace, then SIGKILL, reaping each child as it goes. Children are asked for through
// LaunchedChild.

#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarvo::ChildLauncher {

// Two helpers are started, both before the program opens a file: the launcher (0) and its spare
// (1), kept ready for when the launcher does not answer (stopped by SIGSTOP, starved). A child
// started straight from this process instead would hold copies of all our files and could wait on
// any disk that hangs (see above), so it is the last resort, taken only when neither answers.
inline constexpr int launcherCount = 2;

// The program's end of a helper's socket, or -1 when there is no such helper (it could not be
// started, or it was found gone: see lost()).
int socket(int which = 0);
// A helper's process id, or -1.
pid_t pid(int which = 0);
// The helper was found gone (or would not take a request), with the reason; or, with no reason,
// a child is to be started and no helper ever ran. Its children are started by the other helper
// from now on, or, with none left, from this process; written to the system log once.
void lost(const QString& why = {}, int which = 0);
// A function run in a child of the helper instead of a program: for questions put to a disk from
// a process that holds none of our files (platform/ChildStat.h). The helper is a fork of this
// program made at its start, so a function's address here is its address there. `data` is the
// request's bytes; `out` the child's standard output. The child ends when the function returns.
using Call = void (*)(const char* data, size_t size, int out);

// How long a helper may take to answer a request or a command. It only forks and watches, so it
// answers at once; one that has not answered in this time is stopped (SIGSTOP, a frozen cgroup)
// or starved, and waiting for it again at every start would add this time to every question and
// every tool.
inline constexpr int answerLimitMs = 5000;
// What the program gives its children to end once it is gone: SIGTERM, then this grace, then
// SIGKILL; and how long the helper then stays to reap them.
inline constexpr int endGraceMs = 2000;
inline constexpr int killWaitMs = 5000;

// Whether the helper is to be asked now: false once a request has gone unanswered for
// answerLimitMs. That request's answer is looked at without waiting at each call; once it has
// come, the helper is asked again. A request whose caller gave up sooner (a short question) does
// not count against the helper before then: a slow helper is still asked.
bool answering(int which = 0);
// A request sent at `asked` got no answer in the time its caller waited. Its answer comes on
// `probe` (the request's channel, taken over here; -1 when the request could not even be handed
// over: the helper takes none). Until that answer has come, this helper is passed over once it
// has been silent for answerLimitMs; written to the system log once each time, and again once the
// helper answers.
void unanswered(int probe, std::chrono::steady_clock::time_point asked, int which = 0);

// Starts the helpers if they do not run yet and nothing made it impossible. Called by itself
// before the program's own static objects are made; a second call does nothing.
void start();

// What goes over the sockets. A request is one message on the helper's socket: the head, then
// the path, the arguments, the environment and the working folder as strings each ended by a
// zero byte (or, for a call, the function's address and its data), with the descriptors (the
// child's channel unless detached, then its standard input, output and error) attached.
namespace wire {

constexpr uint32_t kMagic = 0x4b4c4e31; // "KLN1"
constexpr size_t kMaxRequest = 1 << 20;

enum Flags : uint32_t {
    kNewGroup = 1u << 0,   // the child leads a process group of its own
    kDetached = 1u << 1,   // nobody waits for it: no channel, reaped by the helper
    kHasCwd = 1u << 2,     // a working folder follows the environment
    kCall = 1u << 3,       // no program: a Call's address follows the head, then its data
};

struct RequestHead {
    uint32_t magic;
    uint32_t flags;
    uint64_t defaultSignals;  // bit n-1: signal n gets its default action
    uint64_t blockedSignals;  // bit n-1: signal n is blocked in the child
    uint32_t argc;            // arguments, the program's name among them
    uint32_t envc;
};

// From the helper on a child's channel.
enum class Event : int32_t {
    started = 1,   // a: the child's process id
    failed = 2,    // a: the errno of its start
    exited = 3,    // a: si_code (CLD_EXITED, CLD_KILLED, CLD_DUMPED), b: status or signal
    ended = 4,     // the child's group was ended and the child reaped
};

// To the helper on a child's channel.
enum class Command : int32_t {
    signal = 1,    // a: the signal, sent to the child's group (or to the child without one)
    end = 2,       // end what is left of the group and reap the child once it has ended
};

struct Message {
    int32_t kind;
    int32_t a;
    int32_t b;
};

} // namespace wire
} // namespace tarvo::ChildLauncher
