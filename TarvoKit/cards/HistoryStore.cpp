#include "cards/HistoryStore.h"

#include "cards/FileListStore.h"
#include "cards/HistoryJournal.h"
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

using HistoryJournal::place;
using HistoryJournal::sortNewestFirst;

// Thousands of entries of a few KiB each; a larger file is not a history we wrote.
constexpr int64_t kMaxHistoryBytes = int64_t(256) << 20;

// The version of a document without a journal beside it: read whole by every version, the oldest
// included. A document that may have a journal beside it carries `HistoryStore::currentVersion`
// and a mark that its journal's lines name, so that a version that knows no journal reads it as
// newer (and leaves it alone) instead of missing the records in the journal.
constexpr int kPlainVersion = 1;

// A document smaller than this is still rewritten whole at each change: it costs little, and the
// history of a new user stays one file that every version reads.
constexpr int64_t kWholeBelow = int64_t(64) << 10;
// The journal is folded into the document once it is larger than this and than the document, so
// that the fold's cost, which grows with the history, is spread over as many records.
constexpr int64_t kFoldAbove = int64_t(256) << 10;

struct Decoded {
    QList<HistoryEntry> entries;
    QString mark;   // empty for a document of the plain form
};

std::optional<Decoded> decodeRoot(const QJsonObject& root)
{
    try {
        if (!root.contains(QStringLiteral("version")) || !Json::toInt64(root.value(QStringLiteral("version"))))
            return std::nullopt;
        const QJsonValue entries = root.value(QStringLiteral("entries"));
        if (!entries.isArray()) return std::nullopt;
        const QJsonValue mark = root.value(QStringLiteral("journal"));
        if (!mark.isUndefined() && !mark.isString()) return std::nullopt;
        Decoded out;
        out.mark = mark.toString();
        for (const QJsonValue& v : entries.toArray()) out.entries.append(HistoryEntry::fromJson(v));
        return out;
    } catch (const RecordDecodeError&) {
        return std::nullopt;
    }
}

// A mark no other document has: sixteen random hexadecimal digits.
QString newMark()
{
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(FileCalls::randomU64()));
    return QString::fromLatin1(random);
}

// Whether a read failed because what stands at the path is no history file at all (a folder, a
// FIFO, a device or socket, a link to one, a loop of links, a file larger than any history): it
// is set aside. Any other failure (no permission, an input/output error) may pass, and the file
// is left where it is.
bool notAHistoryFile(const IOError& e)
{
    return e.code == EISDIR || e.code == EINVAL || e.code == EFBIG || e.code == ENXIO || e.code == ELOOP;
}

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

// Whether anything stands at the path, a link that leads nowhere included.
bool standsAt(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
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

// Appends the line at `at` (over whatever a write cut short left after the last whole line) and
// syncs it; the stamp of the journal after it. Never waits on what stands at the path and never
// follows a link: anything but a plain file is refused. Throws IOError, the line taken back.
Stamp appendLine(const QString& path, const QByteArray& line, int64_t at)
{
    UniqueFd fd(FileCalls::openFile(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) throw IOError(QStringLiteral("open"), path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw IOError(QStringLiteral("stat"), path, errno);
    if (!S_ISREG(st.st_mode)) throw IOError(QStringLiteral("write"), path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (int64_t(st.st_size) > kMaxHistoryBytes) throw IOError(QStringLiteral("write"), path, EFBIG);
    const bool created = int64_t(st.st_size) == 0 && at == 0;
    int err = FileCalls::writeAll(fd.get(), line.constData(), size_t(line.size()), at);
    if (!err && ::ftruncate(fd.get(), off_t(at + line.size())) != 0) err = errno;
    if (!err) err = FileCalls::syncData(fd.get());
    if (!err && created) err = FileCalls::syncParentFolder(path);
    if (err) {
        // The line is taken back so that a failure is never a change that counts.
        if (::ftruncate(fd.get(), off_t(at)) == 0) FileCalls::syncData(fd.get());
        throw IOError(QStringLiteral("write"), path, err);
    }
    if (::fstat(fd.get(), &st) != 0) throw IOError(QStringLiteral("stat"), path, errno);
    return stampOf(st);
}

} // namespace

// What this process last read of one history folder, and the files it read it from.
struct HistoryCache {
    bool valid = false;
    Stamp document;
    QString mark;             // the document's mark; empty for the plain form
    Stamp journal;            // as last seen; its size may have grown since
    int64_t journalUsed = 0;  // the length of the journal's whole lines, all applied
    bool journalForeign = false;   // some of them were written against another document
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
    QString mark;
    Stamp journal;
    int64_t journalUsed = 0;
    bool journalForeign = false;   // the journal holds lines written against another document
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
    bool document = true;
    try {
        bytes = IO::readRegularFile(documentPath, kMaxHistoryBytes);
    } catch (const IOError& e) {
        if (e.code == ENOENT) {
            document = false;
        } else if (notAHistoryFile(e)) {
            result.kind = Kind::damaged;
            return out;
        } else {
            // A history that exists but cannot be read must never be taken for an empty one: the
            // next write would replace it without its entries.
            result.kind = Kind::unreadable;
            result.error = e.description();
            return out;
        }
    }
    if (document) {
        // Every write of the document is whole: an empty one is what is left of a lost write.
        const auto root = bytes.isEmpty() ? std::nullopt : Json::parseObject(bytes);
        std::optional<Decoded> decoded;
        if (root) {
            const auto version = Json::toInt64(root->value(QStringLiteral("version")));
            if (version && *version > HistoryStore::currentVersion) {
                // A newer version's history is read as it is; its journal is that version's.
                result.kind = Kind::newer;
                if (auto read = decodeRoot(*root)) result.entries = std::move(read->entries);
                return out;
            }
            decoded = decodeRoot(*root);
        }
        if (!decoded) {
            result.kind = Kind::damaged;
            return out;
        }
        result.entries = std::move(decoded->entries);
        out.mark = decoded->mark;
    }
    QByteArray journal;
    try {
        journal = IO::readRegularFile(journalPath, kMaxHistoryBytes);
    } catch (const IOError& e) {
        if (e.code != ENOENT) {
            // The document holds the history but what the journal added: it is read without it,
            // and the journal is set aside (under the lock).
            result.journalDamaged = true;
            result.error = e.description();
            return out;
        }
    }
    if (!journal.isEmpty()) {
        // The lines were written against the history as it is listed, newest first.
        sortNewestFirst(result.entries);
        const HistoryJournal::Applied applied = HistoryJournal::apply(journal, result.entries, out.mark);
        out.journalUsed = applied.used;
        out.journalForeign = applied.foreign > 0;
        if (applied.newer) result.kind = Kind::newer;
        if (applied.damaged > 0) {
            result.journalDamaged = true;
            result.error = QStringLiteral("%1 damaged in %2").arg(applied.damaged == 1 ? QStringLiteral("one change is")
                                                                                      : QString::number(applied.damaged) + QStringLiteral(" changes are"),
                                                                  journalPath);
        }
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

// After the document was written whole (and the journal removed or set aside): the entries it
// holds.
void remember(HistoryCache& cached, const QString& documentPath, QList<HistoryEntry> entries, const QString& mark)
{
    cached = HistoryCache{};
    const auto document = stampAt(documentPath);
    if (!document || !document->exists) return;
    cached.valid = true;
    cached.document = *document;
    cached.mark = mark;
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
                    const HistoryJournal::Applied applied = HistoryJournal::apply(*tail, entries, cached.mark);
                    if (!applied.newer && applied.damaged == 0) {
                        cached.entries = std::move(entries);
                        cached.journalUsed += applied.used;
                        cached.journalForeign = cached.journalForeign || applied.foreign > 0;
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
    if (disk.read.kind == Read::Kind::ok && !disk.read.journalDamaged) {
        sortNewestFirst(disk.read.entries);
        cached.valid = true;
        cached.document = disk.document;
        cached.mark = disk.mark;
        cached.journal = disk.journal;
        cached.journalUsed = disk.journalUsed;
        cached.journalForeign = disk.journalForeign;
        cached.entries = disk.read.entries;
    }
    return disk.read;
}

bool HistoryStore::setAsideCorrupt() const
{
    // The journal goes aside with the document it was written against: either alone is not the
    // history.
    bool kept = false;
    for (const QString& path : {historyFile(), journalFile()}) {
        if (standsAt(path) && !setAside(path)) kept = true;
    }
    return !kept;
}

QString HistoryStore::save(const QList<HistoryEntry>& entries, bool marked) const
{
    IO::mkdirs(folder_);
    QJsonArray list;
    for (const HistoryEntry& e : entries) list.append(e.toJson());
    QJsonObject root{{QStringLiteral("entries"), list}, {QStringLiteral("version"), kPlainVersion}};
    QByteArray bytes;
    if (!marked) {
        bytes = Json::pretty(root);
        // Large enough that the next change goes to a journal: then it carries the mark.
        marked = bytes.size() >= kWholeBelow;
    }
    QString mark;
    if (marked) {
        mark = newMark();
        root.insert(QStringLiteral("journal"), mark);
        root.insert(QStringLiteral("version"), currentVersion);
        bytes = Json::pretty(root);
    }
    IO::writeFileDurably(historyFile(), bytes);
    return mark;
}

bool HistoryStore::settleJournal(HistoryCache& cached, const Read& read) const
{
    // The document and what could be read of the journal are the history: written whole, with a
    // mark of its own (so that no line of the journal is ever applied to it again), and the
    // journal is set aside for the person to look at.
    cached = HistoryCache{};
    QList<HistoryEntry> entries = read.entries;
    sortNewestFirst(entries);
    say(QStringLiteral("history: ") + read.error);
    QString mark;
    try {
        mark = save(entries, true);
    } catch (const IOError& e) {
        say(QStringLiteral("history: ") + e.description());
        return false;
    }
    setAside(journalFile());
    remember(cached, historyFile(), std::move(entries), mark);
    return true;
}

HistoryStore::Read HistoryStore::settled(HistoryCache& cached) const
{
    Read r = current(cached);
    if (r.kind == Read::Kind::ok && r.journalDamaged) {
        if (!settleJournal(cached, r)) {
            r.kind = Read::Kind::unreadable;
            return r;
        }
        r = current(cached);
    }
    return r;
}

void HistoryStore::fold(HistoryCache& cached) const
{
    // Written from what the files hold now, never from memory alone.
    cached = HistoryCache{};
    DiskRead disk = readDisk(historyFile(), journalFile());
    if (disk.read.kind != Read::Kind::ok || disk.read.journalDamaged) return;
    sortNewestFirst(disk.read.entries);
    QString mark;
    try {
        mark = save(disk.read.entries, true);
    } catch (const IOError& e) {
        // The journal still holds every change: nothing is lost, the fold is tried again later.
        say(QStringLiteral("history: ") + e.description());
        return;
    }
    // The document holds every line now, under a new mark: should the journal outlive a crash
    // here, its lines name the document before and are never applied again.
    ::unlink(QFile::encodeName(journalFile()).constData());
    FileCalls::syncParentFolder(journalFile());
    remember(cached, historyFile(), std::move(disk.read.entries), mark);
}

HistoryWrite HistoryStore::commit(HistoryCache& cached, const Step& step, QList<HistoryEntry> after) const
{
    // A document without a mark (a small one, or one an earlier version wrote) is written whole.
    const bool journalled = cached.valid && !cached.mark.isEmpty();
    const bool foreign = cached.journalForeign;
    if (journalled) {
        const int64_t at = cached.journalUsed;
        try {
            IO::mkdirs(folder_);
            cached.journal = appendLine(journalFile(), HistoryJournal::encode(step, cached.mark), at);
            cached.journalUsed = cached.journal.size;
            cached.entries = std::move(after);
            if (cached.journalUsed > std::max(kFoldAbove, cached.document.size)) fold(cached);
            return HistoryWrite::written;
        } catch (const IOError& e) {
            // A journal that cannot take the line (a folder, a FIFO or a link in its place, a
            // file nobody may write) does not stop the record: the history is written whole
            // below, and the journal, whose lines the new document holds, is set aside.
            say(QStringLiteral("history: ") + e.description());
        }
    }
    cached = HistoryCache{};
    QString mark;
    try {
        mark = save(after, false);
    } catch (const IOError& e) {
        say(QStringLiteral("history: ") + e.description());
        return HistoryWrite::failed;
    }
    if (journalled || foreign) {
        // Its lines name another document, which this one may not hold (one written by another
        // program replaced it): kept beside, never applied, never deleted.
        setAside(journalFile());
    } else {
        // The lines of a journal beside a document without a mark are in the new document (the
        // earlier form's journal), or it holds no whole line (a write cut short).
        ::unlink(QFile::encodeName(journalFile()).constData());
    }
    remember(cached, historyFile(), std::move(after), mark);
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
        // What could be read stays in the list even when the history cannot be written whole.
        if (r.journalDamaged && settleJournal(cached, r)) r = current(cached);
        sortNewestFirst(r.entries);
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
    Read r = settled(cached);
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
    // Kept as every reader reads it back (times in whole seconds): the order of the entries, and
    // with it which entry a card or a card folder finds first, is the same in every process and
    // in memory as on disk.
    HistoryEntry asRead = changed->first;
    try {
        asRead = HistoryEntry::fromJson(changed->first.toJson());
    } catch (const RecordDecodeError& e) {
        say(QStringLiteral("history: entry \"%1\" cannot be stored: ").arg(id) + QString::fromUtf8(e.what()));
        return HistoryWrite::failed;
    }
    place(entries, asRead);
    Step step{{asRead}, {}};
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
    Read r = settled(cached);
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
    Read r = settled(cached);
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
