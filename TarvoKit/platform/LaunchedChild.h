#pragma once
// One child process, started by a launcher process (platform/ChildLauncher.h: the one way a child
// of this program comes to be) and followed from here: its start within one bound, how it ended,
// signals to its process group, and its one end: the group ended and the child reaped by its
// launcher. Nothing here reaps, and nothing waits on the launcher for longer than
// ChildLauncher::answerLimitMs: one that does not report a child's end, or take a command, is done
// without (the child's end is read from the kernel, its group signalled from here; safe, because
// the launcher reaps a child only once told to, so the child's ids stay its own). Not thread-safe:
// one owner at a time.

#include "platform/ChildLauncher.h"

#include <QByteArray>
#include <QList>

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>

namespace tarvo {

class LaunchedChild {
public:
    struct Program {
        QByteArray path;              // run as given: no search of the PATH
        QList<QByteArray> arguments;  // the program's name first
        std::optional<QByteArray> workingDirectory;
        // The child's standard input, output and error: a descriptor of this process (kept open by
        // the caller), or -1 for this process's own (the null device where it has none).
        int stdio[3] = {-1, -1, -1};
        bool nullStdin = false;       // the null device as standard input when stdio[0] is -1
        // The child's descriptor 3: a descriptor of this process (kept open by the caller), or -1
        // for none. A tool writes a file this process opened through it ("/dev/fd/3"), never by
        // a path that could lead elsewhere by the time the tool opens it.
        int fourth = -1;
        bool newGroup = true;         // a process group of its own
        // It goes on whatever happens to the program (an opener that hands a file to the desktop,
        // which may start the viewer in its own group): a session of its own, never ended by its
        // launcher, also not when the program ends. Followed until release().
        bool finishes = false;
        sigset_t defaultSignals;      // set to their default action in the child
        sigset_t blockedSignals;      // the child's signal mask

        Program();
    };

    // How an ended child ended. `lost`: it cannot be followed any more (its launcher died with
    // it); nothing of it can be signalled then.
    struct End {
        bool lost = false;
        bool bySignal = false;
        int code = 0;   // the exit status, or the signal
    };

    LaunchedChild() = default;
    ~LaunchedChild();
    LaunchedChild(const LaunchedChild&) = delete;
    LaunchedChild& operator=(const LaunchedChild&) = delete;

    // What start() and startCall() return when no launcher answered by the deadline and none could
    // be made: there is no child.
    static constexpr int notStarted = ChildLauncher::notStarted;

    // Starts the program within ChildLauncher::startBoundMs: 0, the errno of why it could not be
    // started, or notStarted.
    int start(const Program& program);
    // Runs the function in a child of a launcher, its standard output on `out` and, when given,
    // `fourth` as its descriptor 3 (both kept open by the caller), by the deadline. `finishes`: it
    // finishes its work whatever happens to the program (see release()). 0, an errno, or
    // notStarted.
    int startCall(ChildLauncher::Call call, const QByteArray& data, int out, std::chrono::steady_clock::time_point deadline,
                  int fourth = -1, bool finishes = false);
    pid_t pid() const { return pid_; }
    // Which launcher started it (ChildLauncher::pid of it), -1 before.
    int launcher() const { return launcher_; }

    // How it ended, once it has; never waits and never reaps.
    std::optional<End> ended();
    // Waits until the child has ended (never reaps it).
    End waitEnded();
    // A descriptor of this process's own (the caller closes it) that becomes readable once the
    // child has ended, whoever reaps it; -1 when there is none.
    int endWatch() const;
    // Sends the signal to the child's process group (or to the child without one), only while
    // the child has not been reaped.
    void signalGroup(int sig);
    // After ended(): ends whatever is left of the process group and has the launcher reap the child.
    void endGroup();
    // Gives the child up: it is killed, its launcher reaps it whenever it goes, and nothing here
    // waits for it.
    void leave();
    // Stops following a child that finishes its work: it is not killed, and its launcher reaps it
    // once it has ended (and never ends it, also when the program ends).
    void release();

    // Starts a child nobody follows (reaped by its launcher when it ends) within
    // ChildLauncher::startBoundMs. Never throws; false when it could not be started.
    static bool startDetached(const Program& program);

private:
    // Takes what a launcher answered; the errno, or 0.
    int take(const ChildLauncher::Started& started);
    // Reads one word of the launcher about this child without waiting; false when none was there.
    bool readEvent();
    // The child has ended by the kernel's word and the launcher has not said so within its limit:
    // the end is taken from the kernel, and the launcher is done without from here on.
    void judgeSilence();
    // Sends the signal from this process (the child is not reaped: see above).
    void signalHere(int sig);

    pid_t pid_ = -1;
    bool newGroup_ = true;
    int launcher_ = -1;
    int channel_ = -1;
    int pidfd_ = -1;                 // this process's own view of the child's end
    bool launcherSilent_ = false;
    std::optional<std::chrono::steady_clock::time_point> endSeen_;
    bool reaped_ = false;
    std::optional<End> end_;
};

} // namespace tarvo
