#pragma once
// A card folder as a value for a test that writes records into a folder of its own: the folder is
// made where missing and held with itself as its root (CardFolder), as a run holds the card folder
// it claimed; and what a folder holds, to tell that a write landed nowhere there.

#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvotest {

inline tarvo::CardFolder heldFolder(const QString& path)
{
    QDir().mkpath(path);
    return tarvo::CardFolder::open(path, path);
}

inline QList<tarvo::CardFolder> heldFolders(const QStringList& paths)
{
    QList<tarvo::CardFolder> held;
    for (const QString& path : paths) held.append(heldFolder(path));
    return held;
}

// The disk of a test's own folder, its calls made at once on the test's thread: no destination.
inline tarvo::DiskHandle hereDisk(const QString& folder = QStringLiteral("(test folder)"))
{
    return tarvo::DiskHandle::callerThreadForTests(folder);
}

inline QList<tarvo::DiskHandle> hereDisks(const QStringList& folders)
{
    return tarvo::DiskHandle::callerThreadForTests(folders);
}

// Every entry below the folder, sorted, each file with its bytes ("name=bytes"): what a write
// that must land nowhere there leaves unchanged.
inline QStringList contentsBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString entry = path.mid(folder.size() + 1);
        if (info.isFile()) {
            QFile file(path);
            entry += "=" + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        found << entry;
    }
    found.sort();
    return found;
}

} // namespace tarvotest
