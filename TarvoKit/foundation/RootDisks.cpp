#include "foundation/RootDisks.h"

#include "foundation/Errors.h"
#include "foundation/Messages.h"

#include <QDir>

#include <algorithm>
#include <mutex>
#include <vector>
#include <sys/stat.h>

namespace tarvo::RootDisks {

namespace {

struct Kept {
    QString root; // cleaned
    FileCalls::FileId seen;
    std::function<bool()> inForce;
    const void* owner;
};

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

std::vector<Kept>& kept()
{
    static std::vector<Kept> list;
    return list;
}

bool holds(const QString& root, const QString& path)
{
    if (path == root) return true;
    return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

} // namespace

std::optional<FileCalls::FileId> of(const QString& root)
{
    struct stat st {};
    if (root.isEmpty() || ::stat(FileCalls::encode(root).constData(), &st) != 0) return std::nullopt;
    return FileCalls::FileId{st.st_dev, st.st_ino};
}

std::shared_ptr<const void> expect(const QString& root, const FileCalls::FileId& seen,
                                   std::function<bool()> inForce)
{
    // The handle's own address names its entry.
    auto handle = std::shared_ptr<const void>(new char(0), [](const void* p) {
        {
            std::lock_guard<std::mutex> g(lock());
            std::erase_if(kept(), [p](const Kept& k) { return k.owner == p; });
        }
        delete static_cast<const char*>(p);
    });
    std::lock_guard<std::mutex> g(lock());
    kept().push_back(Kept{QDir::cleanPath(root), seen, std::move(inForce), handle.get()});
    return handle;
}

std::optional<QString> moved(const QString& root, const FileCalls::FileId& seen)
{
    const std::optional<FileCalls::FileId> now = of(root);
    if (now && *now == seen) return std::nullopt;
    return Msg::rootOnAnotherDisk(root);
}

void check(const QString& path, bool rootMustExist)
{
    const QString target = QDir::cleanPath(path);
    // The roots that hold the path, each with every identity it may show.
    std::vector<std::pair<QString, std::vector<FileCalls::FileId>>> roots;
    {
        std::lock_guard<std::mutex> g(lock());
        for (const Kept& k : kept()) {
            if (!holds(k.root, target) || (k.inForce && !k.inForce())) continue;
            auto it = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == k.root; });
            if (it == roots.end()) roots.push_back({k.root, {k.seen}});
            else it->second.push_back(k.seen);
        }
    }
    for (const auto& [root, seen] : roots) {
        const std::optional<FileCalls::FileId> now = of(root);
        if (!now && !rootMustExist) continue;
        if (!now) throw IOError::message(Msg::rootOnAnotherDisk(root));
        if (std::find(seen.begin(), seen.end(), *now) == seen.end()) throw IOError::message(Msg::rootOnAnotherDisk(root));
    }
}

} // namespace tarvo::RootDisks
