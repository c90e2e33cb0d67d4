#pragma once
// The side of the card history that backup jobs write through. A write that finds the history
// busy is not lost: it waits in one process-wide queue, in the order the records were made, and
// one background thread ("tarvo.history-retry") tries the oldest again every few seconds until
// the history is free. A write the history refuses (a newer version's file, a disk error) is
// logged once as not written and not tried again. A process that ends normally (main returns,
// exit()) while records are queued waits for them to be written, up to `exitWait`; a record
// still queued then is named in the system log with its card and time.

#include "cards/HistoryEntry.h"
#include "cards/HistoryStore.h"
#include "platform/CardVolume.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/SourceScan.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo::HistoryRecorder {

using LogFn = std::function<void(const QString&)>;

// One record to write.
struct Pending {
    QString what;      // "start", "copy", "append", "refresh", "verification", "end", "removal"
    QString folder;    // the history folder
    QString card;      // the card the record is about, for the log
    QDateTime made;    // when the record was made
    std::function<HistoryWrite(HistoryStore&)> write;   // called once per attempt
    std::function<void(bool)> done;                     // after a queued write left the queue
};

// How long one attempt waits for the history lock (60 s) and how long the retry thread pauses
// after an attempt that did not write (5 s). Finite, not negative.
double waitLimit();
void setWaitLimit(double seconds);
double retryDelay();
void setRetryDelay(double seconds);
// How long the end of a process waits for queued records to be written (60 s). Finite, not
// negative.
double exitWait();
void setExitWait(double seconds);

// The history folder of a job: none when it records no history, else its own folder when one is
// given, else the support folder.
std::optional<QString> folder(bool recordHistory, const std::optional<QString>& historyFolder);

// Writes now on the calling thread, or queues the write behind earlier ones when the history is
// busy. `delayed` runs when the write was queued; `done` only for a queued write, once it left
// the queue (written, unchanged or refused).
void record(Pending pending, const LogFn& log, const std::function<void()>& delayed);
// Like record, but the caller waits at most `limit` seconds (and never longer than `waitLimit`)
// for this record to reach the disk, also when it has to queue behind earlier ones. True once it
// was written (or left the history unchanged or was refused); false when it is still queued after
// the limit, and then it is written later like any other queued record.
bool recordWithin(Pending pending, double limit, const LogFn& log, const std::function<void()>& delayed);
// One attempt through a fresh store (lock wait `waitLimit`, or `lockWait` when given; 5000
// entries).
HistoryWrite attempt(const Pending& pending, const LogFn& log, std::optional<double> lockWait = std::nullopt);
// Waits until no write is queued or in its first attempt, or the time is up; true when none is.
bool drain(double timeout);
// Number of queued writes.
int waiting();
// Number of records in their first attempt (not queued yet: the history may still be free).
int inFlight();
// Writes one system-log line for every record still queued or in its first attempt, naming its
// card and time, and the catalogue's warning, and keeps them in the note of unwritten records
// beside their history (see below); each record is reported once. Also done when the process
// ends, after its wait, and when a signal ends it (a second signal ends the wait).
void reportUnwritten();

// A record the process ended without writing, as the note beside the history keeps it
// ("history-unwritten.json"), for the next start to say.
struct Unwritten {
    QString what;
    QString card;
    QDateTime made;
    QString folder;
    // What the window says of it.
    QString text() const;
    bool operator==(const Unwritten&) const = default;
};
// What stands at the note's path is read only when it is a plain file (never waiting on a FIFO or
// a device in its place); one that is no note (not a plain file, unreadable, not the JSON written
// here, empty) is never deleted nor written over: it is set aside under a dated ".corrupt-" name
// like a damaged history, and named with it (HistoryStore::takeSetAside).
QString unwrittenFile(const QString& folder);
// Adds the records to the note (written whole, durably, a note that is none set aside first);
// false when it could not be written.
bool noteUnwritten(const QString& folder, const QList<Unwritten>& records);
// The note as it stands (empty when there is none or it is no note); sets nothing aside.
QList<Unwritten> readUnwritten(const QString& folder);
// The note, removed once read: the next start says each record once. One that is no note is set
// aside instead, and nothing is returned.
QList<Unwritten> takeUnwritten(const QString& folder);

// The entry completed from the card: stored and scanned files merged by path (the card's win),
// fingerprint, shape, file count and bytes over the merged list, and the card record from the
// volume facts when there are any. Returns the entry and the list to store.
std::pair<HistoryEntry, QList<SourceFile>> withCard(HistoryEntry entry, const std::optional<CardVolume>& volume,
                                                     const SourceScan& card,
                                                     const std::optional<QList<SourceFile>>& storedFiles);

// The first entry, in the order given, one of whose destination card folders is one of these
// (compared cleaned, without trailing slashes, letter case as written); else the first whose
// folder is one of these reached through a symbolic link (on either side), compared by real path.
std::optional<HistoryEntry> entryOf(const QList<HistoryEntry>& entries, const QStringList& cardPaths);

} // namespace tarvo::HistoryRecorder
