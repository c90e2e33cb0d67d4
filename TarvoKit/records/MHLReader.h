#pragma once
// Reads the ASC MHL history of a card folder back: every generation file that can be found and
// parsed, the chain, the newest (and newest good) record of every file, the ignore patterns, and a
// text for every problem found on the way. Reading never throws: whatever cannot be read becomes a
// problem text, so that callers can still use what is readable and tell the user what is wrong.
//
// The files come from outside disks, so the XML is read with a parser that never loads anything:
// documents with a DTD or with entity references other than the five predefined ones are refused.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarvo {

class CardFolder;

// One hash element of a file.
struct MHLHash {
    QString algorithm;             // the element's local name as written ("xxh64", "md5", …)
    QString value;                 // the element's text, white space trimmed
    std::optional<QString> action; // the "action" attribute, when present
    bool operator==(const MHLHash&) const = default;
};

// One hash element (a file) of a generation.
struct MHLFileRecord {
    QString path;                 // as written: blanks and tabs at its ends kept, a backslash a character
    std::optional<int64_t> size;
    std::optional<QDateTime> modified;
    std::vector<MHLHash> hashes;
    int64_t generation = 0;
    std::optional<QString> previousPath;

    // True when any of its hashes has the action "failed".
    bool failed() const;
    bool operator==(const MHLFileRecord&) const = default;
};

// A forward iterator over the places 0 … n of an owner that makes each value as it is read (the
// owner's valueAt): the values are not stored as they are handed out.
template <typename Owner, typename Value>
class MadeIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    struct Arrow {
        Value value;
        const Value* operator->() const { return &value; }
    };

    MadeIterator() = default;
    MadeIterator(const Owner* owner, size_t at) : owner_(owner), at_(at) {}
    Value operator*() const { return owner_->valueAt(at_); }
    Arrow operator->() const { return Arrow{**this}; }
    MadeIterator& operator++()
    {
        ++at_;
        return *this;
    }
    MadeIterator operator++(int)
    {
        MadeIterator before = *this;
        ++at_;
        return before;
    }
    bool operator==(const MadeIterator& other) const { return at_ == other.at_; }
    bool operator!=(const MadeIterator& other) const { return at_ != other.at_; }

private:
    const Owner* owner_ = nullptr;
    size_t at_ = 0;
};

// The records of one generation, held compactly: a card of a million frames lists a million
// files, and a record made of its own strings costs several times its text in fresh memory. Each
// record is a fixed entry whose texts (path, previous path, hash values) lie one after the other
// in large shared blocks; a record is made whole (an MHLFileRecord) when it is asked for. Entries
// and texts never move once added, so maps may point at them while more records are added, and
// moving the list keeps them where they are.
class MHLFileList {
public:
    struct PackedHash {
        const QString* algorithm = nullptr; // one shared copy per name in the list
        const QString* action = nullptr;    // nothing when the hash has none
        uint32_t valueSize = 0;             // the value's text follows the record's texts before it
    };
    struct Packed {
        const char16_t* text = nullptr;     // the path, the previous path, then each hash's value
        const PackedHash* hashes = nullptr;
        const QDateTime* otherDate = nullptr; // a date that is not a plain UTC moment, kept whole
        int64_t size = 0;
        int64_t modifiedMs = 0;
        int64_t generation = 0;
        uint32_t pathSize = 0;
        uint32_t previousSize = 0;
        uint32_t hashCount = 0;
        bool hasSize = false;
        bool hasModified = false;
        bool hasPrevious = false;

        QStringView path() const { return QStringView(text, qsizetype(pathSize)); }
        QStringView previousPath() const { return QStringView(text + pathSize, qsizetype(previousSize)); }
        bool failed() const;
        MHLFileRecord record() const;
    };

    using const_iterator = MadeIterator<MHLFileList, MHLFileRecord>;
    using iterator = const_iterator;

    MHLFileList() = default;
    // A copy packs its own records (the entries point into their own blocks).
    MHLFileList(const MHLFileList& other);
    MHLFileList& operator=(const MHLFileList& other);
    MHLFileList(MHLFileList&&) noexcept = default;
    MHLFileList& operator=(MHLFileList&&) noexcept = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    MHLFileRecord operator[](size_t at) const { return packed(at).record(); }
    MHLFileRecord valueAt(size_t at) const { return (*this)[at]; }
    MHLFileRecord front() const { return (*this)[0]; }
    MHLFileRecord back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }
    const Packed& packed(size_t at) const { return entries_[at / kEntriesPerBlock][at % kEntriesPerBlock]; }

    void push_back(const MHLFileRecord& record);

    // A hash as a reader takes it down.
    struct HashText {
        QStringView algorithm;
        std::optional<QStringView> action;
        QStringView value;
    };
    // Adds a record from its parts. A path is kept as written: its separator is "/", and a
    // backslash is a character of a name (a folder card on Linux can hold one), as the tools that
    // verify a drive take it.
    const Packed& add(QStringView path, const std::optional<QStringView>& previousPath,
                      const std::vector<HashText>& hashes, std::optional<int64_t> size,
                      const std::optional<QDateTime>& modified, int64_t generation);

    bool operator==(const MHLFileList& other) const;

private:
    static constexpr size_t kEntriesPerBlock = 4096;
    static constexpr size_t kTextBlock = size_t(1) << 18;   // characters
    static constexpr size_t kHashBlock = 4096;

    const QString* name(QStringView text);
    // Room for a record with texts of this total length and this many hashes.
    Packed& reserve(size_t textSize, size_t hashCount);
    // Appends text to the record reserved last.
    void appendText(QStringView text);

    std::vector<std::unique_ptr<Packed[]>> entries_;
    size_t size_ = 0;
    std::vector<std::unique_ptr<char16_t[]>> texts_;
    size_t textFree_ = 0;   // characters left in the last text block
    char16_t* textEnd_ = nullptr;
    char16_t* cursor_ = nullptr; // where the record added last takes its next text
    std::vector<std::unique_ptr<PackedHash[]>> hashes_;
    size_t hashFree_ = 0;
    PackedHash* hashEnd_ = nullptr;
    std::vector<std::unique_ptr<QString>> names_;
    std::vector<std::unique_ptr<QDateTime>> dates_;
};

struct MHLGeneration {
    int64_t seq = 0;
    QString fileName;
    QStringList ignore;
    MHLFileList files;
    bool operator==(const MHLGeneration&) const = default;
};

struct MHLChainEntry {
    int64_t seq = 0;
    QString path;
    QString c4;
    bool operator==(const MHLChainEntry&) const = default;
};

// Records of a history by path, read like a map of records. A key is the path as written, letter
// case and all: a case-sensitive card holds names that differ only by case, and each is a file of
// its own. Each record is held once, by its generation; the map only points at it, in one sorted
// array, so that a history of a million files holds neither a second copy of every path nor a
// heap node per file. A record is made whole when it is read from the map.
class RecordMap {
    struct Slot {
        const MHLFileList::Packed* record = nullptr;
        bool erase = false; // (in a run) the record's previous path leaves the map
    };

public:
    using Entry = std::pair<QString, MHLFileRecord>;

    using const_iterator = MadeIterator<RecordMap, Entry>;
    using iterator = const_iterator;

    // The changes one generation makes to a map, in reading order; apply() makes them all at once.
    class Run {
    public:
        void set(const MHLFileList::Packed* record);
        // The record's previous path leaves the map (the record must have one).
        void erasePrevious(const MHLFileList::Packed* record);
        bool empty() const { return slots_.empty(); }

    private:
        friend class RecordMap;
        void add(Slot slot);
        std::vector<Slot> slots_;
        std::vector<size_t> starts_; // where a key not above the one before it begins a stretch
    };

    RecordMap() = default;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots_.size()); }
    const_iterator find(const QString& key) const;
    // The record of the key; throws std::out_of_range when there is none.
    MHLFileRecord at(const QString& key) const;
    size_t count(const QString& key) const { return find(key) != end() ? 1 : 0; }
    // The key and record at a place in key order.
    Entry valueAt(size_t at) const { return Entry(keyAt(at), slots_[at].record->record()); }
    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }

    // The records must outlive the map's use of them: the history's own generations hold them.
    // A later change of a key wins over an earlier one, in the run and in the map.
    void apply(Run run);
    void clear();

    // Same keys with equal records.
    bool operator==(const RecordMap& other) const;

private:
    // The text a slot is ordered by: the record's path, or its previous path when it erases.
    static QStringView textOf(const Slot& slot);
    QString keyAt(size_t at) const;

    std::vector<Slot> slots_; // sorted by key, each key once
};

struct MHLHistory {
    std::vector<MHLGeneration> generations;        // in reading order
    RecordMap files;                               // path → newest record
    RecordMap lastGood;                            // path → newest record not failed
    QStringList ignore;                            // all generations' patterns, each once
    std::vector<MHLChainEntry> chain;
    QStringList chainProblems;

    MHLHistory() = default;
    // A copy points its maps at its own generations.
    MHLHistory(const MHLHistory& other);
    MHLHistory& operator=(const MHLHistory& other);
    MHLHistory(MHLHistory&&) noexcept = default;
    MHLHistory& operator=(MHLHistory&&) noexcept = default;

    // The newest record of a path, named exactly as written.
    std::optional<MHLFileRecord> record(const QString& path) const;
    // True when the history's ignore patterns leave the report folder out.
    bool ignoresReportFolder() const;
    // Fills files and lastGood from the generations: later generations win, a record replaces the
    // one of its path and of the path it was renamed from, and only records that did not fail
    // count as the last good one.
    void index();
    bool operator==(const MHLHistory&) const = default;
};

// A value in an ASC MHL file that is not what it must be.
class MHLFormatError : public std::runtime_error {
public:
    explicit MHLFormatError(const QString& what);
    QString what_;
};

// A file that cannot be read or is not well-formed XML (or carries a DTD or entity references).
class MHLXmlError : public std::runtime_error {
public:
    explicit MHLXmlError(const QString& message);
};

// A parsed XML element: namespace name, local name, attributes (by their names as written), its
// own character data (the text directly inside it, not that of its child elements), and its
// element children in document order. The tree holds each piece of text once, so its memory
// stays proportional to the document.
struct XmlElement {
    QString localName;
    QString namespaceUri;
    std::vector<std::pair<QString, QString>> attributes;
    QString text;
    std::vector<std::unique_ptr<XmlElement>> children;

    // The value of the attribute with this plain (unprefixed) name.
    std::optional<QString> attribute(const QString& name) const;
};

namespace MHLReader {

inline const QString mhlNamespace = QStringLiteral("urn:ASC:MHL:v2.0");
inline const QString directoryNamespace = QStringLiteral("urn:ASC:MHL:DIRECTORY:v2.0");

// The history of <card folder>/ascmhl, read through the card folder held (no link on the way or at
// a name followed, no other mount entered); nothing when that is not a folder, or when no
// generation could be read and no problem was found. Never throws: a history that is a link, or
// that cannot be reached through the folder, is a history with that problem.
std::optional<MHLHistory> read(const CardFolder& card);
// The same by the card folder's path, for this computer's own folders (tests, benchmarks).
std::optional<MHLHistory> read(const QString& cardPath);

// The chain entries sorted by sequence number; nothing when there is no chain file or it cannot be
// read (then a problem text was appended). Of the card folder held, through it; or by the history
// folder's path, for this computer's own folders (tests).
std::optional<std::vector<MHLChainEntry>> readChain(const CardFolder& card, QStringList& problems);
std::optional<std::vector<MHLChainEntry>> readChain(const CardFolder& card);
std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir, QStringList& problems);
std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir);

// Parses one generation file by its path (tests), giving it the sequence number. Throws
// MHLXmlError.
MHLGeneration parseGeneration(const QString& path, int64_t seq);

// A date of an ASC MHL file ("2025-06-01T14:30:05+02:00", "…Z", fractions, no zone = UTC).
std::optional<QDateTime> parseDate(const QString& text);

// The leading number of a generation file name ("0001_A001_x.mhl" gives 1).
std::optional<int64_t> leadingNumber(const QString& fileName);

// XML utilities.
// Parses a whole document and returns its root element. Throws MHLXmlError.
std::unique_ptr<XmlElement> parseXml(const QByteArray& bytes);
// The same of a file by its path (a file of this computer: benchmarks), read as a record is (no
// symbolic link, FIFO, device or folder; at most RecordFiles::maxBytes).
std::unique_ptr<XmlElement> parseXmlFile(const QString& path);
std::vector<const XmlElement*> elements(const XmlElement* node);
std::vector<const XmlElement*> children(const XmlElement* node, const QString& name,
                                        const QString& uri);
std::vector<const XmlElement*> descendants(const XmlElement* start, const QString& name,
                                           const QString& uri);
// The text of an error for a problem message.
QString describe(const std::exception& error);

} // namespace MHLReader
} // namespace tarvo
