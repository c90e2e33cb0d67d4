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

#include <QFile>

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

} // namespace

HistoryStore::HistoryStore(QString folder, double lockTimeout, int maxEntries)
    : folder_(std::move(folder)), lockTimeout_(lockTimeout), maxEntries_(std::max(0, maxEntries))
{
}

QString HistoryStore::historyFile() const { return folder_ + QStringLiteral("/history.json"); }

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

HistoryStore::Read HistoryStore::read() const
{
    Read result;
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(historyFile(), kMaxHistoryBytes);
    } catch (const IOError& e) {
        if (e.code == ENOENT) return result;
        // A history that exists but cannot be read must never be taken for an empty one: the
        // next write would replace it without its entries.
        result.kind = Read::Kind::unreadable;
        result.error = e.description();
        return result;
    }
    if (bytes.isEmpty()) return result;
    const auto root = Json::parseObject(bytes);
    if (root) {
        const auto version = Json::toInt64(root->value(QStringLiteral("version")));
        if (version && *version > currentVersion) {
            result.kind = Read::Kind::newer;
            result.entries = decodeRoot(*root).value_or(QList<HistoryEntry>());
            return result;
        }
        if (auto entries = decodeRoot(*root)) {
            result.entries = std::move(*entries);
            return result;
        }
    }
    result.kind = Read::Kind::damaged;
    return result;
}

bool HistoryStore::setAsideCorrupt() const
{
    const QString base = historyFile() + QStringLiteral(".corrupt-") +
                         QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    // An earlier damaged document set aside in the same second stays: the next free number wins.
    for (int n = 0; n < 10000; ++n) {
        const QString target = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        try {
            IO::renameNoReplace(historyFile(), target);
        } catch (const FileExists&) {
            continue;
        } catch (const IOError& e) {
            say(QStringLiteral("history: ") + e.description());
            return false;
        }
        say(QStringLiteral("history: damaged history.json set aside as ") + target);
        return true;
    }
    return false;
}

void HistoryStore::save(const QList<HistoryEntry>& entries) const
{
    IO::mkdirs(folder_);
    QJsonArray list;
    for (const HistoryEntry& e : entries) list.append(e.toJson());
    const QJsonObject root{{QStringLiteral("entries"), list}, {QStringLiteral("version"), currentVersion}};
    IO::writeFileDurably(historyFile(), Json::pretty(root));
}

QList<HistoryEntry> HistoryStore::load() const
{
    auto lock = FileLock::lock(Locks::history(folder_), lockTimeout_);
    if (!lock) return peek();
    Read r = read();
    switch (r.kind) {
    case Read::Kind::ok:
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
    Read r = read();
    if (r.kind == Read::Kind::newer) {
        say(QStringLiteral("history: written by a newer version of Kestrix — read only"));
        return HistoryWrite::failed;
    }
    if (r.kind == Read::Kind::unreadable) {
        say(QStringLiteral("history: ") + r.error);
        return HistoryWrite::failed;
    }
    // A damaged document that could not be moved aside is never written over.
    if (r.kind == Read::Kind::damaged && !setAsideCorrupt()) return HistoryWrite::failed;
    QList<HistoryEntry>& entries = r.entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    const std::optional<HistoryEntry> current =
        found == entries.end() ? std::nullopt : std::optional<HistoryEntry>(*found);
    const auto changed = change(current);
    if (!changed || changed->first.id != id) return HistoryWrite::unchanged;
    if (found != entries.end()) *found = changed->first;
    else entries.append(changed->first);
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
    sortNewestFirst(entries);
    if (entries.size() > maxEntries_) {
        for (qsizetype i = maxEntries_; i < entries.size(); ++i)
            if (const auto listPath = fileListPath(entries[i].id))
                ::unlink(QFile::encodeName(*listPath).constData());
        entries.resize(maxEntries_);
    }
    return saved(entries);
}

HistoryWrite HistoryStore::saved(const QList<HistoryEntry>& entries) const
{
    try {
        save(entries);
    } catch (const IOError& e) {
        say(QStringLiteral("history: ") + e.description());
        return HistoryWrite::failed;
    }
    return HistoryWrite::written;
}

HistoryWrite HistoryStore::remove(const QString& id, std::optional<double> timeout) const
{
    auto lock = FileLock::lock(Locks::history(folder_), timeout.value_or(lockTimeout_));
    if (!lock) return HistoryWrite::busy;
    Read r = read();
    if (r.kind != Read::Kind::ok) return HistoryWrite::unchanged;
    const auto found = std::find_if(r.entries.begin(), r.entries.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (found == r.entries.end()) return HistoryWrite::unchanged;
    r.entries.erase(found);
    if (const auto listPath = fileListPath(id)) ::unlink(QFile::encodeName(*listPath).constData());
    return saved(r.entries);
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
    Read r = read();
    if (r.kind != Read::Kind::ok) return HistoryWrite::unchanged;
    const auto complete = std::find_if(r.entries.cbegin(), r.entries.cend(), [&](const HistoryEntry& e) { return e.id == id; });
    if (complete == r.entries.cend() || complete->unfinished || !complete->success || !complete->verified)
        return HistoryWrite::unchanged;
    const HistoryEntry later = *complete;
    std::optional<std::optional<QList<SourceFile>>> laterFiles;
    bool changed = false;
    for (HistoryEntry& e : r.entries) {
        if (e.id == id || !e.isOpenUnfinished() || e.finished > later.finished || !sameCardRecord(e, later)) continue;
        if (!laterFiles) laterFiles = readFileList(later);
        if (!covers(later, *laterFiles, e, readFileList(e))) continue;
        e.supersededBy = id;
        changed = true;
    }
    if (!changed) return HistoryWrite::unchanged;
    return saved(r.entries);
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
