#include "platform/Unanswering.h"

#include "platform/DiskDoor.h"
#include "platform/Mounts.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <mutex>

namespace tarvo::Unanswering {

namespace {

struct Marked {
    std::mutex mutex;
    QSet<QString> roots;
};

Marked& marked()
{
    // Never destroyed: threads left waiting on a disk may ask it after everything else is gone.
    static auto* state = new Marked;
    return *state;
}

QString cleaned(const QString& path)
{
    if (path.isEmpty()) return path;
    return QDir::cleanPath(path);
}

bool under(const QString& path, const QString& root)
{
    if (path == root) return true;
    if (root == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
    return path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == QLatin1Char('/');
}

// The folder and, on a mount of its own, the mount point: read from the mount table by the text
// alone (the disk itself is not asked).
QStringList diskFolders(const QString& c)
{
    QStringList folders {c};
    if (!c.startsWith(QLatin1Char('/'))) return folders;
    const auto mount = Mounts::closest(Mounts::read(), c);
    if (!mount) return folders;
    const QString point = cleaned(mount->mountPoint);
    if (!point.isEmpty() && point != QStringLiteral("/") && point != c) folders << point;
    return folders;
}

} // namespace

void mark(const QString& root)
{
    const QString c = cleaned(root);
    if (c.isEmpty()) return;
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    state.roots.insert(c);
}

void markDiskOf(const QString& path)
{
    const QString c = cleaned(path);
    if (c.isEmpty()) return;
    // The mount table is read from the kernel; the disk itself is not asked (no realpath, no stat).
    for (const QString& folder : diskFolders(c)) mark(folder);
}

void forget(const QString& path)
{
    const QString c = cleaned(path);
    if (c.isEmpty()) return;
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    state.roots.removeIf([&](const QString& root) { return under(c, root); });
}

bool holds(const QString& path)
{
    const QString c = cleaned(path);
    if (c.isEmpty()) return false;
    {
        Marked& state = marked();
        std::lock_guard lock(state.mutex);
        for (const QString& root : state.roots)
            if (under(c, root)) return true;
    }
    return DiskDoor::heldAt(c);
}

void forgetDisk(const QString& key)
{
    const QString c = cleaned(key);
    if (c.isEmpty()) return;
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    state.roots.removeIf([&](const QString& root) { return under(c, root) || under(root, c); });
}

} // namespace tarvo::Unanswering
