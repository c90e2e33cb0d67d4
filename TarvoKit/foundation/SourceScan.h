#pragma once
// The listing of a source as records: every regular file with its relative path, size and
// modification time, every folder, and everything left out. The copy's scanner makes it; the copy
// plan, clip detection, the backup records, the card history, the append planner and the backup
// verifier all work on this one listing.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarvo {

// One regular file of the source.
struct SourceFile {
    QString relPath;        // relative to the scan root, "/" between folders, no leading slash
    int64_t size = 0;       // st_size of lstat
    int64_t mtimeSec = 0;   // modification time: whole seconds since 1970 (UTC)
    int64_t mtimeNsec = 0;  // and the nanoseconds within that second

    SourceFile() = default;
    SourceFile(const QString& relPath, int64_t size, int64_t mtimeSec, int64_t mtimeNsec)
        : relPath(relPath), size(size), mtimeSec(mtimeSec), mtimeNsec(mtimeNsec) {}

    // A record from a modification date given as seconds since 1970: whole seconds rounded down,
    // the rest rounded to the nearest nanosecond (halves away from zero), carried into the
    // seconds when it reaches a whole second.
    static SourceFile fromModified(const QString& relPath, int64_t size, double secondsSince1970);
    static SourceFile fromModified(const QString& relPath, int64_t size, const QDateTime& modified);

    // 100-nanosecond units since 0001-01-01 00:00:00 UTC (the card history's time form).
    int64_t ticks() const;
    // The modification time as a date (UTC; Qt keeps milliseconds).
    QDateTime modifiedUtc() const;
    // The modification time as seconds since 1970 with the fraction.
    double modifiedSeconds() const { return double(mtimeSec) + double(mtimeNsec) / 1e9; }

    bool operator==(const SourceFile&) const = default;
};

// The result of one scan.
struct SourceScan {
    QString root;             // exactly as the caller gave it
    QList<SourceFile> files;  // every regular file kept, sorted by relPath
    QStringList dirs;         // every folder kept (relative), sorted
    QStringList skipped;      // every entry left out (relative), in walk order

    int64_t totalBytes() const;

    bool operator==(const SourceScan&) const = default;
};

} // namespace tarvo
