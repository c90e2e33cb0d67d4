#include "foundation/MadeFolders.h"

#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "platform/ChildStat.h"
#include "platform/DoorStep.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/ThreadWork.h"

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
#include <system_error>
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
        std::optional<FileCalls::FileId> id; // of the folder made, read as its mkdir came back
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

    // Takes the entries from `from` on out of the list (all of them settle it).
    std::vector<Entry> take(int from)
    {
        std::vector<Entry> taken;
        std::lock_guard<std::mutex> g(lock);
        from = std::max(0, from);
        if (size_t(from) < entries.size()) {
            taken.assign(entries.begin() + from, entries.end());
            entries.erase(entries.begin() + from, entries.end());
        }
        if (from == 0) owed = false;
        return taken;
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

// The device and inode of the folder `name` in the open folder `in`; none when no folder stands
// there (a link, a file, nothing).
std::optional<FileCalls::FileId> folderId(int in, const QString& name)
{
    struct stat st {};
    if (::fstatat(in, FileCalls::encode(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FileCalls::FileId {st.st_dev, st.st_ino};
}

// Removes the folder `name` in the open folder `in` while it is an empty folder and still the one
// made (`made`: its device and inode). Nothing is removed without them: a folder of that name may
// be anyone's. False while that folder still stands (it holds something).
bool removeEmpty(int in, const QString& name, const std::optional<FileCalls::FileId>& made)
{
    if (!made || made->inode == 0) return true;
    if (folderId(in, name) != made) return true;
    // rmdir takes only an empty folder.
    return ::unlinkat(in, FileCalls::encode(name).constData(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY;
}

// Takes back the folders of `taken` that were made, newest first; those at `keeping` stay. The
// entries of those still standing as made, not empty (in the order taken).
std::vector<MadeFolders::State::Entry> takeBackEntries(const std::vector<MadeFolders::State::Entry>& taken,
                                                       const QStringList& keeping = {})
{
    QStringList kept;
    for (const QString& path : keeping) kept << QDir::cleanPath(path);
    std::vector<MadeFolders::State::Entry> standing;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        if (it->made && it->in && *it->in && !kept.contains(QDir::cleanPath(it->path))
            && !removeEmpty(it->in->get(), it->name, it->id))
            standing.insert(standing.begin(), *it);
    return standing;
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
    std::shared_ptr<UniqueFd> in;
    QString name;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (size_t(entry) >= s.entries.size()) return;
        in = s.entries[size_t(entry)].in;
        name = s.entries[size_t(entry)].name;
    }
    // The folder just made, by what tells it from any other of its name later: read before any
    // other call of the step (also one left behind, whose undo takes it back by this).
    std::optional<FileCalls::FileId> id;
    if (made && in && *in) id = folderId(in->get(), name);
    std::lock_guard<std::mutex> g(s.lock);
    if (size_t(entry) >= s.entries.size()) return;
    s.entries[size_t(entry)].asked = false;
    s.entries[size_t(entry)].made = made && id.has_value();
    s.entries[size_t(entry)].id = id;
}

int MadeFolders::size() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return int(state_->entries.size());
}

void MadeFolders::takeBack(int from, const QStringList& keeping) const
{
    takeBackEntries(state_->take(from), keeping);
}

void MadeFolders::keep() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->owed = false;
}

void MadeFolders::letGo() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->owed = false;
    // The folders made in stay open no longer than the run.
    state_->entries.clear();
}

void MadeFolders::owedAgain(const std::function<bool()>& ready) const
{
    QString root;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->owed = true;
        if (!state_->stillOwed()) return;
        root = state_->root;
    }
    if (root.isEmpty()) return;
    // A disk given up may not answer for a long while: nothing waits for it here. The door is
    // asked only once free (the call that held it back), and the list settles with the take back
    // (or the program's end takes it). A folder that still holds the run's part file when the disk
    // answers (its removal comes with the answer too) is asked again a few times.
    const auto takeBackOnceAnswered = [s = state_, root, ready] {
        // The disk the folders were made on, reached once: a take back asks no other disk mounted
        // there since (its folders, known by device and inode, are not there anyway).
        const DiskHandle disk = DiskHandle::reach(root, ChildStat::answerLimit, DiskTicket());
        constexpr int tries = 60;
        for (int tried = 0; tried < tries;) {
            {
                std::lock_guard<std::mutex> g(s->lock);
                if (!s->stillOwed()) return;
            }
            if ((!ready || ready()) && !disk.isHeld()) {
                auto standing = std::make_shared<std::vector<State::Entry>>();
                const DoorOutcome o =
                    disk.tryAskWhenFree([s, standing] { *standing = takeBackEntries(s->take(0)); });
                // Held again while it took them back: what it took is no longer the list's.
                if (o.answer == DoorAnswer::silent) return;
                if (o.answered()) {
                    if (standing->empty() || ++tried >= tries) return;
                    std::lock_guard<std::mutex> g(s->lock);
                    s->entries.insert(s->entries.begin(), standing->begin(), standing->end());
                    s->owed = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    };
    try {
        // Whatever the take-back throws stays on its thread: the list is then owed as before.
        ThreadWork::detach(QStringLiteral("tarvo.takeback"), takeBackOnceAnswered);
    } catch (const std::system_error&) {
        // No thread to be had: the list stays owed, for the program's end to take or record.
    }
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
    // A held call that comes back now runs its undo on its door's thread; a disk that answers (its
    // door free: nothing of it held, nothing out) has what was made there taken back through its
    // door now, rather than left to the next backup. Both for a short while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, within));
    const auto secondsLeft = [&] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    std::vector<std::shared_ptr<State>> left = owed();
    for (;;) {
        for (const std::shared_ptr<State>& s : left) {
            QString root;
            {
                std::lock_guard<std::mutex> g(s->lock);
                root = s->root;
            }
            if (root.isEmpty() || secondsLeft() <= 0) continue;
            DiskHandle::reach(root, secondsLeft(), DiskTicket()).tryAskWhenFree([s] { takeBackEntries(s->take(0)); });
        }
        left = owed();
        if (left.empty() || secondsLeft() <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QStringList paths;
    if (left.empty() || recordFolder.isEmpty()) return paths;
    const QString folder = recordsIn(recordFolder);
    if (!QDir().mkpath(folder)) return paths;
    static std::atomic<int> counter {0};
    for (const std::shared_ptr<State>& s : left) {
        QJsonArray folders;
        QString root;
        {
            std::lock_guard<std::mutex> g(s->lock);
            root = s->root;
            const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
            for (auto it = s->entries.rbegin(); it != s->entries.rend(); ++it) {
                // Only a folder this run made: a mkdir not back may yet find the name taken.
                if (!it->made || !it->id) continue;
                const QString path = QDir::cleanPath(it->path);
                if (root.isEmpty() || !path.startsWith(prefix)) continue;
                QJsonObject f;
                f.insert(QStringLiteral("path"), path.mid(prefix.size()));
                f.insert(QStringLiteral("device"), QString::number(uint64_t(it->id->device)));
                f.insert(QStringLiteral("inode"), QString::number(uint64_t(it->id->inode)));
                folders.append(f);
                paths << path;
            }
        }
        if (folders.isEmpty()) continue;
        QJsonObject o;
        o.insert(QStringLiteral("root"), root);
        o.insert(QStringLiteral("source"), sourceOf(root));
        o.insert(QStringLiteral("folders"), folders);
        o.insert(QStringLiteral("since"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        QSaveFile file(folder + QLatin1Char('/') + QString::number(::getpid()) + QLatin1Char('-')
                       + QString::number(++counter) + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly)) continue;
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        file.commit();
    }
    return paths;
}

namespace {

// A recorded folder's device or inode, written as decimal text (a JSON number loses 64-bit values).
std::optional<uint64_t> numberIn(const QJsonObject& o, const QString& key)
{
    bool ok = false;
    const uint64_t n = o.value(key).toString().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

} // namespace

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
        for (const QJsonValue& v : o.value(QStringLiteral("folders")).toArray()) {
            Folder f;
            if (v.isString()) {
                f.path = v.toString(); // says not which folder was made: taken back never
            } else {
                const QJsonObject made = v.toObject();
                f.path = made.value(QStringLiteral("path")).toString();
                const std::optional<uint64_t> device = numberIn(made, QStringLiteral("device"));
                const std::optional<uint64_t> inode = numberIn(made, QStringLiteral("inode"));
                if (device && inode && *inode != 0) f.id = FileCalls::FileId {dev_t(*device), ino_t(*inode)};
            }
            left.folders << f;
        }
        out << left;
    }
    return out;
}

void MadeFolders::takeBackLeft(const Left& left)
{
    for (const Folder& f : left.folders) {
        if (!DoorStep::stillAsked()) return;
        // A folder the record does not say was made by the program is nobody's to take.
        if (!f.id) continue;
        const QString name = lastComponent(f.path);
        const QString parent = f.path.contains(QLatin1Char('/')) ? parentFolder(f.path) : QString();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
        try {
            const CardFolder in = CardFolder::open(left.root, parent.isEmpty() ? left.root : left.root + QLatin1Char('/') + parent);
            removeEmpty(in.fd(), name, f.id);
            in.letGo();
        } catch (const std::exception&) {
            // Not there any more, or no longer reached as it was made: nothing to take.
        }
    }
    // Kept while the disk did not answer the whole walk: the next run tries again.
    if (DoorStep::stillAsked()) QFile::remove(left.record);
}

} // namespace tarvo
