/*
 * Checks an advisory file lock between processes, the names its lock files get, and sets of folder
 * locks taken together. A rival has to be a real other process, so the helpers fork children that
 * take the same file with flock and report back through a pipe or their exit status. The byte on
 * the pipe is what orders the two sides: the parent goes on only once the child holds the lock.
 * Tests that ask for lock names point the settings folder at a temporary one first, because the
 * names are built below it.
 */
#include "foundation/FileLock.h"

#include "foundation/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// Moves the lock folder into a temporary folder for one test.
class LockFolder {
public:
    // An unset variable and an empty one both read as empty through qgetenv, so whether it was set
    // is kept apart from its value.
    LockFolder() : old_(qgetenv("KESTRIX_SETTINGS_DIR")), had_(qEnvironmentVariableIsSet("KESTRIX_SETTINGS_DIR"))
    {
        qputenv("KESTRIX_SETTINGS_DIR", QFile::encodeName(tmp_.path()));
    }
    ~LockFolder()
    {
        if (had_) qputenv("KESTRIX_SETTINGS_DIR", old_);
        else qunsetenv("KESTRIX_SETTINGS_DIR");
    }
    QString path() const { return tmp_.path(); }
    QString file(const QString& rel) const { return tmp_.file(rel); }

private:
    TempDir tmp_;
    QByteArray old_;
    bool had_;
};

// A child process that holds the lock on `path` until it is killed.
class OtherHolder {
public:
    explicit OtherHolder(const QString& path)
    {
        // Encoded before the fork, because building a byte array allocates memory, which the child
        // must not do.
        const QByteArray p = QFile::encodeName(path);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and _exit.
            ::close(fds[0]);
            const int fd = ::open(p.constData(), O_RDWR | O_CREAT, 0600);
            // Without LOCK_NB this waits for the lock, so the byte sent next means that the lock
            // is held.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            const char ok = 'L';
            if (::write(fds[1], &ok, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char c = 0;
        // Blocks until the child reports. If the child exits early, the last write end closes with
        // it (the parent's own is closed above), and read returns 0 instead of hanging.
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        ::close(fds[0]);
    }
    ~OtherHolder() { stop(); }
    void stop()
    {
        // pid_ is -1 after an earlier stop or a failed fork, and kill with -1 would signal every
        // process this user may signal. The check also lets the destructor run after an explicit
        // stop.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Waiting for the child's end means its descriptors are closed, and so its lock is gone,
        // by the time stop returns.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Whether another process can take the lock on `path` right now.
bool freeForOthers(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(p.constData(), O_RDWR | O_CREAT, 0600);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that could not open the file or was ended by a signal also counts as "not free".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(FileLockTest, ExcludesAnotherProcessAndWaitsOutItsTimeout)
{
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    OtherHolder other(path);
    EXPECT_EQ(FileLock::tryLock(path), nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FileLock::lock(path, 0.2), nullptr);
    // Only the lower bound is checked, so a slow machine cannot fail this.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(FileLock::lock(path, 0), nullptr);   // one attempt
    // The lock is free once stop returns, so the 5 seconds below are a limit and not an expected
    // wait.
    other.stop();
    auto held = FileLock::lock(path, 5);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(freeForOthers(path));
    held->release();
    EXPECT_TRUE(freeForOthers(path));
}

// A waiter gets the lock as soon as the other process lets go during the wait.
TEST(FileLockTest, WaiterTakesTheLockWhenTheOtherProcessEnds)
{
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    const QByteArray p = QFile::encodeName(path);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        const int fd = ::open(p.constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char ok = 'L';
        if (::write(fds[1], &ok, 1) != 1) ::_exit(1);
        ::usleep(150000);
        ::_exit(0);   // the system drops the lock with the process
    }
    ::close(fds[1]);
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    EXPECT_EQ(FileLock::tryLock(path), nullptr);
    // The child ends about 150 ms after its byte, far inside the 30 seconds, so a null here means
    // the waiter missed the release.
    auto held = FileLock::lock(path, 30);
    EXPECT_NE(held, nullptr);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit status 0 shows that the child really held the lock; its failure paths exit with 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One that waits for the lock gets it before a holder that lets go and comes back at once: a
// process that records one thing after another must not keep the lock from one that waits.
TEST(FileLockTest, AWaiterGoesBeforeAHolderThatComesBack)
{
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    auto holder = FileLock::lock(path, 0);
    ASSERT_NE(holder, nullptr);
    // Shared with the waiter thread: got tells the test that the lock was taken, letGo tells the
    // waiter to drop it.
    std::atomic<bool> got{false}, letGo{false};
    std::thread waiter([&] {
        auto held = FileLock::lock(path, 600);
        got = held != nullptr;
        while (held && !letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Until the waiter is in line (a watchdog bound only).
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // A waiter in line holds a second lock file, the one turnOf names. Once others cannot take
    // that file, the waiter is known to be queued, and releasing before then would prove nothing
    // about order.
    while (freeForOthers(FileLock::turnOf(path)) && std::chrono::steady_clock::now() < watchdog)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    holder->release();
    // A single attempt must fail whether the waiter already has the lock or is still only next in
    // line.
    EXPECT_EQ(FileLock::lock(path, 0), nullptr) << "the holder took the lock again before the waiter";
    while (!got && std::chrono::steady_clock::now() < watchdog)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(got);
    EXPECT_EQ(FileLock::lock(path, 0), nullptr);
    // Must come before join, since the waiter keeps its lock and loops until it sees this.
    letGo = true;
    waiter.join();
    EXPECT_NE(FileLock::lock(path, 0), nullptr);
}

TEST(FileLockTest, TwoHoldersInOneProcessExcludeEachOther)
{
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    auto first = FileLock::tryLock(path);
    ASSERT_NE(first, nullptr);
    // The refusal has to hold inside one process too, where two jobs may run on different threads.
    EXPECT_EQ(FileLock::tryLock(path), nullptr);
    first->release();
    first->release();   // a second release does nothing
    EXPECT_FALSE(first->isHeld());
    auto second = FileLock::tryLock(path);
    ASSERT_NE(second, nullptr);
    second.reset();   // dropping the last reference releases
    EXPECT_TRUE(freeForOthers(path));
}

TEST(FileLockTest, NeverInheritedByAChildProcess)
{
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    auto held = FileLock::tryLock(path);
    ASSERT_NE(held, nullptr);

    pid_t child = -1;
    char sleepArg[] = "sleep";
    char secs[] = "30";
    char* argv[] = {sleepArg, secs, nullptr};
    // No file actions are passed, so each descriptor not marked close-on-exec would reach the
    // child.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

    // The child holds no descriptor of the lock file…
    const QString lockReal = QFileInfo(path).canonicalFilePath();
    // Each entry here is a link to what the descriptor has open. QDir::System keeps those that
    // lead to pipes, sockets and devices in the list.
    const QDir fds(QString("/proc/%1/fd").arg(child));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        EXPECT_NE(QFile::symLinkTarget(fds.filePath(fd)), lockReal) << "descriptor " << fd.toStdString();
    // …so once the parent releases, the lock is free while the child still runs.
    held->release();
    EXPECT_TRUE(freeForOthers(path));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0);   // still running
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(FileLockTest, CreatesTheLockFolderAndFailsAsBusyWhereItCannot)
{
    TempDir tmp;
    // Three levels of the path are missing, and all of them have to be made.
    auto held = FileLock::tryLock(tmp.file("a/b/locks/x.lock"));
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(QFileInfo(tmp.file("a/b/locks")).isDir());
    // A file where the folder should be: the lock counts as busy.
    tarvotest::writeFile(tmp.file("file"), "x");
    EXPECT_EQ(FileLock::tryLock(tmp.file("file/x.lock")), nullptr);
    EXPECT_EQ(FileLock::lock(tmp.file("file/x.lock"), 0.06), nullptr);
}

TEST(FileLockCrossCheck, ExcludesTheFlockTool)
{
    SKIP_WITHOUT_TOOL("flock");
    TempDir tmp;
    const QString path = tmp.file("x.lock");
    auto held = FileLock::tryLock(path);
    ASSERT_NE(held, nullptr);
    // With -n the tool exits with 1 at once if the lock is taken; otherwise it passes on the 0 of
    // "true".
    EXPECT_EQ(tarvotest::run("flock", {"-n", path, "true"}).exitCode, 1);
    held.reset();
    EXPECT_EQ(tarvotest::run("flock", {"-n", path, "true"}).exitCode, 0);
}

TEST(LocksNames, FolderAndDigests)
{
    LockFolder folder;
    EXPECT_EQ(Locks::folder(), folder.path() + "/locks");
    const QString h = Locks::history("/Users/a/Hist/");
    // Letter case, a trailing slash and ".." steps must not give one history folder two locks.
    EXPECT_EQ(h, Locks::history("/users/a/hist"));
    EXPECT_EQ(h, Locks::history("/Users/a/x/../Hist"));
    EXPECT_NE(h, Locks::history("/Users/a/Other"));
    EXPECT_TRUE(h.startsWith(folder.path() + "/locks/history-"));
    // The name is "history-", 64 hex digits of a SHA-256 and the 5 characters of ".lock".
    EXPECT_EQ(QFileInfo(h).fileName().size(), QString("history-").size() + 64 + 5);
    EXPECT_EQ(h, folder.path() + "/locks/history-" +
                     QString(QCryptographicHash::hash("/USERS/A/HIST", QCryptographicHash::Sha256).toHex()) +
                     ".lock");

    QDir().mkpath(folder.file("day/A001"));
    ASSERT_TRUE(QFile::link(folder.file("day"), folder.file("link")));
    const QString a = Locks::cardFolder(folder.file("day/A001"));
    // A card folder reached through a link must get the same lock as by its real path, or two jobs
    // could write to it at once.
    EXPECT_EQ(a, Locks::cardFolder(folder.file("link/A001/")));
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith("append-"));
    const QString d = Locks::day(folder.file("day"));
    // Here the digest has 40 hex digits, the length of a SHA-1.
    EXPECT_EQ(QFileInfo(d).fileName().size(), QString("day-").size() + 40 + 5);
    EXPECT_EQ(Locks::hex(QCryptographicHash::Sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(FolderLocksTest, AllOrNone)
{
    LockFolder folder;
    const QString a = folder.file("A"), b = folder.file("B");
    QDir().mkpath(a);
    QDir().mkpath(b);
    {
        auto busy = FileLock::tryLock(Locks::cardFolder(a));
        ASSERT_NE(busy, nullptr);
        try {
            // A is busy and B is free, so the whole call must fail and leave B unlocked.
            FolderLocks::acquire({b, a});
            FAIL() << "acquired a busy folder";
        } catch (const TarvoError& e) {
            EXPECT_EQ(e.code(), PreflightCode::appendBusy);
            EXPECT_TRUE(e.message().contains("(" + a + ")")) << e.what();
            EXPECT_TRUE(e.message().startsWith("Another job is working with this backup right now"));
        }
        EXPECT_TRUE(freeForOthers(Locks::cardFolder(b)));   // nothing left held
    }
    // Four spellings of two folders give two locks. Were A locked once per spelling, the call
    // would find its own lock busy.
    auto both = FolderLocks::acquire({b, a, a + "/", folder.file("B/../A")});
    EXPECT_EQ(both->count(), 2u);
    EXPECT_FALSE(freeForOthers(Locks::cardFolder(a)));
    EXPECT_THROW(FolderLocks::acquire({a}), TarvoError);
    both->release();
    both->release();
    EXPECT_EQ(both->count(), 0u);
    EXPECT_TRUE(freeForOthers(Locks::cardFolder(a)));
    EXPECT_TRUE(freeForOthers(Locks::cardFolder(b)));
    // An empty list gives a set that holds nothing, not a null pointer.
    EXPECT_EQ(FolderLocks::acquire({})->count(), 0u);
    {
        auto dropped = FolderLocks::acquire({a});
    }
    EXPECT_TRUE(freeForOthers(Locks::cardFolder(a)));
}

// Card folders locked before they exist are the folders an append locks once they do: the lock
// files are the same, and the held locks still cover the folders after their creation.
TEST(FolderLocksTest, LockedBeforeTheFoldersExist)
{
    LockFolder folder;
    QDir().mkpath(folder.file("d1"));
    ASSERT_TRUE(QFile::link(folder.file("d1"), folder.file("via-link")));
    // Only d1 exists at this point; the day and card folders below it do not, and the second path
    // runs through the link.
    const QStringList cards{folder.file("d1/2024-05-01/A001"), folder.file("via-link/2024-05-01/B001")};
    auto held = FolderLocks::acquire(cards);
    ASSERT_EQ(held->count(), 2u);
    for (const QString& c : cards)
        QDir().mkpath(c);
    EXPECT_TRUE(held->covers(cards));
    // B001 was locked through the link and is asked for by its real path.
    EXPECT_TRUE(held->covers({folder.file("d1/2024-05-01/B001/")}));
    EXPECT_FALSE(held->covers({folder.file("d1/2024-05-01/C001")}));
    EXPECT_THROW(FolderLocks::acquire({folder.file("d1/2024-05-01/B001")}), TarvoError);
    held->release();
    // After a release the set covers nothing, even though the folders are the same.
    EXPECT_FALSE(held->covers(cards));
    EXPECT_NO_THROW(FolderLocks::acquire(cards)->release());
}
