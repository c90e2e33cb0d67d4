#pragma once
// Small helpers every test program shares: temporary folders, files, and running the independent
// command-line tools that results are cross-checked against.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace tarvotest {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.path() + "/" + relative; }

private:
    QTemporaryDir dir_;
};

// Writes bytes to a file, creating its parent folders.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Deterministic pseudo-random bytes (the same seed gives the same bytes).
QByteArray randomBytes(qint64 size, quint64 seed = 1);

// Whether a program is on the PATH.
bool hasTool(const QString& name);

struct RunResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program with arguments in a working folder and waits for it (at most two minutes). Tests
// start their children here, never through QProcess (see TestSupport.cpp).
RunResult run(const QString& program, const QStringList& args, const QString& workingDir = {},
              const QByteArray& stdinBytes = {});

// The same with "NAME=value" entries added to this program's environment (replacing variables of
// the same name) and a time limit of timeoutMs; exitCode -1 when the child ran out of time.
RunResult runWithEnvironment(const QString& program, const QStringList& args, const QStringList& environment,
                             int timeoutMs);

// A child that runs beside the test (an X server, the program itself, a FUSE card) until it ends
// or is stopped; started through posix_spawn like run(). Its standard output and error go to files
// (or nowhere). Killed and reaped with the object when still running.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the child (again, once the one before has ended). environment: "NAME=value" entries put in place of the variables of that name, and "NAME"
    // alone for a variable left out. An empty file name sends that output nowhere; the same name
    // twice sends both outputs to one file.
    bool start(const QString& program, const QStringList& args, const QStringList& environment = {},
               const QString& workingDir = {}, const QString& outFile = {}, const QString& errFile = {});
    bool running() const;
    // True once the child has ended (within ms).
    bool waitForExit(int ms);
    pid_t pid() const { return pid_; }
    void signal(int number) const;
    bool exitedWithZero() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
    // "exit code N", "killed by signal N" or "still running".
    QString how() const;

private:
    bool reap(bool block) const;
    pid_t pid_ = -1;
    mutable bool ended_ = false;
    mutable int status_ = 0;
};

// Runs this test program again, limited to the gtest filter, with `variable` set to "1" and a
// private D-Bus daemon standing in for the system bus (DBUS_SYSTEM_BUS_ADDRESS); the daemon is
// killed afterwards. exitCode -1 with the reason in err when the daemon or the child did not run.
RunResult runOnPrivateSystemBus(const QString& filter, const QByteArray& variable);

// Pins the computer's time zone (TZ) for the life of the object, for dates shown in local time.
class TimeZone {
public:
    explicit TimeZone(const char* tz);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    QByteArray old_;
    bool had_;
};

// Whether the real ffmpeg and ffprobe are installed.
bool haveFfmpeg();

// Makes a small test clip (320x180, testsrc2 with a sine tone) with ffmpeg at path; extra
// arguments go before the output (for example "-timecode", "10:00:00:00"). Returns false when
// ffmpeg failed.
bool makeClip(const QString& path, const QStringList& extra = {}, double seconds = 1.0,
              const QString& rate = QStringLiteral("25"));

// The ASC MHL reference material kept in the repository (tests/fixtures/asc-mhl: the two schemas,
// the C4 vectors and sample histories, with their licence).
QString ascMhlDir();

// The ASC MHL reference tool's `verify` of a card folder, as post-production runs it on a drive it
// receives: its exit code (0 all verified, 11 a hash mismatch, …) and what it printed. None when
// the tool cannot run (it is kept in tests/fixtures/asc-mhl/reference-tool; its modules are Debian
// packages that scripts/install-deps installs). Run without network: its update check goes nowhere.
std::optional<RunResult> ascMhlVerify(const QString& cardFolder);
inline const char* const ascMhlMissing =
    "the ASC MHL reference tool cannot run (its python3 modules: scripts/install-deps): its verify was not run";

// Runs a checksum tool (xxhsum, md5sum, sha1sum, …) over files in a folder and returns one hash
// per file, in order; reads GNU style "<hash>  <name>" and BSD style "ALGO (<name>) = <hash>".
QStringList toolHashes(const QString& tool, const QStringList& options, const QStringList& files,
                       const QString& dir);

// The reference C4 vectors of the ASC MHL folder: (content, expected id) pairs; empty when the
// file is missing.
QList<QPair<QByteArray, QString>> c4Vectors();

// The text from the first direction control (U+202E and its kin) that stands outside an
// isolate of a human-read report: not between an open <bdi> and its close, not between U+2068 and
// U+2069, not inside a tag (an attribute value). Empty when every one is isolated.
QString unisolatedDirectionControl(const QString& text);

// Polls `done` until it holds or `ms` milliseconds have passed, without an event loop of its own
// (for what happens in another process); false when it never held. A safety net, not a timing.
bool pollUntil(const std::function<bool()>& done, int ms);

// The state letter of a process as /proc tells it ('R', 'S', 'T' for one stopped, …); 0 when it
// cannot be read.
char processState(pid_t pid);

} // namespace tarvotest

#define SKIP_WITHOUT_TOOL(name)                                                   \
    do {                                                                          \
        if (!tarvotest::hasTool(name)) GTEST_SKIP() << name " is not installed"; \
    } while (0)
