#pragma once
// The proof, without the card, that a backup card folder on a destination disk still holds what
// its records say was copied: every expected file is read from the disk past the page cache,
// hashed with every algorithm its record names and compared; what is changed, missing,
// unreadable, left over or already failed at the copy is listed. The records come from the card
// folder's ASC MHL history, else its checksum lists, else (a backup whose verification never
// ended) from nothing. Also: which folders are card folders, and what their checksum lists expect.
// What a history's ignore patterns cover is the records' IgnorePatterns, the reader's own matcher.

#include "records/BackupOutcome.h"
#include "records/IgnorePatterns.h"
#include "records/MHLReader.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo {

// The outcome of verifying one card folder.
struct VerifyResult {
    struct Unreadable {
        QString path;
        QString error;
        bool operator==(const Unreadable&) const = default;
    };

    QString cardPath;
    QDateTime started = QDateTime::currentDateTimeUtc();
    QDateTime finished = started;
    QString basis = QStringLiteral("ascmhl");    // "ascmhl", "hashList" or "pending"
    int generations = 0;
    QStringList hashAlgorithms;
    int totalFiles = 0;
    int64_t totalBytes = 0;
    int ok = 0;
    QStringList changed;
    QStringList missing;
    QStringList extra;
    QStringList failedAtCopy;
    QStringList failedSuperseded;
    QList<Unreadable> unreadable;
    QStringList chainProblems;
    int checked = 0;
    int64_t bytesRead = 0;
    bool cancelled = false;
    bool folderGone = false;
    bool reportInsideCard = true;
    bool unfinished = false;
    // The records named nothing to compare: an ASC MHL history without a readable generation,
    // checksum lists that name no file, or records that name no file while the folder holds
    // files. Such a run proves nothing.
    bool nothingCompared = false;
    // What the folder's own reports say of the backup that made it: cancelled or failed, and how
    // many of the card's files the folder holds. Matching files prove only the files that are
    // there; a folder a cancelled backup left is never a whole backup of the card.
    BackupOutcome backup;

    VerifyResult() = default;
    explicit VerifyResult(const QString& cardPath) : cardPath(cardPath) {}

    // No file changed, missing, unreadable or failed at the copy, something was compared, and the
    // history the files were compared with is intact.
    bool success() const;
};

// One progress report of a verification.
struct VerifyProgress {
    QString file;
    int fileIndex = 0;
    int fileCount = 0;
    int64_t bytes = 0;
    int64_t totalBytes = 0;
    bool operator==(const VerifyProgress&) const = default;
};

namespace BackupVerifier {

inline const QString pendingBasis = QStringLiteral("pending");

// One file the records say must be present, with what it must hash to.
struct Expected {
    QString path;
    std::optional<int64_t> size;
    std::vector<MHLHash> hashes;
    bool operator==(const Expected&) const = default;
};

// Verifies the card folder. Throws TarvoError (noHashRecord) when it offers nothing to compare
// against; every problem of a file is recorded in the result.
VerifyResult verify(const QString& cardPath, int64_t chunkSize,
                    const std::function<void(const VerifyProgress&)>& progress = {},
                    const std::function<bool()>& isCancelled = {});

// Replaces the result's extra list with the files on disk that are not known, not in a work
// folder (_REPORT, _PROXY, ascmhl) and not ignored, walked below the card folder held (no link
// listed or followed, no other mount entered), inside its disk's handle.
void addExtra(VerifyResult& result, const CardFolder& folder, const QStringList& known, const QStringList& patterns);

// The folder itself when it is a card folder, else its card sub-folders (one level, hidden ones
// left out, in plain character order).
QStringList cardFolders(const QString& folder);
// An "ascmhl" folder, or a report or checksum list in "_REPORT".
bool isCardFolder(const QString& folder);
// The checksum lists of "_REPORT" merged by path, read through the card folder held; none when no
// list could be read. Throws IOError ECANCELED once the read's disk was given up.
std::optional<QList<Expected>> hashLists(const CardFolder& card);

// Whether a relative path read from a record stays inside the card folder: not absolute and
// without a ".." component.
bool insideCardFolder(const QString& relativePath);

} // namespace BackupVerifier
} // namespace tarvo
