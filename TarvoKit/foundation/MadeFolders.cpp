#include "foundation/MadeFolders.h"

#include "foundation/CardFolder.h"
#include "platform/DiskDoor.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

struct MadeFolders::State {
    struct Entry {
        std::shared_ptr<UniqueFd> in; // the folder it is made in, held open
        QString name;
        QString path;
        bool asked = true; // its mkdir not back yet
        bool made = false;
        uint64_t inode = 0;
    };
    std::mutex lock;
    QString root;
    std::vector<Entry> entries;
    bool owed = true;

    bool stillOwed()
    {
        if (!owed) return false;
        for (const Entry& e : entries)
            if (e.asked || e.made) return true;
        return false;
    }
};

namespace {

thread_local const MadeFolders* noting = nullptr;

struct Registry {
    std::mutex lock;
    std::vector<std::weak_ptr<MadeFolders::State>> lists;
};

Registry& registry()
{
    // Never destroyed: asked while the program ends.
    static auto* all = new Registry;
    return *all;
}

QString recordsIn(const QString& recordFolder) { return recordFolder + QStringLiteral("/folders-left"); }

QString sourceOf(const QString& root)
{
    const std::optional<MountEntry> mount = Mounts::closest(Mounts::read(), QDir::cleanPath(root));
    return mount ? mount->source + QLatin1Char(' ') + mount->mountPoint : QString();
}

// Removes the folder `name` in the open folder `in` while it is an empty folder (and the one of
// `inode`, when known).
void removeEmpty(int in, const QString& name, uint64_t inode)
{
    const QByteArray n = FileCalls::encode(name);
    struct stat st {};
    if (::fstatat(in, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    if (inode != 0 && uint64_t(st.st_ino) != inode) return;
    ::unlinkat(in, n.constData(), AT_REMOVEDIR);
}

} // namespace

MadeFolders::MadeFolders(const QString& root) : state_(std::make_shared<State>())
{
    state_->root = QDir::cleanPath(root);
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.lists.erase(std::remove_if(r.lists.begin(), r.lists.end(), [](const auto& w) { return w.expired(); }),
                  r.lists.end());
    r.lists.push_back(state_);
}

MadeFolders::Noting::Noting(const MadeFolders& into) : before_(noting) { noting = &into; }

MadeFolders::Noting::~Noting() { noting = before_; }

int MadeFolders::asking(int in, const QString& name, const QString& path)
{
    if (!noting) return -1;
    State& s = *noting->state_;
    auto held = std::make_shared<UniqueFd>(::fcntl(in, F_DUPFD_CLOEXEC, 0));
    if (!*held) return -1;
    std::lock_guard<std::mutex> g(s.lock);
    s.entries.push_back({held, name, path});
    return int(s.entries.size()) - 1;
}

void MadeFolders::answered(int entry, bool made)
{
    if (!noting || entry < 0) return;
    State& s = *noting->state_;
    std::lock_guard<std::mutex> g(s.lock);
    if (size_t(entry) >= s.entries.size()) return;
    s.entries[size_t(entry)].asked = false;
    s.entries[size_t(entry)].made = made;
}

void MadeFolders::known(int entry, uint64_t inode)
{
    if (!noting || entry < 0) return;
    State& s = *noting->state_;
    std::lock_guard<std::mutex> g(s.lock);
    if (size_t(entry) < s.entries.size()) s.entries[size_t(entry)].inode = inode;
}

int MadeFolders::size() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return int(state_->entries.size());
}

void MadeFolders::takeBack(int from, const QStringList& keeping) const
{
    std::vector<State::Entry> taken;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        from = std::max(0, from);
        if (size_t(from) < state_->entries.size()) {
            taken.assign(state_->entries.begin() + from, state_->entries.end());
            state_->entries.erase(state_->entries.begin() + from, state_->entries.end());
        }
        if (from == 0) state_->owed = false;
    }
    QStringList kept;
    for (const QString& path : keeping) kept << QDir::cleanPath(path);
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        if (it->made && it->in && *it->in && !kept.contains(QDir::cleanPath(it->path)))
            removeEmpty(it->in->get(), it->name, it->inode);
}

void MadeFolders::keep() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->owed = false;
    // The folders made in stay open no longer than the run.
    state_->entries.clear();
}

QStringList MadeFolders::recordOwed(const QString& recordFolder, double within)
{
    const auto owed = [] {
        std::vector<std::shared_ptr<State>> out;
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        for (const auto& w : r.lists)
            if (const std::shared_ptr<State> s = w.lock()) {
                std::lock_guard<std::mutex> gs(s->lock);
                if (s->stillOwed()) out.push_back(s);
            }
        return out;
    };
    // A held call that comes back now runs its undo on its door's thread: waited for a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, within));
    std::vector<std::shared_ptr<State>> left = owed();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = owed();
    }
    QStringList paths;
    if (left.empty() || recordFolder.isEmpty()) return paths;
    const QString folder = recordsIn(recordFolder);
    if (!QDir().mkpath(folder)) return paths;
    static std::atomic<int> counter {0};
    for (const std::shared_ptr<State>& s : left) {
        QStringList folders;
        QString root;
        {
            std::lock_guard<std::mutex> g(s->lock);
            root = s->root;
            const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
            for (auto it = s->entries.rbegin(); it != s->entries.rend(); ++it) {
                if (!it->asked && !it->made) continue;
                const QString path = QDir::cleanPath(it->path);
                if (root.isEmpty() || !path.startsWith(prefix)) continue;
                folders << path.mid(prefix.size());
                paths << path;
            }
        }
        if (folders.isEmpty()) continue;
        QJsonObject o;
        o.insert(QStringLiteral("root"), root);
        o.insert(QStringLiteral("source"), sourceOf(root));
        o.insert(QStringLiteral("folders"), QJsonArray::fromStringList(folders));
        o.insert(QStringLiteral("since"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        QSaveFile file(folder + QLatin1Char('/') + QString::number(::getpid()) + QLatin1Char('-')
                       + QString::number(++counter) + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly)) continue;
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        file.commit();
    }
    return paths;
}

QList<MadeFolders::Left> MadeFolders::leftAt(const QString& recordFolder, const QString& root)
{
    QList<Left> out;
    if (recordFolder.isEmpty() || root.isEmpty()) return out;
    const QString folder = recordsIn(recordFolder);
    const QString clean = QDir::cleanPath(root);
    QString source;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject o = QJsonDocument::fromJson(file.read(1 << 20)).object();
        if (o.value(QStringLiteral("root")).toString() != clean) continue;
        // Only on the disk the folders were made on (as the mount table names it).
        if (source.isEmpty()) source = sourceOf(clean);
        if (o.value(QStringLiteral("source")).toString() != source) continue;
        Left left;
        left.record = file.fileName();
        left.root = clean;
        left.source = source;
        for (const QJsonValue& v : o.value(QStringLiteral("folders")).toArray()) left.folders << v.toString();
        out << left;
    }
    return out;
}

void MadeFolders::takeBackLeft(const Left& left)
{
    for (const QString& relative : left.folders) {
        if (!DiskDoor::stillAsked()) return;
        const QString name = lastComponent(relative);
        const QString parent = relative.contains(QLatin1Char('/')) ? parentFolder(relative) : QString();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
        try {
            const CardFolder in = CardFolder::open(left.root, parent.isEmpty() ? left.root : left.root + QLatin1Char('/') + parent);
            removeEmpty(in.fd(), name, 0);
            in.letGo();
        } catch (const std::exception&) {
            // Not there any more, or no longer reached as it was made: nothing to take.
        }
    }
    // Kept while the disk did not answer the whole walk: the next run tries again.
    if (DiskDoor::stillAsked()) QFile::remove(left.record);
}

} // namespace tarvo
