#pragma once
// What the files of the ASC MHL reader share among themselves and nobody else uses: the drafts of
// records the streaming reader takes down, the thread that makes them, and small helpers.

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "records/MHLReader.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tarvo::MHLReader::Internal {

// The folder of a history whose files are read: by its path (this computer's own folders, tests),
// or below a card folder held, through it (a destination: no link on the way or at a name
// followed, no other mount entered, so that what the path leads to by now is never read).
class HistoryFolder {
public:
    explicit HistoryFolder(const QString& dir) : dir_(dir) {}
    explicit HistoryFolder(const CardFolder& card);

    // The path of a file of the history, for the texts.
    QString pathOf(const QString& name) const;
    // Whether anything stands at the name (a link too).
    bool has(const QString& name) const;
    // The bytes of a file of the history, read as any record of a card folder is (no link
    // followed, no FIFO waited on, no more than RecordFiles::maxBytes). Throws MHLXmlError naming
    // the path and the reason.
    QByteArray read(const QString& name) const;
    // A file of the history opened for reading (a plain file, no link followed). Throws
    // MHLXmlError naming the path and the reason.
    UniqueFd open(const QString& name) const;
    // The names in the folder; none when it cannot be listed.
    QStringList names() const;

private:
    // The same of a history named by its path (this computer's own files: tests, benchmarks, a
    // generation file named by its path), in RecordsByPath.cpp.
    bool hasByPath(const QString& name) const;
    QByteArray readByPath(const QString& name) const;
    UniqueFd openByPath(const QString& name) const;
    QStringList namesByPath() const;

    std::optional<CardFolder> card_;
    QString dir_;
};

// The error of a read of a history file as the reader tells it: the path and the reason.
[[noreturn]] void asXmlError(const IOError& e, const QString& path);

// The history of a folder known to be there (MHLReader::read).
std::optional<MHLHistory> readIn(const HistoryFolder& dir);
// A history that is not read, and why.
MHLHistory refusedHistory(const QString& why);

// The chain of the history folder (readChain).
std::optional<std::vector<MHLChainEntry>> readChainIn(const HistoryFolder& dir, QStringList& problems);
// One generation file of the folder parsed (parseGeneration).
MHLGeneration parseGenerationIn(const HistoryFolder& dir, const QString& name, int64_t seq);

// ASC MHL documents nest a few levels deep; a deeper one is refused before it can exhaust the
// stack of the tree walks.
constexpr int kMaxDepth = 256;

// A number padded to four digits, as generations are named in messages.
QString pad4(int64_t n);
// A decimal integer with an optional sign, nothing else; nothing when it does not fit.
std::optional<int64_t> parseSignedDecimal(const QString& text);
// A non-empty run of decimal digits that fits, nothing else.
std::optional<int64_t> parseDigits(const QString& text);

// Refuses (MHLXmlError) a root element other than name in uri, or a version other than 2.0.
void requireRoot(QStringView localName, QStringView namespaceUri, const std::optional<QString>& version,
                 const QString& name, const QString& uri, const QString& what);

// One record into the changes of its generation, after every record read before it.
void indexRecord(RecordMap::Run& files, RecordMap::Run& lastGood, const MHLFileList::Packed& record);

// Records as the reading thread takes them down: numbers and dates as they will stay, texts in one
// buffer. They are made into records on another thread (or after each batch, without one), so that
// the reading thread writes into buffers it reuses instead of into fresh memory for every record.
struct DraftHash {
    QString algorithm;
    std::optional<QString> action;
    size_t value = 0;     // the trimmed text, in the batch's text
    size_t valueSize = 0;
    size_t draft = 0;     // the record it belongs to, in the batch
};

struct Draft {
    std::optional<int64_t> size;
    std::optional<QDateTime> modified;
    size_t path = 0;      // the text as written, in the batch's text
    size_t pathSize = 0;
    size_t previous = 0;
    size_t previousSize = 0;
    bool hasPrevious = false;
    bool dropped = false; // a hash element without a path names no file
};

// The records of a generation read since the last batch, in reading order, with their hashes in
// reading order.
struct DraftBatch {
    std::vector<Draft> drafts;
    std::vector<DraftHash> hashes;
    std::u16string text;
    // Scratch: where each draft's hashes begin in order, the hashes by record, a cursor per draft.
    std::vector<size_t> firstHash, order, placed;
    std::vector<MHLFileList::HashText> hashTexts; // scratch: the hashes of the record being made

    // Where the text goes in the batch's text.
    size_t keep(QStringView view, size_t& size)
    {
        const size_t at = text.size();
        size = size_t(view.size());
        text.append(view.utf16(), size);
        return at;
    }
    QStringView view(size_t at, size_t size) const { return QStringView(text.data() + at, qsizetype(size)); }
    void clear()
    {
        drafts.clear();
        hashes.clear();
        text.clear();
    }
};

// The records of a batch at the end of the generation's files, and into the changes of the maps
// when they are wanted.
void makeRecords(DraftBatch& batch, int64_t seq, MHLFileList& files, RecordMap::Run* runFiles,
                 RecordMap::Run* runGood);

// Makes the records of a history and its maps on a thread of its own while its generations are
// still being read: batches of drafts are handed over once no record in them is open, in reading
// order, and the changes of a generation go into the maps when it was read whole (commit()). The
// maps and the generation's file list are the thread's alone until barrier().
class RecordBuilder {
public:
    RecordBuilder(RecordMap& files, RecordMap& lastGood);
    ~RecordBuilder();
    RecordBuilder(const RecordBuilder&) = delete;
    RecordBuilder& operator=(const RecordBuilder&) = delete;

    // The records of the batch go to the end of files; into the maps too when index.
    void add(std::unique_ptr<DraftBatch> batch, MHLFileList* files, int64_t seq, bool index);
    // A batch to fill: one handed back, else a new one. Waits while many are still to be made, so
    // that a slow thread never lets drafts pile up.
    std::unique_ptr<DraftBatch> spare();
    // The changes of the generation whose records were handed over go into the maps when it was
    // read whole (keep), else they are dropped.
    void commit(bool keep);
    // Waits until every batch handed over so far is made.
    void barrier();
    void finish();

private:
    static constexpr uint64_t kMaxWaiting = 4;

    struct Work {
        std::unique_ptr<DraftBatch> batch;
        MHLFileList* files = nullptr;
        int64_t seq = 0;
        bool index = false;
        bool commit = false;
        bool keep = false;
    };

    void push(Work work);
    void run();

    RecordMap& files_;
    RecordMap& lastGood_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> waiting_;
    std::vector<std::unique_ptr<DraftBatch>> spare_;
    uint64_t added_ = 0;
    uint64_t done_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// One generation read and proved in a single pass: the generation, or the reason it cannot be
// read, and the C4 id of the file's bytes when it was read whole as a generation (a file the
// reader gave up on is not read on for its id).
struct GenerationRead {
    std::optional<MHLGeneration> generation;
    QString error;
    std::optional<QString> c4;
};

// Reads and proves one generation; with a builder its records are made (and indexed when index)
// on the builder's thread.
GenerationRead readGeneration(const HistoryFolder& dir, const QString& name, int64_t seq, RecordBuilder* builder,
                              bool index);

// One generation file to read: its number, its name, and for a chained one the C4 id the chain
// gives it with the place its problem takes among the problems when the file does not match.
struct ReadingItem {
    int64_t seq = 0;
    QString name;
    std::optional<QString> c4;
    qsizetype problemSlot = -1;
    bool operator<(const ReadingItem& other) const
    {
        return std::tie(seq, name) < std::tie(other.seq, other.name);
    }
};

// The generations in the order of the numbers of their file names, for a history without a chain.
std::vector<ReadingItem> orderByName(const QStringList& names, QStringList& problems);
// The generations in the chain's order, each to be proved against its entry's C4 id.
std::vector<ReadingItem> orderByChain(const HistoryFolder& dir, const std::vector<MHLChainEntry>& chain,
                                      const QStringList& names, QStringList& problems);

} // namespace tarvo::MHLReader::Internal
