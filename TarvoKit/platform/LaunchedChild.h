#pragma once
// One child process: started by the launcher process (platform/ChildLauncher.h) from its own
// descriptor table, or, when there is no launcher, straight from this process with posix_spawn.
// Either way it is watched without being reaped until its process group has been ended, so that
// its id (and its group's id) cannot be taken by another process while it can still be
// signalled. Not thread-safe: one owner at a time.
//
// No call here waits on the launcher for longer than ChildLauncher::answerLimitMs. A launcher that
// does not answer a start in time is passed over for its spare (kept ready from the program's
// start, it holds none of our files either), and is not asked again until it has answered; only
// when neither answers is the child started from this process. While the spare could still be
// asked, the launcher gets half of the time left. One that does not report a child's end, or take
// a command, is done without: the child's end is read from the kernel, and its group signalled
// from here. That is safe because the launcher reaps a child only once told to, so the child's
// ids stay its own.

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
        // the caller), or -1 for this process's own.
        int stdio[3] = {-1, -1, -1};
        bool nullStdin = false;       // the null device as standard input when stdio[0] is -1
        bool newGroup = true;         // a process group of its own
        sigset_t defaultSignals;      // set to their default action in the child
        sigset_t blockedSignals;      // the child's signal mask

        Program();
    };

    // How an ended child ended. `lost`: it cannot be followed any more (reaped elsewhere, or the
    // launcher died with it); nothing of it can be signalled then.
    struct End {
        bool lost = false;
        bool bySignal = false;
        int code = 0;   // the exit status, or the signal
    };

    LaunchedChild() = default;
    ~LaunchedChild();
    LaunchedChild(const LaunchedChild&) = delete;
    LaunchedChild& operator=(const LaunchedChild&) = delete;

    // What startCall returns when the launcher did not answer by the deadline.
    static constexpr int launcherSilent = -2;

    // Starts the child: 0, or the errno of why it could not be started.
    int start(const Program& program);
    // Runs the function in a child of the launcher or its spare (processes that hold none of our
    // files), its standard output on `out` (kept open by the caller). 0; an errno; -1 without a
    // launcher, or while both leave an earlier request unanswered (the caller then does without);
    // launcherSilent when one was asked and none answered by the deadline.
    int startCall(ChildLauncher::Call call, const QByteArray& data, int out,
                  std::chrono::steady_clock::time_point deadline);
    pid_t pid() const { return pid_; }
    // Whether the child was started by the launcher (false: from this process).
    bool throughLauncher() const { return channel_ >= 0; }

    // How it ended, once it has; never waits and never reaps.
    std::optional<End> ended();
    // Waits until the child has ended (never reaps it).
    End waitEnded();
    // Sends the signal to the child's process group (or to the child without one), only while
    // the child has not been reaped.
    void signalGroup(int sig);
    // After ended(): ends whatever is left of the process group and reaps the child.
    void endGroup();
    // Gives the child up: it is killed and reaped whenever it goes, and nothing here waits for it.
    void leave();

    // Starts a child nobody waits for (reaped when it ends). Never throws; false when it could not
    // be started.
    static bool startDetached(const Program& program);

private:
    // Reads one word of the launcher about this child without waiting; false when none was there.
    bool readEvent();
    // The child has ended by the kernel's word and the launcher has not said so within its limit:
    // the end is taken from the kernel, and the launcher is done without from here on.
    void judgeSilence();
    // Sends the signal from this process (the child is not reaped: see above).
    void signalHere(int sig);
    // Opens this process's own view of the end of a child the launcher started.
    void watchHere();

    pid_t pid_ = -1;
    bool newGroup_ = true;
    int channel_ = -1;
    int pidfd_ = -1;                 // this process's own view of a launcher's child's end
    bool launcherSilent_ = false;
    std::optional<std::chrono::steady_clock::time_point> endSeen_;
    bool reaped_ = false;
    std::optional<End> end_;
};

} // namespace tarvo
