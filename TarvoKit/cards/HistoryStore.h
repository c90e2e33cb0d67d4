#pragma once
// The card history of this computer: "history.json" in a folder, one gzip file list per entry
// under "history/", and a lock file that orders every read-modify-write across threads and
// processes.
//
// A record must not cost more as the history grows: once the document is larger than a few
// dozen KiB, a change is appended as one line to "history.journal" beside it (written and synced
// before the change counts as made) instead of rewriting the whole document, and the journal is
// folded back into the document by the change that makes it as large as the document, so that
// reading it never costs more than reading the document twice. The history is the document with
// the journal's lines applied in order; a line cut short by a crash was never reported as written
// and is ignored. What a process has read is kept in memory and checked against the files (their
// identity, size and times, and the journal's length) under the lock at every use, so a change
// made by another process is always seen: only the lines it added are read.
//
// A document that may have a journal beside it has version 2 and a mark (its "journal" member)
// that every line of its journal names: a version that knows no journal reads it as newer and
// leaves it alone, and a line is applied only to the document it was written against. A small
// document without a journal keeps version 1, which every version reads and writes.
//
// Nothing that cannot be read is taken for an empty history, and nothing stops the records in
// silence: a document that is no history file (a folder, a FIFO, a device, empty, larger than
// any history, not the JSON of one) is set aside with its journal; a journal that cannot be read
// or written, or some of whose lines cannot be read, is set aside alone, and the history is the
// document with every line that could be read. What is set aside keeps its name with
// ".corrupt-" and the local time, is logged, and is named to the window (takeSetAside).
#include "cards/HistoryEntry.h"
#include "cards/HistoryJournal.h"
#include "platform/CardVolume.h"
#include "platform/VolumeFacts.h"
#include "platform/PathText.h"
#include "foundation/SourceScan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

// What this process holds of one history folder (the entries and the files they were read from).
struct HistoryCache;

class HistoryStore {
public:
    // The newest version of the document this build reads and writes (see above).
    static constexpr int currentVersion = 2;

    // What reading the document found.
    struct Read {
        enum class Kind { ok, newer, damaged, unreadable };
        Kind kind = Kind::ok;
        QList<HistoryEntry> entries;   // for ok and newer
        QString error;                 // for unreadable, and for a journal that could not be read
        // The journal, or some of its lines, could not be read: the entries are the document's
        // with every line that could be; the journal is set aside under the lock.
        bool journalDamaged = false;
    };

    // The change of an update: given the stored entry with the id (or none), the entry to store
    // and, optionally, its new file list; none leaves the history as it is.
    using Change = std::function<std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>(
        const std::optional<HistoryEntry>&)>;

    HistoryStore(QString folder, double lockTimeout, int maxEntries);

    const QString& folder() const { return folder_; }
    double lockTimeout() const { return lockTimeout_; }
    int maxEntries() const { return maxEntries_; }
    // Receives the store's log lines; none by default.
    std::function<void(const QString&)> log;

    // Newest first. Reads under the lock, without it once the lock timeout has passed; a damaged
    // document (set aside when the lock is held) or an unreadable one gives an empty list.
    QList<HistoryEntry> load() const;
    // The same without the lock; never sets anything aside.
    QList<HistoryEntry> peek() const;
    // Read-modify-write under the lock; timeout none means the store's lock timeout.
    HistoryWrite update(const QString& id, std::optional<double> timeout, const Change& change) const;
    HistoryWrite remove(const QString& id, std::optional<double> timeout = std::nullopt) const;
    // Marks every earlier unfinished entry that the complete, verified entry with this id covers
    // as superseded by it: of the same card (the same card record when both have one), and every
    // file it knew is in the complete entry's list with the same size and time. An entry whose
    // files cannot be compared stays unfinished. Unchanged when the entry is not complete.
    HistoryWrite supersedeEarlier(const QString& id, std::optional<double> timeout = std::nullopt) const;
    // The user puts an unfinished entry aside; unchanged for any other.
    HistoryWrite dismiss(const QString& id, std::optional<double> timeout = std::nullopt) const;

    // The first entry of the card: with a key, one whose card record has that serial and
    // capacity; without, one without card record whose shape is the given one.
    std::optional<HistoryEntry> findForCard(const std::optional<CardKey>& key, const QString& shape,
                                            const std::optional<QList<HistoryEntry>>& entries = std::nullopt) const;
    static std::optional<HistoryEntry> findForCard(const QList<HistoryEntry>& entries,
                                                   const std::optional<CardKey>& key, const QString& shape);

    // The entry's stored file list; none when missing or damaged, or when the entry's id is not
    // one the store makes. Takes no lock.
    std::optional<QList<SourceFile>> readFileList(const HistoryEntry& entry) const;
    QString historyFile() const;
    // "history/<id>.files.gz" in the folder; none for an id that is not of the form newId()
    // makes, which could name a file anywhere ("../x").
    std::optional<QString> fileListPath(const QString& id) const;
    // Whether the id has the form newId() makes.
    static bool isEntryId(const QString& id);

    // "yyyyMMdd'T'HHmmss'Z'" of the UTC time, "-", eight random lower-case hexadecimal digits.
    static QString newId(const QDateTime& finished);

    // The document read as it lies on disk.
    Read read() const;

    // Drops what this process holds in memory of every history it read; the next use reads the
    // files again.
    static void forgetCached();

    // "history.journal" in the folder: the changes not yet folded into the document.
    QString journalFile() const;

    // One change as the journal holds it.
    using Step = HistoryJournal::Step;

    // The files of this folder that this process set aside since the last call, in the order it
    // did (any store, any thread): the window names them.
    QStringList takeSetAside() const;
    // Calls the watcher, on the thread that set it aside, with the history folder each time this
    // process sets a file of a history aside (a job's record, a reader, the end of a run), so that
    // the window names it then and not only at its next read of the history. The id unwatches.
    static int watchSetAside(std::function<void(const QString& folder)> watcher);
    static void unwatchSetAside(int id);
    // Renames what stands at the path (a file of this folder: the document, the journal, the note
    // of unwritten records) aside under a free ".corrupt-" name, logged and kept for
    // takeSetAside; the name, or none when it stays where it is.
    std::optional<QString> setAside(const QString& path) const;

private:
    // Renames the damaged document (and journal) aside without replacing anything; false when
    // one stays.
    bool setAsideCorrupt() const;
    // Writes the entries whole; marked (for a journal beside it), or so when it is large. The
    // document's mark, empty for the plain form.
    QString save(const QList<HistoryEntry>& entries, bool marked) const;
    // The read's entries (the document and what could be read of the journal) written whole and
    // the journal set aside; false when the document could not be written.
    bool settleJournal(HistoryCache& cached, const Read& read) const;
    // current(), with a journal that could not be read settled; unreadable when that failed.
    Read settled(HistoryCache& cached) const;
    // The history as it is now, from memory when the files are those last read; under the lock.
    Read current(HistoryCache& cached) const;
    // Stores the change that turns the cached entries into `after`: a line in the journal, or the
    // whole document while it is small. Written, or failed with a line said.
    HistoryWrite commit(HistoryCache& cached, const Step& step, QList<HistoryEntry> after) const;
    // Writes the history whole into the document and drops the journal; under the lock.
    void fold(HistoryCache& cached) const;
    void say(const QString& line) const;

    QString folder_;
    double lockTimeout_;
    int maxEntries_;
};

} // namespace tarvo
