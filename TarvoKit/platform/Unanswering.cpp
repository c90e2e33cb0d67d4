#include "platform/Unanswering.h"

#include "platform/Mounts.h"

#include <QDir>
#include <QSet>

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
    mark(c);
    // The mount table is read from the kernel; the disk itself is not asked (no realpath, no stat).
    if (!c.startsWith(QLatin1Char('/'))) return;
    const auto mount = Mounts::closest(Mounts::read(), c);
    if (!mount) return;
    const QString point = cleaned(mount->mountPoint);
    if (!point.isEmpty() && point != QStringLiteral("/")) mark(point);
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
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    for (const QString& root : state.roots)
        if (under(c, root)) return true;
    return false;
}

} // namespace tarvo::Unanswering
