#include "platform/Unanswering.h"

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
    // The folders of the disks a call still waits on, with how many calls wait there.
    QHash<QString, int> held;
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

bool heldUnder(const Marked& state, const QString& c)
{
    for (auto it = state.held.cbegin(); it != state.held.cend(); ++it)
        if (under(c, it.key())) return true;
    return false;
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
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    for (const QString& root : state.roots)
        if (under(c, root)) return true;
    return heldUnder(state, c);
}

namespace {

// The folders of one held call, let go when the call has come back.
struct HeldCall {
    QStringList folders;
    ~HeldCall()
    {
        Marked& state = marked();
        std::lock_guard lock(state.mutex);
        for (const QString& folder : std::as_const(folders)) {
            auto it = state.held.find(folder);
            if (it != state.held.end() && --it.value() <= 0) state.held.erase(it);
            // The disk answered that call: it is not marked as silent any more either.
            state.roots.removeIf([&](const QString& r) { return under(folder, r); });
        }
    }
};

} // namespace

std::shared_ptr<const void> heldCall(const QString& root)
{
    const QString c = cleaned(root);
    if (c.isEmpty()) return nullptr;
    auto held = std::make_shared<HeldCall>();
    held->folders = diskFolders(c);
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    for (const QString& folder : std::as_const(held->folders)) state.held[folder] += 1;
    return held;
}

bool callWaits(const QString& path)
{
    const QString c = cleaned(path);
    if (c.isEmpty()) return false;
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    return heldUnder(state, c);
}

QStringList waitedFolders()
{
    Marked& state = marked();
    std::lock_guard lock(state.mutex);
    // A call held marks its folder and the mount above it: the folder names the disk, the mount
    // point is left out where a held folder lies below it.
    QStringList out;
    for (auto it = state.held.cbegin(); it != state.held.cend(); ++it) {
        bool above = false;
        for (auto other = state.held.cbegin(); other != state.held.cend() && !above; ++other)
            above = other.key() != it.key() && under(other.key(), it.key());
        if (!above) out.append(it.key());
    }
    out.sort();
    return out;
}

} // namespace tarvo::Unanswering
