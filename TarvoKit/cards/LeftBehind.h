#pragma once
// What cancelled backups left on the disks. A cancelled backup backed up no card, so the card
// history keeps no record of it; yet the files it finished stay in its card folder on every disk,
// and the next backup of the card goes to a new folder beside it. This small list, kept beside
// the history ("left-behind.json"), lets the card's tile and the day's line say so after a
// restart as they do before it: which card, how many finished files, and where.

#include "foundation/SourceScan.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo {

// What one disk holds of a cancelled backup: its finished files there (complete, under their
// own names), whether or not the other disks have them too.
struct LeftDisk {
    QString root;                        // the disk as the backup was given it
    QString cardPath;                    // the card folder on it
    int files = 0;
    int64_t bytes = 0;
    bool operator==(const LeftDisk&) const = default;
};

struct LeftFolder {
    QString source;                      // the card as the backup was given it
    std::optional<QString> identity;     // the card volume's identity, when known
    QString cardName;
    QDateTime cancelled;                 // when the backup ended
    int files = 0;                       // finished files on every disk
    int64_t bytes = 0;
    QString folder;                      // the folder as the window names it
    QStringList cardPaths;               // the folder on each disk
    QList<std::pair<QString, int64_t>> kept;   // the finished files: path and size
    int planned = 0;                     // the files the backup was to copy
    QList<LeftDisk> disks;               // what each disk holds (none in a note of an older version)
    // A later backup of the card ended: the folder stays on the disks, but the card's tile no
    // longer speaks of it.
    bool backedUpAgain = false;

    QJsonObject toJson() const;
    // Throws RecordDecodeError.
    static LeftFolder fromJson(const QJsonValue& value);
    bool operator==(const LeftFolder&) const = default;

    // The card in the slot is the one this backup was of: the same volume where both are known,
    // and every finished file is on it with its size.
    bool isOf(const QString& source, const std::optional<QString>& identity, const QList<SourceFile>& files) const;
};

namespace LeftBehind {

// The newest this many are kept.
inline constexpr int maxFolders = 20;

QString file(const QString& folder);
// Newest last. A missing, unreadable or damaged list reads as empty: it only ever adds a note.
QList<LeftFolder> load(const QString& folder);
// Writes the list durably, the newest maxFolders of it. Throws IOError.
void save(const QString& folder, const QList<LeftFolder>& list);

// The list after a backup of the card ended: the card's earlier folders marked as backed up
// again (the latest backup of a card decides what its tile says) and, for a cancelled one, its
// folder added.
QList<LeftFolder> after(QList<LeftFolder> list, const QString& source, const std::optional<QString>& identity,
                        const std::optional<LeftFolder>& cancelled);

// The folder the latest backup of this card left; none when it ended otherwise.
// The cancelled backups that ended on the given day (in the given time zone).
int cancelledOn(const QList<LeftFolder>& list, const QDate& day, const QTimeZone& zone);
std::optional<LeftFolder> of(const QList<LeftFolder>& list, const QString& source,
                             const std::optional<QString>& identity, const QList<SourceFile>& files);

} // namespace LeftBehind
} // namespace tarvo
