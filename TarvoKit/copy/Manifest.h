#pragma once
// The copy manifest of a destination card folder, "_REPORT/tarvo-manifest.jsonl": an append-only
// journal of JSON lines that says how far the copy of each file has come there. "part" records are
// checkpoints of a part file that is still being written (synced up to the blocks they list);
// "file" records say that a file is complete under its final name and synced to the device. It is
// what makes an interrupted backup resumable. An "end" record closes a generation: the job that
// wrote it came to its end (records, history, PDF report), so that its records stand for the
// copies on any computer, without the card history of the one that made them.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

class CardFolder;

// The validated block list of one complete file.
struct BlockManifest {
    int64_t size = 0;
    int64_t blockSize = 0;
    std::vector<uint64_t> blocks;

    int64_t count() const { return int64_t(blocks.size()); }
    int64_t offset(int64_t i) const { return i * blockSize; }
    int64_t length(int64_t i) const;

    // ceil(size / blockSize); blockSize must be positive.
    static int64_t countFor(int64_t size, int64_t blockSize);
    // Only when blockSize > 0, size >= 0 and the block count matches the size.
    static std::optional<BlockManifest> make(int64_t size, int64_t blockSize, std::vector<uint64_t> blocks);

    bool operator==(const BlockManifest&) const = default;
};

// One line of the manifest. Field names are the JSON keys.
struct ManifestRecord {
    static const QString fileKind; // "file"
    static const QString partKind; // "part"
    static const QString endKind;  // "end"
    // The card folder as the run that wrote into it found it (FolderIdentity::text in "folder"),
    // written before the run's first copy: a Finish or an append trusts the folder's records
    // only where the folder in front of it is still that one.
    static const QString folderKind; // "folder"

    int v = 1;
    QString kind = QStringLiteral("file");
    int gen = 1;
    QString path;
    int64_t size = 0;
    QDateTime modified = QDateTime::fromSecsSinceEpoch(0, Qt::UTC); // whole seconds, UTC
    std::optional<QString> xxh64;
    std::optional<QString> xxh128;
    std::optional<QString> md5;
    std::optional<QString> folder;
    int64_t blockSize = 0;
    int64_t first = 0;
    QStringList blocks;

    ManifestRecord() = default;
    // v is 1 and modified is rounded down to the whole second, so that a record read back
    // compares equal to the one written.
    static ManifestRecord make(const QString& kind, int gen, const QString& path, int64_t size,
                               const QDateTime& modified, std::optional<QString> xxh64,
                               std::optional<QString> xxh128, std::optional<QString> md5,
                               int64_t blockSize, int64_t first, QStringList blocks);
    // The same from a modification time in seconds since 1970 (rounded down).
    static ManifestRecord make(const QString& kind, int gen, const QString& path, int64_t size,
                               int64_t modifiedSecs, std::optional<QString> xxh64,
                               int64_t blockSize, int64_t first, QStringList blocks);

    bool isFile() const { return kind == fileKind; }
    bool isPart() const { return kind == partKind; }
    bool isEnd() const { return kind == endKind; }
    bool isFolder() const { return kind == folderKind; }

    // Each value as 16 lower-case hex digits.
    static QStringList hex(const std::vector<uint64_t>& values);
    // The number in xxh64 when it is exactly 16 hex digits (either case).
    std::optional<uint64_t> xxh64Value() const;
    // The numbers in blocks when every entry is exactly 16 hex digits; absent otherwise.
    std::optional<std::vector<uint64_t>> blockValues() const;
    // A "file" record's validated block list; absent for a "part" record or bad block texts.
    std::optional<BlockManifest> toManifest() const;

    // The JSON object of the line (absent optionals and a zero "first" left out).
    QJsonObject toJson() const;
    // Lenient reading: missing keys take their defaults; a value of the wrong type or a date in
    // another form gives none.
    static std::optional<ManifestRecord> fromJson(const QJsonObject& object);

    bool operator==(const ManifestRecord&) const = default;
};

// The recorded progress of one part file: blocks 0, 1, 2 … that are on disk and synced.
struct PartCheckpoint {
    QString path;
    int64_t size = 0;
    QDateTime modified = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    int64_t blockSize = 0;
    std::vector<uint64_t> blocks;

    bool operator==(const PartCheckpoint&) const = default;
};

namespace ManifestFile {

extern const QString fileName; // "tarvo-manifest.jsonl"

// <card folder>/_REPORT/tarvo-manifest.jsonl
QString path(const QString& cardFolder);

// One record as a line: JSON with sorted keys, "/" not escaped, then a line feed.
QByteArray line(const ManifestRecord& record);

// Appends the records durably (one write, one sync), under a per-manifest lock shared by every
// thread of the process; a torn last line is closed off first. Written through the card folder
// held, never by its path: a card folder whose path leads elsewhere by now gets nothing (IO's
// forms that take a CardFolder). Throws IOError.
void append(const CardFolder& cardFolder, const QList<ManifestRecord>& records);
// The same for records already made into lines by line(), one after the other: a writer makes
// each file's line as the file is finished, so that the flush after a card of many files only
// writes them.
void appendLines(const CardFolder& cardFolder, QByteArray lines);

// Every valid record (v 1, non-empty path) in file order, read through the card folder held (no
// link on the way or at the name followed, no other mount entered): a manifest its path leads to
// by now elsewhere is never read. Never fails: what cannot be read holds no record.
QList<ManifestRecord> read(const CardFolder& cardFolder);
// The same by the card folder's path, for this computer's own folders (tests), in
// ManifestByPath.cpp.
QList<ManifestRecord> read(const QString& cardFolder);
// The records of the bytes of a manifest (what read returns of them).
QList<ManifestRecord> recordsOf(const QByteArray& bytes);
// The largest manifest that is read. The manifest lies on a destination: a FIFO under its name
// must not hang the read, a link must not lead it elsewhere, and no real card's checkpoints come
// near 1 GiB. What cannot be read is no checkpoint: the files are then copied again.
inline constexpr int64_t maxManifestBytes = int64_t(1) << 30;

// Closes a generation: appends its "end" record (the path is the generation's JSON report in the
// card folder, the date the time of the end). Throws IOError.
void close(const CardFolder& cardFolder, int generation, const QString& reportPath);
// Records the card folder as a run of that generation found it: its "folder" record, with the
// identity text (FolderIdentity::text) of the folder held. Throws IOError.
void recordFolder(const CardFolder& cardFolder, int generation);
// The identity of the last "folder" record; none in a manifest without one (a backup made before
// runs recorded their folder).
std::optional<QString> recordedFolder(const QList<ManifestRecord>& records);

// Whether the records hold the "end" record of that generation.
bool closes(const QList<ManifestRecord>& records, int generation);
// Whether the manifest in the card folder held holds the "end" record of that generation, as
// closes(read(cardFolder), generation) tells it, without making a record of every line: a card of
// many files has a line per file, and only a line that can be an "end" record is read whole.
bool closes(const CardFolder& cardFolder, int generation);

// Path as written → the last "file" record of that generation.
QHash<QString, ManifestRecord> files(const QList<ManifestRecord>& records, int generation);

// Path as written → the checkpoint that the "part" records of that generation add up to.
QHash<QString, PartCheckpoint> parts(const QList<ManifestRecord>& records, int generation);

} // namespace ManifestFile

} // namespace tarvo
