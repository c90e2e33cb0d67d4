#pragma once
// Lock files that keep several copies of the program (and the command-line form) apart: an
// exclusive flock on a file in the lock folder. Advisory: they exclude only processes that take
// them the same way. A lock is never inherited by a child process (close-on-exec), and the
// system drops it when the holding process ends.

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace tarvo {

// One held lock file. Dropping the last reference releases it.
class FileLock {
public:
    // A held lock, or null when the lock is taken or the file cannot be opened. The lock
    // file's folder is created when missing. Never blocks, never throws.
    static std::shared_ptr<FileLock> tryLock(const QString& path);
    // Waits until `timeout` seconds have passed; null when they passed without success. A
    // timeout of 0 or less makes exactly one attempt. Fair across threads and processes: a caller
    // that lets go and comes back at once waits behind one already waiting, so two that take
    // turns both get the lock. tryLock() does not wait its turn.
    static std::shared_ptr<FileLock> lock(const QString& path, double timeout);
    // The file beside the lock that whoever waits in lock() holds while it waits.
    static QString turnOf(const QString& path);

    // Releases the lock; a second call does nothing.
    void release();
    bool isHeld() const;

    explicit FileLock(int fd);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    mutable std::mutex lock_;
    int fd_ = -1;
};

// The lock folder and the names of the lock files in it.
namespace Locks {
// The lock folder (AppSupport::lockFolder()).
QString folder();
// "history-<sha256>.lock" of the history folder's cleaned, trimmed, upper-cased path.
QString history(const QString& historyFolder);
// "append-<sha256>.lock" of the card folder's folder key.
QString cardFolder(const QString& cardFolder);
// "day-<sha1>.lock" of the day folder's folder key.
QString day(const QString& dayFolder);
// Lower-case hexadecimal digest of the UTF-8 bytes of `key`.
QString hex(QCryptographicHash::Algorithm algorithm, const QString& key);
} // namespace Locks

// The card-folder locks held by one job: all or none. Dropping the last reference releases them.
class FolderLocks {
public:
    // Locks every card folder (two forms of one folder once, in the order of their lock paths);
    // throws TarvoError (preflight, appendBusy) naming the busy folder as passed in, holding
    // nothing then.
    static std::shared_ptr<FolderLocks> acquire(const QStringList& folders);

    // Releases every held lock, the last taken first; a second call does nothing.
    void release();
    size_t count() const;
    // Whether the locks still held are the lock files these folders name now: a lock taken under
    // another key (the folder moved to another volume, a link changed) excludes no other job.
    bool covers(const QStringList& folders) const;

    explicit FolderLocks(std::vector<std::shared_ptr<FileLock>> held, QStringList lockPaths = {});
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FileLock>> held_;
    QStringList lockPaths_;
};

} // namespace tarvo
