/*
 * Writes the manifest's records as JSON lines and turns them back into the tables that a copy
 * resumes from. On the way out a ManifestRecord becomes a line, and appendLines adds lines to the
 * end of the file under a lock for that path, then syncs. On the way in recordsOf drops what does
 * not parse as a valid record, and files and parts fold the rest into one entry per path for one
 * generation. Order matters there: a later file record replaces an earlier one, and a part record
 * either starts a checkpoint afresh or must continue the blocks gathered so far.
 */
#include "copy/Manifest.h"

#include "foundation/BlockMath.h"
#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

QDateTime wholeSecond(const QDateTime& date)
{
    const int64_t ms = date.toMSecsSinceEpoch();
    // Division truncates toward zero: -1500 ms gives -1 with remainder -500, which the next line
    // corrects to -2, while 1500 ms gives 1 and needs no correction.
    int64_t secs = ms / 1000;
    if (ms % 1000 < 0) secs -= 1; // round down, also before 1970
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

std::optional<uint64_t> parseHex16(const QString& text)
{
    // Sixteen digits of four bits fill the 64 bits exactly, so the shift below cannot push a digit
    // out; a shorter text is refused, not padded.
    if (text.size() != 16) return std::nullopt;
    uint64_t v = 0;
    for (QChar c : text) {
        const ushort u = c.unicode();
        int d;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (u >= 'a' && u <= 'f') d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F') d = u - 'A' + 10;
        else return std::nullopt;
        // Earlier digits move up four bits for each new one: a text ending in "1f" after zeros
        // gives 1, then 1 * 16 + 15 = 31.
        v = (v << 4) | uint64_t(d);
    }
    return v;
}

// The dates of the manifest: whole seconds, UTC or with an offset, no fraction.
std::optional<QDateTime> parseManifestDate(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // The pattern checks digits by position only: a month of 13 passes here, and the parse below
    // may still give none.
    if (!form.match(text).hasMatch()) return std::nullopt;
    auto d = Json::parseIsoDate(text);
    if (!d) return std::nullopt;
    // An offset is folded in, so 12:00:00+02:00 becomes 10:00:00 UTC.
    return d->toUTC();
}

// One lock per manifest, kept for the life of the process. Keyed by the lower-cased path: two
// spellings of one file on a case-insensitive disk must share it, and two manifests that share a
// lock only wait for each other.
std::mutex& lockFor(const QString& manifestPath)
{
    // Guards only the map and is released on return. The caller then takes the manifest's own
    // lock, so a slow write to one manifest does not hold up the lookup for another.
    static std::mutex locksLock;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> guard(locksLock);
    // The first call for a path makes an empty slot, filled below. Entries are not erased, so the
    // reference handed out stays valid after the map's lock is gone.
    auto& slot = locks[manifestPath.toLower()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

} // namespace

// These words are stored in manifests and compared when they are read back: changing one makes
// existing records unrecognised.
const QString ManifestRecord::fileKind = QStringLiteral("file");
const QString ManifestRecord::partKind = QStringLiteral("part");
const QString ManifestRecord::endKind = QStringLiteral("end");
const QString ManifestRecord::folderKind = QStringLiteral("folder");
const QString ManifestFile::fileName = QStringLiteral("tarvo-manifest.jsonl");

// Every block is blockSize long except that the last holds the rest: size 10 with blockSize 4
// gives 4, 4 and 2. Expects i from 0 to count() - 1; for i = 3 the same numbers would give -2.
int64_t BlockManifest::length(int64_t i) const
{
    return std::min(blockSize, size - offset(i));
}

int64_t BlockManifest::countFor(int64_t size, int64_t blockSize)
{
    return BlockMath::blocksFor(size, blockSize);
}

std::optional<BlockManifest> BlockManifest::make(int64_t size, int64_t blockSize, std::vector<uint64_t> blocks)
{
    // Must come before the count, since countFor needs a positive block size. With size 10 and
    // blockSize 4 only a list of three blocks gets through.
    if (blockSize <= 0 || size < 0) return std::nullopt;
    if (int64_t(blocks.size()) != countFor(size, blockSize)) return std::nullopt;
    return BlockManifest{size, blockSize, std::move(blocks)};
}

ManifestRecord ManifestRecord::make(const QString& kind, int gen, const QString& path, int64_t size,
                                    const QDateTime& modified, std::optional<QString> xxh64,
                                    std::optional<QString> xxh128, std::optional<QString> md5,
                                    int64_t blockSize, int64_t first, QStringList blocks)
{
    ManifestRecord r;
    r.v = 1;
    r.kind = kind;
    r.gen = gen;
    r.path = path;
    r.size = size;
    // The date takes part in the equality test in parts, so all records of one file must carry it
    // rounded the same way.
    r.modified = wholeSecond(modified);
    r.xxh64 = std::move(xxh64);
    r.xxh128 = std::move(xxh128);
    r.md5 = std::move(md5);
    r.blockSize = blockSize;
    r.first = first;
    r.blocks = std::move(blocks);
    return r;
}

ManifestRecord ManifestRecord::make(const QString& kind, int gen, const QString& path, int64_t size,
                                    int64_t modifiedSecs, std::optional<QString> xxh64,
                                    int64_t blockSize, int64_t first, QStringList blocks)
{
    return make(kind, gen, path, size, QDateTime::fromSecsSinceEpoch(modifiedSecs, Qt::UTC), std::move(xxh64),
                std::nullopt, std::nullopt, blockSize, first, std::move(blocks));
}

QStringList ManifestRecord::hex(const std::vector<uint64_t>& values)
{
    QStringList out;
    out.reserve(qsizetype(values.size()));
    for (uint64_t v : values) out.append(hex64(v));
    return out;
}

std::optional<uint64_t> ManifestRecord::xxh64Value() const
{
    // An absent hash and a malformed one both give none; a caller that must tell them apart has to
    // look at xxh64 itself.
    if (!xxh64) return std::nullopt;
    return parseHex16(*xxh64);
}

std::optional<std::vector<uint64_t>> ManifestRecord::blockValues() const
{
    std::vector<uint64_t> out;
    out.reserve(size_t(blocks.size()));
    for (const QString& b : blocks) {
        auto v = parseHex16(b);
        // One bad entry voids the whole list: a block's position is its number, so leaving an
        // entry out would shift all the later ones.
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::optional<BlockManifest> ManifestRecord::toManifest() const
{
    if (kind != fileKind) return std::nullopt;
    auto values = blockValues();
    if (!values) return std::nullopt;
    // The numbers come from a line on disk, so make checks them again: a block count that does not
    // fit the size gives none here too.
    return BlockManifest::make(size, blockSize, std::move(*values));
}

QJsonObject ManifestRecord::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("v"), v);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("gen"), gen);
    o.insert(QStringLiteral("path"), path);
    // int64_t can be a different type from qint64 on some platforms; the cast picks QJsonValue's
    // 64-bit integer form, where the call could otherwise be ambiguous.
    o.insert(QStringLiteral("size"), qint64(size));
    o.insert(QStringLiteral("modified"), Json::isoDate(modified));
    if (xxh64) o.insert(QStringLiteral("xxh64"), *xxh64);
    if (xxh128) o.insert(QStringLiteral("xxh128"), *xxh128);
    if (md5) o.insert(QStringLiteral("md5"), *md5);
    if (folder) o.insert(QStringLiteral("folder"), *folder);
    o.insert(QStringLiteral("blockSize"), qint64(blockSize));
    if (first != 0) o.insert(QStringLiteral("first"), qint64(first));
    o.insert(QStringLiteral("blocks"), QJsonArray::fromStringList(blocks));
    return o;
}

std::optional<ManifestRecord> ManifestRecord::fromJson(const QJsonObject& o)
{
    ManifestRecord r;
    // Starts from 0 instead of the struct's default 1, so that a line without a version does not
    // pass for version 1; recordsOf then drops it.
    r.v = 0;
    // Each number must fit its field: a version or generation past the range of an int is a
    // record of no known kind, never one of the numbers it would wrap round to.
    auto intKey = [&](const char* key, auto& field) -> bool {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined()) return true;
        using Field = std::remove_reference_t<decltype(field)>;
        // The field's own type picks the conversion: gen is held to the range of an int, while
        // size may use 64 bits.
        const std::optional<Field> n = [&]() -> std::optional<Field> {
            if constexpr (std::is_same_v<Field, int>) return Json::toInt(value);
            else return Json::toInt64(value);
        }();
        if (!n) return false;
        field = *n;
        return true;
    };
    auto textKey = [&](const char* key, QString& field) -> bool {
        const QJsonValue value = o.value(QLatin1String(key));
        // Only a missing key keeps the default. A JSON null is no string and rejects the record,
        // whereas optTextKey takes null as absent.
        if (value.isUndefined()) return true;
        if (!value.isString()) return false;
        field = value.toString();
        return true;
    };
    auto optTextKey = [&](const char* key, std::optional<QString>& field) -> bool {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return true;
        if (!value.isString()) return false;
        field = value.toString();
        return true;
    };
    if (!intKey("v", r.v) || !textKey("kind", r.kind) || !intKey("gen", r.gen) || !textKey("path", r.path)
        || !intKey("size", r.size) || !optTextKey("xxh64", r.xxh64) || !optTextKey("xxh128", r.xxh128)
        || !optTextKey("md5", r.md5) || !intKey("blockSize", r.blockSize) || !intKey("first", r.first)
        || !optTextKey("folder", r.folder))
        return std::nullopt;
    const QJsonValue modified = o.value(QLatin1String("modified"));
    // Without the key the date stays at the field's default, the start of 1970.
    if (!modified.isUndefined()) {
        if (!modified.isString()) return std::nullopt;
        auto d = parseManifestDate(modified.toString());
        if (!d) return std::nullopt;
        r.modified = *d;
    }
    const QJsonValue blocks = o.value(QLatin1String("blocks"));
    if (!blocks.isUndefined()) {
        if (!blocks.isArray()) return std::nullopt;
        for (const QJsonValue& b : blocks.toArray()) {
            // Only the type is checked here; whether an entry is 16 hex digits comes out later, in
            // blockValues.
            if (!b.isString()) return std::nullopt;
            r.blocks.append(b.toString());
        }
    }
    return r;
}

namespace ManifestFile {

QString path(const QString& cardFolder)
{
    return cardFolder + QStringLiteral("/_REPORT/") + fileName;
}

QByteArray line(const ManifestRecord& record)
{
    QByteArray bytes = Json::compact(record.toJson(), false);
    // recordsOf splits at line feeds, so a record may hold none of its own; one inside a path is
    // escaped in JSON text.
    bytes.append('\n');
    return bytes;
}

void append(const CardFolder& cardFolder, const QList<ManifestRecord>& records)
{
    QByteArray bytes;
    for (const ManifestRecord& r : records) bytes.append(line(r));
    appendLines(cardFolder, std::move(bytes));
}

void appendLines(const CardFolder& cardFolder, QByteArray bytes)
{
    // With nothing to write, neither the folder nor the file is created.
    if (bytes.isEmpty()) return;
    IO::mkdirs(cardFolder, QStringLiteral("_REPORT"));
    const QString file = path(cardFolder.path());
    // Held to the end of the function: another thread's append must not come between the look at
    // the last byte and the write that depends on it.
    std::lock_guard<std::mutex> guard(lockFor(file));

    // Through the card folder the copy made, never by a path that may lead elsewhere by now.
    UniqueFd fd = IO::openForWriting(cardFolder, QStringLiteral("_REPORT/") + fileName, O_RDWR | O_APPEND | O_CREAT, 0644);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) throw IOError(QStringLiteral("stat"), file, errno);
    // A last byte other than a line feed means a line cut off midway. The line feed put in front
    // ends that remnant, so recordsOf loses it alone and the first new record starts on its own
    // line. Reading that byte is why the file is opened for reading too.
    if (st.st_size > 0) {
        char last = 0;
        if (FileCalls::readAll(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') bytes.prepend('\n');
    }
    // O_APPEND places every write at the end, whatever offset is given.
    if (const int err = FileCalls::writeAll(fd.get(), bytes.constData(), size_t(bytes.size()), st.st_size))
        throw IOError(QStringLiteral("write"), file, err);
    // A throw here does not mean that nothing was written: the lines may already be in the file.
    // Appending them again is tolerated on reading, as a repeated file record replaces its equal
    // and a repeated continuation in parts no longer fits the block count.
    if (const int err = FileCalls::syncFile(fd.get())) throw IOError(QStringLiteral("fsync"), file, err);
}

// Every valid record of the manifest's bytes, in file order.
QList<ManifestRecord> recordsOf(const QByteArray& all)
{
    QList<ManifestRecord> out;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // A damaged line costs only its own record; the reading goes on with the next.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) continue;
        auto r = ManifestRecord::fromJson(doc.object());
        if (!r || r->v != 1 || r->path.isEmpty()) continue;
        out.append(*r);
    }
    return out;
}

bool closes(const CardFolder& cardFolder, int generation)
{
    QByteArray all;
    try {
        all = IO::readRegularFile(cardFolder, QStringLiteral("_REPORT/") + fileName, maxManifestBytes);
    } catch (const IOError&) {
        // A manifest that cannot be read counts as not closed.
        return false;
    }
    // An "end" record names its kind in plain letters unless the line escapes them: a line with
    // neither the quoted word nor an escape holds no "end" record, whatever else it is.
    QList<ManifestRecord> candidates;
    for (qsizetype at = 0; at < all.size();) {
        // The last line may lack its line feed; it then runs to the end of the bytes and is looked
        // at as well.
        qsizetype end = all.indexOf('\n', at);
        if (end < 0) end = all.size();
        const QByteArrayView line(all.constData() + at, end - at);
        // The filter may let through too much, such as a file whose path is exactly "end", because
        // the record's kind is tested afterwards. It must not hold back a real "end" record.
        if (line.contains(QByteArrayView("\"end\"")) || line.contains('\\'))
            candidates.append(recordsOf(line.toByteArray()));
        at = end + 1;
    }
    return closes(candidates, generation);
}

QList<ManifestRecord> read(const CardFolder& cardFolder)
{
    try {
        return recordsOf(IO::readRegularFile(cardFolder, QStringLiteral("_REPORT/") + fileName,
                                             maxManifestBytes));
    } catch (const IOError&) {
        return {};
    }
}

void close(const CardFolder& cardFolder, int generation, const QString& reportPath)
{
    ManifestRecord end;
    end.kind = ManifestRecord::endKind;
    end.gen = generation;
    // Must not be empty: recordsOf drops a record without a path, and the generation would then
    // read as still open.
    end.path = reportPath;
    end.modified = wholeSecond(QDateTime::currentDateTimeUtc());
    append(cardFolder, {end});
}

void recordFolder(const CardFolder& cardFolder, int generation)
{
    ManifestRecord r;
    r.kind = ManifestRecord::folderKind;
    r.gen = generation;
    const QString name = lastComponent(cardFolder.path());
    // A path without a last component gets "." because recordsOf would drop a record with an empty
    // path.
    r.path = name.isEmpty() ? QStringLiteral(".") : name;
    r.modified = wholeSecond(QDateTime::currentDateTimeUtc());
    r.folder = cardFolder.identity().text();
    append(cardFolder, {r});
}

std::optional<QString> recordedFolder(const QList<ManifestRecord>& records)
{
    // Searched from the end, so the latest run's record answers first; one without an identity
    // text is passed over in favour of an older one.
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        if (it->isFolder() && it->folder && !it->folder->isEmpty()) return it->folder;
    return std::nullopt;
}

bool closes(const QList<ManifestRecord>& records, int generation)
{
    // The position of the "end" record does not matter: records of the same generation that follow
    // it do not reopen it.
    return std::any_of(records.cbegin(), records.cend(),
                       [generation](const ManifestRecord& r) { return r.isEnd() && r.gen == generation; });
}

QHash<QString, ManifestRecord> files(const QList<ManifestRecord>& records, int generation)
{
    QHash<QString, ManifestRecord> table;
    // insert replaces the value under an equal key, so in file order the last record of a path
    // remains.
    for (const ManifestRecord& r : records)
        if (r.kind == ManifestRecord::fileKind && r.gen == generation) table.insert(r.path, r);
    return table;
}

QHash<QString, PartCheckpoint> parts(const QList<ManifestRecord>& records, int generation)
{
    QHash<QString, PartCheckpoint> table;
    for (const ManifestRecord& r : records) {
        if (r.kind != ManifestRecord::partKind || r.gen != generation || r.blockSize <= 0) continue;
        auto values = r.blockValues();
        // Dropping a record with bad block texts also stops the continuations after it, since
        // their first no longer matches the count gathered.
        if (!values) continue;
        const QString& key = r.path;
        // A record from block 0 discards what was gathered for the path, so a copy begun again
        // does not mix with the earlier attempt.
        if (r.first == 0) {
            table.insert(key, PartCheckpoint{r.path, r.size, r.modified, r.blockSize, std::move(*values)});
            continue;
        }
        auto it = table.find(key);
        // A continuation whose beginning was not read says nothing about the blocks before it, so
        // it cannot start a checkpoint.
        if (it == table.end()) continue;
        PartCheckpoint& cp = it.value();
        // With blocks 0 to 3 gathered, only first = 4 fits: 6 would leave a gap and 2 would repeat
        // blocks. A misfit is skipped and the checkpoint stays as it was, so its list remains an
        // unbroken run from block 0.
        if (cp.size != r.size || cp.modified != r.modified || cp.blockSize != r.blockSize
            || int64_t(cp.blocks.size()) != r.first)
            continue;
        cp.blocks.insert(cp.blocks.end(), values->begin(), values->end());
    }
    return table;
}

} // namespace ManifestFile

} // namespace tarvo
