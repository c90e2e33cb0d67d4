#pragma once
// A card folder as a value for a test that writes records into a folder of its own: the folder is
// made where missing and held with itself as its root (CardFolder), as a run holds the card folder
// it claimed.

#include "foundation/CardFolder.h"

#include <QDir>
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

} // namespace tarvotest
