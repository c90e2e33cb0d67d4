#include "foundation/FileLock.h"

#include "foundation/AppSupport.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tarvo {

// ---------------------------------------------------------------------------------------------
// FileLock

FileLock::FileLock(int fd) : fd_(fd) {}

FileLock::~FileLock() { release(); }

namespace {

// One attempt at the lock: held, busy (someone else holds it) or unavailable (the file cannot be
// opened at all).
struct Attempt {
    std::shared_ptr<FileLock> held;
    bool opened = false;
};

Attempt attemptLock(const QString& path)
{
    try {
        IO::mkdirs(QFileInfo(path).path());
    } catch (...) {
        // The open below fails then, and the lock counts as busy.
    }
    // Close-on-exec: a child process started while the lock is held must not keep it.
    const int fd = FileCalls::openFile(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return {nullptr, true};
    }
    return {std::make_shared<FileLock>(fd), true};
}

using Clock = std::chrono::steady_clock;

// Tries until the deadline, at least once: the first pauses are short, so that a lock let go a
// moment later is taken at once, and they grow to a few hundredths of a second.
Attempt attemptUntil(const QString& path, Clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        Attempt a = attemptLock(path);
        if (a.held) return a;
        const auto now = Clock::now();
        if (now >= deadline) return a;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

} // namespace

std::shared_ptr<FileLock> FileLock::tryLock(const QString& path) { return attemptLock(path).held; }

QString FileLock::turnOf(const QString& path) { return path + QStringLiteral(".turn"); }

std::shared_ptr<FileLock> FileLock::lock(const QString& path, double timeout)
{
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(timeout > 0 ? std::min(timeout, 1e9) : 0.0));
    // Waiting alone would be unfair: a process that lets go of the lock and takes it again at
    // once (the next record of a queue, the next step of one record) wins almost every time over
    // one that looks in now and then, and the other waits past its bound. So whoever waits holds
    // the turn beside the lock while it waits, and anyone else comes for the lock through the
    // turn too, the holder that comes back included: the lock goes to the one waiting first.
    // The turn is left out only when its file cannot be opened where the lock's can (a lock
    // folder nobody may add to): the lock itself still excludes everyone else then.
    Attempt turn = attemptUntil(turnOf(path), deadline);
    if (!turn.held && turn.opened) return nullptr;
    Attempt held = attemptUntil(path, deadline);
    if (turn.held) turn.held->release();
    return held.held;
}

void FileLock::release()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ < 0) return;
    // Unlock before closing: a forked child that has not yet reached exec shares the open file
    // and would otherwise keep the lock alive until it does.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

bool FileLock::isHeld() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return fd_ >= 0;
}

// ---------------------------------------------------------------------------------------------
// Locks

namespace Locks {

QString folder() { return AppSupport::lockFolder(); }

QString hex(QCryptographicHash::Algorithm algorithm, const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), algorithm).toHex());
}

QString history(const QString& historyFolder)
{
    const QString standard = QDir::cleanPath(QDir(historyFolder).absolutePath());
    const QString key = trimmingTrailingSlash(standard).toUpper();
    return folder() + "/history-" + hex(QCryptographicHash::Sha256, key) + ".lock";
}

namespace {

// A folder's key reads its disk (its real path, the volume's identity): asked through the disk's
// door within a look's bound. A disk that does not answer is keyed by the folder's path alone;
// nothing is written there while it does not answer.
QString keyOf(const QString& folder)
{
    const QString alone = QStringLiteral("|") + pathAlone(folder).toUpper();
    if (folder.isEmpty()) return alone;
    return DiskHandle::reach(folder, ChildStat::answerLimit, DiskTicket())
        .answer<QString>([folder] { return VolumeFacts::folderKey(folder); })
        .value_or(alone);
}

} // namespace

QString cardFolder(const QString& cardFolder)
{
    return folder() + "/append-" + hex(QCryptographicHash::Sha256, keyOf(cardFolder)) + ".lock";
}

QString day(const QString& dayFolder)
{
    return folder() + "/day-" + hex(QCryptographicHash::Sha1, keyOf(dayFolder)) +
           ".lock";
}

} // namespace Locks

// ---------------------------------------------------------------------------------------------
// FolderLocks

FolderLocks::FolderLocks(std::vector<std::shared_ptr<FileLock>> held, QStringList lockPaths)
    : held_(std::move(held)), lockPaths_(std::move(lockPaths))
{
}

FolderLocks::~FolderLocks() { release(); }

std::shared_ptr<FolderLocks> FolderLocks::acquire(const QStringList& folders)
{
    struct Pair {
        QString lockPath;
        QString folder;
    };
    std::vector<Pair> pairs;
    for (const QString& f : folders) {
        const QString lockPath = Locks::cardFolder(f);
        const bool seen = std::any_of(pairs.begin(), pairs.end(),
                                      [&](const Pair& p) { return p.lockPath == lockPath; });
        if (!seen) pairs.push_back({lockPath, f});
    }
    // One order for everyone: two jobs with overlapping folders never wait on each other in a
    // circle.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.lockPath < b.lockPath; });

    std::vector<std::shared_ptr<FileLock>> taken;
    QStringList lockPaths;
    for (const Pair& p : pairs) {
        auto held = FileLock::tryLock(p.lockPath);
        if (!held) {
            for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->release();
            throw TarvoError::preflight(Msg::appendBusy(p.folder), PreflightCode::appendBusy);
        }
        taken.push_back(std::move(held));
        lockPaths.append(p.lockPath);
    }
    return std::make_shared<FolderLocks>(std::move(taken), std::move(lockPaths));
}

void FolderLocks::release()
{
    std::vector<std::shared_ptr<FileLock>> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out.swap(held_);
    }
    for (auto it = out.rbegin(); it != out.rend(); ++it) (*it)->release();
}

bool FolderLocks::covers(const QStringList& folders) const
{
    QStringList wanted;
    for (const QString& f : folders) wanted.append(Locks::cardFolder(f));
    std::lock_guard<std::mutex> guard(lock_);
    if (held_.empty()) return folders.isEmpty();
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const QString& path) { return lockPaths_.contains(path); });
}

size_t FolderLocks::count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return held_.size();
}

} // namespace tarvo
