#include "cards/HistoryStore.h"

#include "cards/FileListStore.h"
#include "foundation/FileLock.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "platform/FileCalls.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// Thousands of entries of a few KiB each; a larger file is not a history we wrote.
constexpr int64_t kMaxHistoryBytes = int64_t(256) << 20;

void sortNewestFirst(QList<HistoryEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.finished > b.finished; });
}

std::optional<QList<HistoryEntry>> decodeRoot(const QJsonObject& root)
{
    try {
        if (!root.contains(QStringLiteral("version")) || !Json::toInt64(root.value(QStringLiteral("version"))))
            return std::nullopt;
        const QJsonValue entries = root.value(QStringLiteral("entries"));
        if (!entries.isArray()) return std::nullopt;
        QList<HistoryEntry> out;
        for (const QJsonValue& v : entries.toArray()) out.append(HistoryEntry::fromJson(v));
        return out;
    } catch (const RecordDecodeError&) {
        return std::nullopt;
    }
}

// A document smaller than this is still rewritten whole at each change: it costs little, and the
// history of a new user stays one file that every version reads.
constexpr int64_t kWholeBelow = int64_t(64) << 10;
// The journal is folded into the document once it is larger than this and than the document, so
// that the fold's cost, which grows with the history, is spread over as many records.
constexpr int64_t kFoldAbove = int64_t(256) << 10;

// What identifies the content of a file without reading it: a writer of the document always
// renames a new file into place, and the journal only grows until it is removed.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;   // ns
    int64_t changed = 0;    // ns
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& st)
{
    return Stamp{true, st.st_dev, st.st_ino, int64_t(st.st_size),
                 int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The stamp of what stands at path; a missing file is a stamp that does not exist. Other
// failures leave the stamp unknown (none), which makes the caller read the files.
std::optional<Stamp> stampAt(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) return stampOf(st);
    if (errno == ENOENT) return Stamp{};
    return std::nullopt;
}

QByteArray encodeStep(const HistoryStore::Step& step)
{
    QJsonArray put, drop;
    for (const HistoryEntry& e : step.put) put.append(e.toJson());
    for (const QString& id : step.drop) drop.append(id);
    const QJsonObject line{{QStringLiteral("drop"), drop}, {QStringLiteral("put"), put},
                           {QStringLiteral("version"), HistoryStore::currentVersion}};
    // The compact form holds no line break: a text's own breaks are written escaped.
    return Json::compact(line) + '\n';
}

bool newerFirst(const HistoryEntry& a, const HistoryEntry& b) { return a.finished > b.finished; }

// Stores the entry in a list kept newest first: in place of the one with its id, or added. The
// order is the one a stable sort gives after the entry was put in place or added at the end,
// without sorting the whole list again (a large history is sorted already).
void place(QList<HistoryEntry>& entries, const HistoryEntry& entry)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& x) { return x.id == entry.id; });
    if (found != entries.end()) {
        *found = entry;
        if (!std::is_sorted(entries.begin(), entries.end(), newerFirst)) sortNewestFirst(entries);
        return;
    }
    if (!std::is_sorted(entries.begin(), entries.end(), newerFirst)) {
        entries.append(entry);
        sortNewestFirst(entries);
        return;
    }
    // After every entry as new as it or newer, as the stable sort would leave it.
    const auto at = std::upper_bound(entries.begin(), entries.end(), entry, newerFirst);
    entries.insert(at - entries.begin(), entry);
}

void applyStep(QList<HistoryEntry>& entries, const HistoryStore::Step& step)
{
    for (const HistoryEntry& e : step.put) place(entries, e);
    for (const QString& id : step.drop) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& x) { return x.id == id; });
        if (found != entries.end()) entries.erase(found);
    }
}

// Applies the whole lines of the journal's bytes to the entries; `used` becomes the length of
// those lines. A last line without its line break is a write that never finished: left out.
HistoryStore::Read::Kind applyJournal(const QByteArray& bytes, QList<HistoryEntry>& entries, int64_t& used)
{
    used = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) return HistoryStore::Read::Kind::ok;
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (!line.trimmed().isEmpty()) {
            const auto object = Json::parseObject(line);
            if (!object) return HistoryStore::Read::Kind::damaged;
            const auto version = Json::toInt64(object->value(QStringLiteral("version")));
            if (!version) return HistoryStore::Read::Kind::damaged;
            if (*version > HistoryStore::currentVersion) return HistoryStore::Read::Kind::newer;
            const QJsonValue put = object->value(QStringLiteral("put"));
            const QJsonValue drop = object->value(QStringLiteral("drop"));
            if (!put.isArray() || !drop.isArray()) return HistoryStore::Read::Kind::damaged;
            HistoryStore::Step step;
            try {
                for (const QJsonValue& v : put.toArray()) step.put.append(HistoryEntry::fromJson(v));
            } catch (const RecordDecodeError&) {
                return HistoryStore::Read::Kind::damaged;
            }
            for (const QJsonValue& v : drop.toArray()) {
                if (!v.isString()) return HistoryStore::Read::Kind::damaged;
                step.drop.append(v.toString());
            }
            applyStep(entries, step);
        }
        used = start;
    }
}

// The journal's bytes from `offset` to its end, when the file at path is still the one with
// that identity; none when it is not (or cannot be read), which makes the caller read it whole.
std::optional<QByteArray> journalTail(const QString& path, dev_t device, ino_t inode, int64_t offset)
{
    UniqueFd fd(FileCalls::openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode ||
        int64_t(st.st_size) < offset || int64_t(st.st_size) > kMaxHistoryBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(int64_t(st.st_size) - offset), Qt::Uninitialized);
    const int64_t got = FileCalls::readAll(fd.get(), bytes.data(), size_t(bytes.size()), offset);
    if (got < 0) return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

} // namespace

// What this process last read of one history folder, and the files it read it from.
struct HistoryCache {
    bool valid = false;
    Stamp document;
    Stamp journal;            // as last seen; its size may have grown since
    int64_t journalUsed = 0;  // the length of the journal's whole lines, all applied
    QList<HistoryEntry> entries;   // newest first
};

namespace {

std::mutex& cacheGate()
{
    static std::mutex* gate = new std::mutex;
    return *gate;
}

// Kept for the life of the process (a detached thread may still write a record at exit). The
// gate guards the table only: a folder's entry is used only while its history lock is held, which
// already keeps every other thread (and process) out.
QHash<QString, std::shared_ptr<HistoryCache>>& cacheTable()
{
    static auto* table = new QHash<QString, std::shared_ptr<HistoryCache>>;
    return *table;
}

} // namespace

HistoryStore::HistoryStore(QString folder, double lockTimeout, int maxEntries)
    : folder_(std::move(folder)), lockTimeout_(lockTimeout), maxEntries_(std::max(0, maxEntries))
{
}

QString HistoryStore::historyFile() const { return folder_ + QStringLiteral("/history.json"); }

QString HistoryStore::journalFile() const { return folder_ + QStringLiteral("/history.journal"); }

void HistoryStore::forgetCached()
{
    std::lock_guard guard(cacheGate());
    cacheTable().clear();
}

bool HistoryStore::isEntryId(const QString& id)
{
    // "yyyyMMdd'T'HHmmss'Z'-" and eight lower-case hexadecimal digits.
    static const char pattern[] = "ddddddddTddddddZ-xxxxxxxx";
    if (id.size() != qsizetype(sizeof pattern - 1)) return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        switch (pattern[i]) {
        case 'd':
            if (c < u'0' || c > u'9') return false;
            break;
        case 'x':
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
            break;
        default:
            if (c != char16_t(pattern[i])) return false;
        }
    }
    return true;
}

std::optional<QString> HistoryStore::fileListPath(const QString& id) const
{
    if (!isEntryId(id)) return std::nullopt;
    return folder_ + QStringLiteral("/history/") + id + QStringLiteral(".files.gz");
}

void HistoryStore::say(const QString& line) const
{
    if (log) log(line);
}

namespace {

// The document's read, and with it the stamps of the files it came from and the length of the
// journal's lines it holds.
struct DiskRead {
    HistoryStore::Read read;
    Stamp document;
    Stamp journal;
    int64_t journalUsed = 0;
};

// Reads the document and applies the journal to it. The stamps are taken before the reads: a
// change made after them makes the next look read again.
DiskRead readDisk(const QString& documentPath, const QString& journalPath)
{
    using Kind = HistoryStore::Read::Kind;
    DiskRead out;
    HistoryStore::Read& result = out.read;
    const auto documentStamp = stampAt(documentPath);
    const auto journalStamp = stampAt(journalPath);
    // A stamp that cannot be taken is never matched (it differs from any later one).
    out.document = documentStamp.value_or(Stamp{true});
    out.journal = journalStamp.value_or(Stamp{true});
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(documentPath, kMaxHistoryBytes);
    } catch (const IOError& e) {
        if (e.code != ENOENT) {
            // A history that exists but cannot be read must never be taken for an empty one: the
            // next write would replace it without its entries.
            result.kind = Kind::unreadable;
            result.error = e.description();
            return out;
        }
    }
    if (!bytes.isEmpty()) {
        const auto root = Json::parseObject(bytes);
        bool decoded = false;
        if (root) {
            const auto version = Json::toInt64(root->value(QStringLiteral("version")));
            if (version && *version > HistoryStore::currentVersion) {
                // A newer version's history is read as it is; its journal is that version's.
                result.kind = Kind::newer;
                result.entries = decodeRoot(*root).value_or(QList<HistoryEntry>());
                return out;
            }
            if (auto entries = decodeRoot(*root)) {
                result.entries = std::move(*entries);
                decoded = true;
            }
        }
        if (!decoded) {
            result.kind = Kind::damaged;
            return out;
        }
    }
    QByteArray journal;
    try {
        journal = IO::readRegularFile(journalPath, kMaxHistoryBytes);
    } catch (const IOError& e) {
        if (e.code != ENOENT) {
            result.kind = Kind::unreadable;
            result.error = e.description();
            result.entries.clear();
            return out;
        }
    }
    if (!journal.isEmpty()) {
        // The lines were written against the history as it is listed, newest first.
        sortNewestFirst(result.entries);
        result.kind = applyJournal(journal, result.entries, out.journalUsed);
        if (result.kind == Kind::damaged) result.entries.clear();
    }
    return out;
}

// The folder's entry in the process-wide table; the caller holds the folder's history lock.
std::shared_ptr<HistoryCache> cacheOf(const QString& folder)
{
    std::lock_guard guard(cacheGate());
    std::shared_ptr<HistoryCache>& cached = cacheTable()[folder];
    if (!cached) cached = std::make_shared<HistoryCache>();
    return cached;
}

// After the document was written whole (and the journal removed): the entries it holds.
void remember(HistoryCache& cached, const QString& documentPath, QList<HistoryEntry> entries)
{
    cached = HistoryCache{};
    const auto document = stampAt(documentPath);
    if (!document || !document->exists) return;
    cached.valid = true;
    cached.document = *document;
    cached.entries = std::move(entries);
}

} // namespace

HistoryStore::Read HistoryStore::read() const
{
    return readDisk(historyFile(), journalFile()).read;
}

HistoryStore::Read HistoryStore::current(HistoryCache& cached) const
{
    Read result;
    if (cached.valid) {
        const auto document = stampAt(historyFile());
        const auto journal = stampAt(journalFile());
        // A small document is read again every time: it costs little, and then nothing but the
        // files decides what a change starts from.
        if (document && journal && *document == cached.document && document->size >= kWholeBelow) {
            const bool sameJournal = journal->exists == cached.journal.exists &&
                                     (!journal->exists || (journal->device == cached.journal.device &&
                                                           journal->inode == cached.journal.inode &&
                                                           journal->size >= cached.journalUsed));
            if (sameJournal && (!journal->exists || journal->size == cached.journalUsed)) {
                cached.journal = *journal;
                result.entries = cached.entries;
                return result;
            }
            if (sameJournal) {
                // Lines another process added since: only they are read.
                if (const auto tail = journalTail(journalFile(), journal->device, journal->inode, cached.journalUsed)) {
                    QList<HistoryEntry> entries = cached.entries;
                    int64_t used = 0;
                    if (applyJournal(*tail, entries, used) == Read::Kind::ok) {
                        cached.entries = std::move(entries);
                        cached.journalUsed += used;
                        cached.journal = *journal;
                        result.entries = cached.entries;
                        return result;
                    }
                }
            }
        }
    }
    DiskRead disk = readDisk(historyFile(), journalFile());
    cached = HistoryCache{};
    if (disk.read.kind == Read::Kind::ok) {
        sortNewestFirst(disk.read.entries);
        cached.valid = true;
        cached.document = disk.document;
        cached.journal = disk.journal;
        cached.journalUsed = disk.journalUsed;
        cached.entries = disk.read.entries;
    }
    return disk.read;
}

bool HistoryStore::setAsideCorrupt() const
{
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // The journal goes aside with the document it was written against: either alone is not the
    // history.
    bool kept = false;
    for (const QString& path : {historyFile(), journalFile()}) {
        if (!QFileInfo::exists(path)) continue;
        const QString base = path + QStringLiteral(".corrupt-") + stamp;
        bool moved = false;
        // An earlier damaged document set aside in the same second stays: the next free number wins.
        for (int n = 0; n < 10000 && !moved; ++n) {
            const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
            try {
                IO::renameNoReplace(path, target);
            } catch (const FileExists&) {
                continue;
            } catch (const IOError& e) {
                say(QStringLiteral("history: ") + e.description());
                break;
            }
            say(QStringLiteral("history: damaged ") + QFileInfo(path).fileName() + QStringLiteral(" set aside as ") + target);
            moved = true;
        }
        if (!moved) kept = true;
    }
    return !kept;
}

void HistoryStore::save(const QList<HistoryEntry>& entries) const
{
    IO::mkdirs(folder_);
    QJsonArray list;
    for (const HistoryEntry& e : entries) list.append(e.toJson());
    const QJsonObject root{{QStringLiteral("entries"), list}, {QStringLiteral("version"), currentVersion}};
    IO::writeFileDurably(historyFile(), Json::pretty(root));
}

void HistoryStore::fold(HistoryCache& cached) const
{
    // Written from what the files hold now, never from memory alone.
    cached = HistoryCache{};
    DiskRead disk = readDisk(historyFile(), journalFile());
    if (disk.read.kind != Read::Kind::ok) return;
    sortNewestFirst(disk.read.entries);
    try {
        save(disk.read.entries);
    } catch (const IOError& e) {
        // The journal still holds every change: nothing is lost, the fold is tried again later.
        say(QStringLiteral("history: ") + e.description());
        return;
    }
    // The document holds every line now; should the journal outlive a crash here, its lines are
    // applied again to a document that already has them, which changes nothing.
    ::unlink(QFile::encodeName(journalFile()).constData());
    FileCalls::syncParentFolder(journalFile());
    remember(cached, historyFile(), std::move(disk.read.entries));
}

HistoryWrite HistoryStore::commit(HistoryCache& cached, const Step& step, QList<HistoryEntry> after) const
{
    const bool journalled = cached.valid && (cached.document.size >= kWholeBelow || cached.journalUsed > 0);
    if (!journalled) {
        cached = HistoryCache{};
        try {
            save(after);
        } catch (const IOError& e) {
            say(QStringLiteral("history: ") + e.description());
            return HistoryWrite::failed;
        }
        // A journal left by an unfinished write holds no whole line (else it would be in use).
        ::unlink(QFile::encodeName(journalFile()).constData());
        remember(cached, historyFile(), std::move(after));
        return HistoryWrite::written;
    }
    const QByteArray line = encodeStep(step);
    const int64_t at = cached.journalUsed;
    try {
        IO::mkdirs(folder_);
        UniqueFd fd(FileCalls::openFile(journalFile(), O_WRONLY | O_CREAT | O_NOCTTY, 0644));
        if (!fd) throw IOError(QStringLiteral("open"), journalFile(), errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw IOError(QStringLiteral("stat"), journalFile(), errno);
        const bool created = int64_t(st.st_size) == 0 && at == 0;
        // Written over whatever a write cut short left after the last whole line.
        int err = FileCalls::writeAll(fd.get(), line.constData(), size_t(line.size()), at);
        if (!err && ::ftruncate(fd.get(), off_t(at + line.size())) != 0) err = errno;
        if (!err) err = FileCalls::syncData(fd.get());
        if (!err && created) err = FileCalls::syncParentFolder(journalFile());
        if (err) {
            // The line is taken back so that a failure is never a change that counts.
            if (::ftruncate(fd.get(), off_t(at)) == 0) FileCalls::syncData(fd.get());
            throw IOError(QStringLiteral("write"), journalFile(), err);
        }
        if (::fstat(fd.get(), &st) != 0) throw IOError(QStringLiteral("stat"), journalFile(), errno);
        cached.journal = stampOf(st);
    } catch (const IOError& e) {
        cached = HistoryCache{};
        say(QStringLiteral("history: ") + e.description());
        return HistoryWrite::failed;
    }
    cached.journalUsed = at + line.size();
    cached.entries = std::move(after);
    if (cached.journalUsed > std::max(kFoldAbove, cached.document.size)) fold(cached);
    return HistoryWrite::written;
}

QList<HistoryEntry> HistoryStore::load() const
{
    auto lock = FileLock::lock(Locks::history(folder_), lockTimeout_);
    if (!lock) return peek();
    const std::shared_ptr<HistoryCache> held = cacheOf(folder_);
    HistoryCache& cached = *held;
    Read r = current(cached);
    switch (r.kind) {
    case Read::Kind::ok:
        return r.entries;
    case Read::Kind::newer:
        sortNewestFirst(r.entries);
        return r.entries;
    case Read::Kind::damaged:
        setAsideCorrupt();
        return {};
    case Read::Kind::unreadable:
        say(QStringLiteral("history: ") + r.error);
        return {};
    }
    return {};
}

QList<HistoryEntry> HistoryStore::peek() const
{
    Read r = read();
    if (r.kind != Read::Kind::ok && r.kind != Read::Kind::newer) return {};
    sortNewestFirst(r.entries);
    return r.entries;
}

HistoryWrite HistoryStore::update(const QString& id, std::optional<double> timeout, const Change& change) const
{
    auto lock = FileLock::lock(Locks::history(folder_), timeout.value_or(lockTimeout_));
    if (!lock) return HistoryWrite::busy;
    const std::shared_ptr<HistoryCache> held = cacheOf(folder_);
    HistoryCache& cached = *held;
    Read r = current(cached);
    if (r.kind == Read::Kind::newer) {
        say(QStringLiteral("history: written by a newer version of Kestrix — read only"));
        return HistoryWrite::failed;
    }
    if (r.kind == Read::Kind::unreadable) {
        say(QStringLiteral("history: ") + r.error);
        return HistoryWrite::failed;
    }
    if (r.kind == Read::Kind::damaged) {
        // A damaged document that could not be moved aside is never written over.
        if (!setAsideCorrupt()) return HistoryWrite::failed;
        r = current(cached);
        if (r.kind != Read::Kind::ok) return HistoryWrite::failed;
    }
    QList<HistoryEntry>& entries = r.entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    const std::optional<HistoryEntry> stored =
        found == entries.end() ? std::nullopt : std::optional<HistoryEntry>(*found);
    const auto changed = change(stored);
    if (!changed || changed->first.id != id) return HistoryWrite::unchanged;
    try {
        if (changed->second) {
            const auto listPath = fileListPath(id);
            if (!listPath) {
                say(QStringLiteral("history: entry id \"%1\" cannot name a file list").arg(id));
                return HistoryWrite::failed;
            }
            FileListStore::write(*listPath, *changed->second);
        }
    } catch (const IOError& e) {
        say(QStringLiteral("history: ") + e.description());
        return HistoryWrite::failed;
    }
    place(entries, changed->first);
    Step step{{changed->first}, {}};
    if (entries.size() > maxEntries_) {
        for (qsizetype i = maxEntries_; i < entries.size(); ++i) {
            if (const auto listPath = fileListPath(entries[i].id))
                ::unlink(QFile::encodeName(*listPath).constData());
            step.drop.append(entries[i].id);
        }
        entries.resize(maxEntries_);
    }
    return commit(cached, step, std::move(entries));
}

HistoryWrite HistoryStore::remove(const QString& id, std::optional<double> timeout) const
{
    auto lock = FileLock::lock(Locks::history(folder_), timeout.value_or(lockTimeout_));
    if (!lock) return HistoryWrite::busy;
    const std::shared_ptr<HistoryCache> held = cacheOf(folder_);
    HistoryCache& cached = *held;
    Read r = current(cached);
    if (r.kind != Read::Kind::ok) return HistoryWrite::unchanged;
    const auto found = std::find_if(r.entries.begin(), r.entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (found == r.entries.end()) return HistoryWrite::unchanged;
    r.entries.erase(found);
    if (const auto listPath = fileListPath(id)) ::unlink(QFile::encodeName(*listPath).constData());
    return commit(cached, Step{{}, {id}}, std::move(r.entries));
}

namespace {

// Every file the earlier entry knew is in the later one, with the same size and time.
bool covers(const HistoryEntry& later, const std::optional<QList<SourceFile>>& laterFiles,
            const HistoryEntry& earlier, const std::optional<QList<SourceFile>>& earlierFiles)
{
    if (!earlier.fingerprint.isEmpty() && earlier.fingerprint == later.fingerprint) return true;
    if (!laterFiles || !earlierFiles) return false;
    QHash<QString, const SourceFile*> known;
    for (const SourceFile& f : *laterFiles) known.insert(f.relPath, &f);
    for (const SourceFile& f : *earlierFiles) {
        const SourceFile* k = known.value(f.relPath);
        if (!k || k->size != f.size || k->ticks() != f.ticks()) return false;
    }
    return true;
}

bool sameCardRecord(const HistoryEntry& a, const HistoryEntry& b)
{
    if (!a.card || !b.card) return true;
    return a.card->fsSerial == b.card->fsSerial && a.card->capacity == b.card->capacity;
}

} // namespace

HistoryWrite HistoryStore::supersedeEarlier(const QString& id, std::optional<double> timeout) const
{
    auto lock = FileLock::lock(Locks::history(folder_), timeout.value_or(lockTimeout_));
    if (!lock) return HistoryWrite::busy;
    const std::shared_ptr<HistoryCache> held = cacheOf(folder_);
    HistoryCache& cached = *held;
    Read r = current(cached);
    if (r.kind != Read::Kind::ok) return HistoryWrite::unchanged;
    const auto complete = std::find_if(r.entries.cbegin(), r.entries.cend(), [&](const HistoryEntry& e) { return e.id == id; });
    if (complete == r.entries.cend() || complete->unfinished || !complete->success || !complete->verified)
        return HistoryWrite::unchanged;
    const HistoryEntry later = *complete;
    std::optional<std::optional<QList<SourceFile>>> laterFiles;
    Step step;
    for (HistoryEntry& e : r.entries) {
        if (e.id == id || !e.isOpenUnfinished() || e.finished > later.finished || !sameCardRecord(e, later)) continue;
        if (!laterFiles) laterFiles = readFileList(later);
        if (!covers(later, *laterFiles, e, readFileList(e))) continue;
        e.supersededBy = id;
        step.put.append(e);
    }
    if (step.put.isEmpty()) return HistoryWrite::unchanged;
    return commit(cached, step, std::move(r.entries));
}

HistoryWrite HistoryStore::dismiss(const QString& id, std::optional<double> timeout) const
{
    return update(id, timeout, [](const std::optional<HistoryEntry>& stored)
                                   -> std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>> {
        if (!stored || !stored->isOpenUnfinished()) return std::nullopt;
        HistoryEntry entry = *stored;
        entry.dismissed = true;
        return std::make_pair(entry, std::nullopt);
    });
}

std::optional<HistoryEntry> HistoryStore::findForCard(const QList<HistoryEntry>& entries,
                                                      const std::optional<CardKey>& key, const QString& shape)
{
    for (const HistoryEntry& e : entries) {
        if (key) {
            if (e.card && e.card->fsSerial == key->fsSerial && e.card->capacity == key->capacity) return e;
        } else if (!e.card && e.shape == shape) {
            return e;
        }
    }
    return std::nullopt;
}

std::optional<HistoryEntry> HistoryStore::findForCard(const std::optional<CardKey>& key, const QString& shape,
                                                      const std::optional<QList<HistoryEntry>>& entries) const
{
    return findForCard(entries ? *entries : load(), key, shape);
}

std::optional<QList<SourceFile>> HistoryStore::readFileList(const HistoryEntry& entry) const
{
    const auto listPath = fileListPath(entry.id);
    if (!listPath) return std::nullopt;
    return FileListStore::read(*listPath);
}

QString HistoryStore::newId(const QDateTime& finished)
{
    char random[9];
    std::snprintf(random, sizeof random, "%08x", unsigned(uint32_t(FileCalls::randomU64())));
    return QLocale::c().toString(finished.toUTC(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('-') +
           QString::fromLatin1(random);
}

} // namespace tarvo
