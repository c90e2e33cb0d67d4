#pragma once
// External tools (ffprobe, ffmpeg, the camera RAW decoders) run as child processes: started with
// an argument list (never a shell) by a launcher process (platform/ChildLauncher.h), watched by
// polling, stopped when cancelled or out of time, and read into bounded buffers so that a tool
// that floods its output cannot exhaust memory.

#include "platform/LaunchedChild.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvo {

// A failed external tool: its file name, its exit status (-1 when it was cancelled, timed out or
// stopped for flooding its output) and a message (the tail of its standard error, or our reason).
class ToolError : public std::exception {
public:
    ToolError(QString tool, int status, QString message);

    QString tool;
    int status = 0;
    QString message;

    // "<tool> failed (exit <status>): " and the last three non-empty lines of the message
    // joined by " | ".
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// The standard error of one child: the last 16,000 bytes kept for messages, and each complete
// line handed to an optional callback while the child runs. The callback is called with the
// tail's lock held: it must not call text() or drain() of the same tail.
class StderrTail {
public:
    using LineFn = std::function<void(const QString&)>;

    static constexpr qsizetype kKeptBytes = 16000;
    static constexpr qsizetype kTextChars = 4000;
    static constexpr qsizetype kLongestLine = 65536;

    explicit StderrTail(LineFn onLine = {});

    // Reads whatever is left in the pipe without waiting and returns text(). Only the first call
    // reads; it returns at once even while the child still holds the pipe open.
    QString drain();
    // The last 4,000 characters of the kept bytes, invalid UTF-8 shown as U+FFFD.
    QString text() const;

private:
    friend class ToolProcess;
    void attach(int fd);
    // Reads what the pipe has now; false at end of file or once drained.
    bool readAvailable();
    void appendLocked(const char* data, qsizetype size);

    mutable std::mutex lock_;
    int fd_ = -1;
    bool drained_ = false;
    QByteArray bytes_;
    QByteArray partial_;
    LineFn onLine_;
};

// One child process. Configure it, launch it once, watch it, drop it; the destructor stops a
// child that still runs.
class ToolProcess {
public:
    using LineFn = std::function<void(const QString&)>;
    using CancelFn = std::function<bool()>;

    // The most standard output run() and runCombined() hold: far above what a metadata print
    // reaches; a tool that writes more is stopped and reported.
    static constexpr qsizetype kMaxOutput = 32 * 1024 * 1024;
    static constexpr int kPollMs = 20;
    static constexpr int kStopGraceMs = 2000;
    // How long a child may take to go after SIGKILL. One in uninterruptible sleep (a read from a
    // dead disk) can take forever; past this it is left to a background reaper and logged, so
    // that cancel and the job still end.
    static constexpr int kKillWaitMs = 10000;
    // How long standard output is read on after the tool ended, while something it started still
    // holds the pipe open.
    static constexpr int kReadOnMs = 5000;

    using Clock = std::chrono::steady_clock;

    // What a test does to the child's end (null in production).
    class Faults {
    public:
        virtual ~Faults() = default;
        // True: the child is reported as still running, whatever it did (one that cannot be
        // reaped).
        virtual bool holdChild(pid_t) { return false; }
        // The clock of every wait.
        virtual Clock::time_point now() { return Clock::now(); }
    };

    ToolProcess(QString program, QStringList arguments);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    const QString& program() const { return program_; }
    const QStringList& arguments() const { return arguments_; }
    // The last component of the program's path: how failures name the tool.
    QString toolName() const;
    // What a tool that no launcher process started is reported with.
    static QString notStartedText();

    void setWorkingDirectory(const QString& folder) { cwd_ = folder; }
    // Before launch(); the caller keeps the faults alive as long as this process.
    void setFaults(Faults* faults) { faults_ = faults; }
    // Where a child that could not be reaped is reported; the system log when not set.
    void setLog(LineFn log) { log_ = std::move(log); }
    // The child's standard input: a descriptor given to it (kept open by the caller), or the
    // null device when none is given and nullStdin is set; inherited otherwise.
    void setStdinFd(int fd) { stdinFd_ = fd; }
    void setNullStdin() { nullStdin_ = true; }
    // The child's standard output goes to this descriptor (kept open by the caller) instead of
    // being read by us: a decoder writing frames into a pipe. Before launch().
    void setStdoutFd(int fd) { stdoutFd_ = fd; }
    // The child's descriptor 3 is this descriptor (kept open by the caller): a file this process
    // opened on a destination, which the tool reaches as "/dev/fd/3" wherever its folder's path
    // leads by then. Before launch().
    void setFourthFd(int fd) { fourthFd_ = fd; }
    // Calls back once for every complete line on standard output (without the line feed); a last
    // line without a line feed is not delivered. Before launch().
    void onStdoutLine(LineFn onLine);
    // Collects standard output, at most `limit` bytes; more stops the child as flooding.
    void captureStdout(qsizetype limit = kMaxOutput);
    // Standard error goes into the same pipe as standard output. Before launch().
    void mergeStderr() { mergeStderr_ = true; }
    // A new standard-error tail for this child. Before launch().
    std::shared_ptr<StderrTail> attachStderr(StderrTail::LineFn onLine = {});
    std::shared_ptr<StderrTail> stderrTail() const { return tail_; }

    // Starts the child in a process group of its own, within the bound of a start
    // (ChildLauncher::startBoundMs). Throws IOError "launch" with the program's path and the
    // system error when it cannot be started, ToolError (status -1, notStartedText()) when no
    // launcher process started it in time.
    void launch();
    bool launched() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether the child still runs. Once it has ended its status is known, but it is reaped only
    // when its process group is ended (waitFinished() or the destructor), so that the group id
    // cannot be reused before then. A child that has not gone 10 s after SIGKILL counts as ended
    // (abandoned(), exit status -1).
    bool isRunning();
    // Asks the child (and anything it started) to terminate, and kills it 2 s later if it is
    // still there. Returns once it has ended or was sent the kill signal.
    void stop();
    // Sends SIGKILL to the child's process group at once.
    void kill();
    // Waits (polling) until the child has ended and its output has been read to the end (at most
    // 5 s after it ended), then ends whatever is left of its process group: nothing the tool
    // started outlives the call.
    void waitFinished();
    // The child did not go within 10 s of SIGKILL and was left behind.
    bool abandoned() const { return abandoned_; }

    // The exit status once the child has ended; 128 + the signal number when a signal ended it.
    int exitStatus() const { return status_; }
    std::optional<int> endSignal() const { return signal_; }
    // Standard output collected so far (captureStdout), and whether it overflowed.
    QByteArray output() const;
    bool outputOverflowed() const { return overflow_.load(); }

    // Runs the tool to its end and returns its standard output (invalid UTF-8 replaced). Throws
    // ToolError for a non-zero exit (message: the standard-error tail), a signal, cancellation
    // ("cancelled"), a time-out ("no response within <n> s — stopped"), a flood or a start no
    // launcher process made (notStartedText()); IOError when it cannot be launched.
    // `fourthFd`: the child's descriptor 3 (setFourthFd), or -1.
    static QString run(const QString& tool, const QStringList& args,
                       const std::optional<QString>& cwd = std::nullopt,
                       std::optional<double> timeout = std::nullopt,
                       const CancelFn& isCancelled = {}, int fourthFd = -1);

    struct Combined {
        int status = 0;
        QString output;
    };
    // Runs the tool with standard output and error merged and standard input from the null
    // device; a non-zero exit is returned, not thrown. Throws ToolError when cancelled, flooding
    // or not started by a launcher process, IOError when it cannot be launched.
    static Combined runCombined(const QString& tool, const QStringList& args,
                                const std::optional<QString>& cwd = std::nullopt,
                                const CancelFn& isCancelled = {});

private:
    void readerLoop();
    void handleStdout(const char* data, qsizetype size);
    // The reader is stopped and joined; the pipes are closed.
    void finishReader();
    void signalGroup(int sig);
    Clock::time_point now() const { return faults_ ? faults_->now() : Clock::now(); }
    // Kills what is left of the ended child's group, then reaps the child.
    void endGroup();
    // Gives up on a child that outlived the kill wait.
    void abandon();
    // What a tool that ended badly is reported as.
    ToolError failure() const;

    QString program_;
    QStringList arguments_;
    std::optional<QString> cwd_;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int fourthFd_ = -1;
    bool nullStdin_ = false;
    bool mergeStderr_ = false;
    bool capture_ = false;
    qsizetype limit_ = kMaxOutput;
    LineFn onStdoutLine_;
    std::shared_ptr<StderrTail> tail_;

    Faults* faults_ = nullptr;
    LineFn log_;

    LaunchedChild child_;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool reaped_ = false;
    bool abandoned_ = false;
    std::optional<Clock::time_point> killedAt_;
    int status_ = 0;
    std::optional<int> signal_;
    int outFd_ = -1;

    std::thread reader_;
    std::atomic<bool> stopReader_{false};
    std::atomic<bool> readerDone_{false};
    std::atomic<bool> overflow_{false};
    mutable std::mutex outLock_;
    QByteArray out_;
    QByteArray linePartial_;
};

} // namespace tarvo
