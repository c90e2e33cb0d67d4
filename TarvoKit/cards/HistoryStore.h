#pragma once
// The card history of this computer: "history.json" in a folder, one gzip file list per entry
// under "history/", and a lock file that orders every read-modify-write across threads and
// processes. A store keeps no state but its settings: every call reads the files anew.

#include "cards/HistoryEntry.h"
#include "platform/CardVolume.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/SourceScan.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

class HistoryStore {
public:
    static constexpr int currentVersion = 1;

    // What reading the document found.
    struct Read {
        enum class Kind { ok, newer, damaged, unreadable };
        Kind kind = Kind::ok;
        QList<HistoryEntry> entries;   // for ok and newer
        QString error;                 // for unreadable: the system's reason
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

private:
    // Renames the damaged document aside without replacing anything; false when it stays.
    bool setAsideCorrupt() const;
    void save(const QList<HistoryEntry>& entries) const;
    // Saves the entries: written, or failed with a line said.
    HistoryWrite saved(const QList<HistoryEntry>& entries) const;
    void say(const QString& line) const;

    QString folder_;
    double lockTimeout_;
    int maxEntries_;
};

} // namespace tarvo
