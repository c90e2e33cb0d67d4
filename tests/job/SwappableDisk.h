#pragma once
// A destination disk that goes while a job runs: a tmpfs at a destination root that is unmounted
// lazily, as a disk pulled while files were open, with another one mounted in its place that
// holds the same day and card folders (another backup disk of the same shoot).

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <atomic>

namespace jobtest {

// Every path below a folder, relative to it, sorted.
inline QStringList everythingBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size() + 1);
    found.sort();
    return found;
}

// Every name below a folder with the size of each file: a file written, renamed or cut short
// there shows.
inline QStringList namesAndSizes(const QString& folder)
{
    QStringList found;
    for (const QString& name : everythingBelow(folder)) {
        const QFileInfo info(folder + "/" + name);
        found << (info.isDir() ? name + "/" : name + " " + QString::number(info.size()));
    }
    return found;
}

// The folders the disk swapped in already holds: those of the same day and card.
inline const QStringList foldersOnTheNewDisk{"2024-05-01", "2024-05-01/A001", "2024-05-01/A001/_REPORT"};

// A tmpfs at a destination root that can be swapped for another one, all unmounted at the end.
struct SwappableDisk {
    explicit SwappableDisk(QString where) : at(std::move(where)) {}
    SwappableDisk(const SwappableDisk&) = delete;
    SwappableDisk& operator=(const SwappableDisk&) = delete;

    const QString at;
    int mounts = 0;
    std::atomic<bool> swapped{false};
    QStringList onNewDisk;

    bool mount()
    {
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=256m", "tmpfs", at}).exitCode != 0)
            return false;
        ++mounts;
        return true;
    }
    // The disk goes, lazily as a disk pulled while files were open; another one is mounted in its
    // place with the same folders.
    void swap(const QStringList& folders = foldersOnTheNewDisk)
    {
        if (swapped.exchange(true))
            return;
        if (tarvotest::run("umount", {"-l", at}).exitCode == 0)
            --mounts;
        if (!mount())
            return;
        for (const QString& folder : folders)
            QDir().mkpath(at + "/" + folder);
        onNewDisk = everythingBelow(at);
    }
    ~SwappableDisk()
    {
        for (; mounts > 0; --mounts)
            tarvotest::run("umount", {"-l", at});
    }
};

} // namespace jobtest
