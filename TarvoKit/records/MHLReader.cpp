#include "records/MHLReader.h"

#include "foundation/C4.h"
#include "foundation/IO.h"
#include "foundation/Errors.h"
#include "foundation/Layout.h"
#include "platform/FileCalls.h"
#include "platform/SerialQueue.h"
#include "records/IgnorePatterns.h"
#include "records/RecordFiles.h"

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace tarvo {

namespace {

QString pad4(int64_t n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    while (digits.size() < 4 - (n < 0 ? 1 : 0))
        digits.prepend(u'0');
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

// ASC MHL documents nest a few levels deep; a deeper one is refused before it can exhaust the
// stack of the tree walks.
constexpr int kMaxDepth = 256;

// The bytes of a file of the history, read as any record of a card folder is (no link followed,
// no FIFO waited on, no more than RecordFiles::maxBytes); the error names the path and the reason.
QByteArray readWholeFile(const QString& path)
{
    try {
        return RecordFiles::read(path);
    } catch (const IOError& e) {
        if (e.op == QLatin1String("read") && (e.code == EINVAL || e.code == EISDIR))
            throw MHLXmlError(path + QStringLiteral(" is not a regular file"));
        throw MHLXmlError(e.description());
    }
}

// A decimal integer with an optional sign, nothing else; nothing when it does not fit.
std::optional<int64_t> parseSignedDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    uint64_t value = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const uint64_t digit = c - u'0';
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative)
        return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1
            ? std::numeric_limits<int64_t>::min()
            : -int64_t(value);
    return int64_t(value);
}

// A non-empty run of decimal digits that fits, nothing else.
std::optional<int64_t> parseDigits(const QString& text)
{
    if (text.isEmpty() || text.at(0) == u'+' || text.at(0) == u'-')
        return std::nullopt;
    return parseSignedDecimal(text);
}

const XmlElement* firstChild(const XmlElement* node, const QString& name, const QString& uri)
{
    const auto found = MHLReader::children(node, name, uri);
    return found.empty() ? nullptr : found.front();
}

void collectDescendants(const XmlElement* e, const QString& name, const QString& uri,
                        std::vector<const XmlElement*>& out)
{
    if (e->localName == name && e->namespaceUri == uri)
        out.push_back(e);
    for (const auto& child : e->children)
        collectDescendants(child.get(), name, uri, out);
}

// A file of another version or of no namespace at all would otherwise read as an empty list:
// a history that silently lists nothing would let every file pass unchecked.
void requireRoot(QStringView localName, QStringView namespaceUri, const std::optional<QString>& version,
                 const QString& name, const QString& uri, const QString& what)
{
    const QString found = namespaceUri.isEmpty()
        ? localName.toString() + QStringLiteral(" without a namespace")
        : localName.toString() + QStringLiteral(" in ") + namespaceUri.toString();
    if (localName != name || namespaceUri != uri)
        throw MHLXmlError(QStringLiteral("not an ASC MHL 2.0 ") + what + QStringLiteral(" (the document is ") + found
                          + QStringLiteral(", this version reads ") + name + QStringLiteral(" in ") + uri
                          + QStringLiteral(")"));
    if (version && version->trimmed() != QStringLiteral("2.0"))
        throw MHLXmlError(QStringLiteral("ASC MHL version ") + version->trimmed()
                          + QStringLiteral(" cannot be read, only version 2.0"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool MHLFileRecord::failed() const
{
    return std::any_of(hashes.begin(), hashes.end(), [](const MHLHash& h) {
        return h.action && *h.action == QStringLiteral("failed");
    });
}

// ---------------------------------------------------------------------------------------------
// Compact records

bool MHLFileList::Packed::failed() const
{
    return std::any_of(hashes, hashes + hashCount, [](const PackedHash& h) {
        return h.action && *h.action == QLatin1String("failed");
    });
}

MHLFileRecord MHLFileList::Packed::record() const
{
    MHLFileRecord r;
    r.path = path().toString();
    if (hasSize) r.size = size;
    if (hasModified) r.modified = otherDate ? *otherDate : QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC);
    r.generation = generation;
    if (hasPrevious) r.previousPath = previousPath().toString();
    r.hashes.reserve(hashCount);
    const char16_t* value = text + pathSize + previousSize;
    for (uint32_t i = 0; i < hashCount; ++i) {
        const PackedHash& h = hashes[i];
        r.hashes.push_back(MHLHash{*h.algorithm, QStringView(value, qsizetype(h.valueSize)).toString(),
                                   h.action ? std::optional<QString>(*h.action) : std::nullopt});
        value += h.valueSize;
    }
    return r;
}

MHLFileList::MHLFileList(const MHLFileList& other)
{
    for (size_t i = 0; i < other.size(); ++i) push_back(other[i]);
}

MHLFileList& MHLFileList::operator=(const MHLFileList& other)
{
    if (this != &other) {
        MHLFileList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MHLFileList::Packed& MHLFileList::reserve(size_t textSize, size_t hashCount)
{
    if (size_ / kEntriesPerBlock >= entries_.size()) entries_.push_back(std::make_unique<Packed[]>(kEntriesPerBlock));
    Packed& p = entries_[size_ / kEntriesPerBlock][size_ % kEntriesPerBlock];
    ++size_;
    if (textSize > textFree_) {
        // Left uninitialised: every character is written before it is read.
        const size_t n = std::max(kTextBlock, textSize);
        texts_.emplace_back(new char16_t[n]);
        textEnd_ = texts_.back().get();
        textFree_ = n;
    }
    p.text = textEnd_;
    cursor_ = textEnd_;
    textEnd_ += textSize;
    textFree_ -= textSize;
    if (hashCount > hashFree_) {
        const size_t n = std::max(kHashBlock, hashCount);
        hashes_.emplace_back(new PackedHash[n]);
        hashEnd_ = hashes_.back().get();
        hashFree_ = n;
    }
    p.hashes = hashEnd_;
    p.hashCount = uint32_t(hashCount);
    hashEnd_ += hashCount;
    hashFree_ -= hashCount;
    return p;
}

void MHLFileList::appendText(QStringView text, bool slashes)
{
    const char16_t* from = text.utf16();
    const qsizetype n = text.size();
    if (!slashes) {
        std::copy(from, from + n, cursor_);
    } else {
        for (qsizetype i = 0; i < n; ++i) cursor_[i] = from[i] == u'\\' ? u'/' : from[i];
    }
    cursor_ += n;
}

const QString* MHLFileList::name(QStringView text)
{
    // A handful of names serve almost every history; a file that makes up names by the thousand
    // keeps each one on its own rather than being searched through for every hash.
    constexpr size_t kSearched = 32;
    for (size_t i = 0; i < std::min(kSearched, names_.size()); ++i)
        if (*names_[i] == text) return names_[i].get();
    names_.push_back(std::make_unique<QString>(text.toString()));
    return names_.back().get();
}

const MHLFileList::Packed& MHLFileList::add(QStringView path, const std::optional<QStringView>& previousPath,
                                            const std::vector<HashText>& hashes, std::optional<int64_t> size,
                                            const std::optional<QDateTime>& modified, int64_t generation,
                                            bool slashes)
{
    size_t textSize = size_t(path.size()) + (previousPath ? size_t(previousPath->size()) : 0);
    for (const HashText& h : hashes) textSize += size_t(h.value.size());
    Packed& p = reserve(textSize, hashes.size());
    appendText(path, slashes);
    p.pathSize = uint32_t(path.size());
    p.hasPrevious = previousPath.has_value();
    p.previousSize = 0;
    if (previousPath) {
        appendText(*previousPath, slashes);
        p.previousSize = uint32_t(previousPath->size());
    }
    for (size_t i = 0; i < hashes.size(); ++i) {
        appendText(hashes[i].value, false);
        PackedHash& h = const_cast<PackedHash&>(p.hashes[i]);
        h.algorithm = name(hashes[i].algorithm);
        h.action = hashes[i].action ? name(*hashes[i].action) : nullptr;
        h.valueSize = uint32_t(hashes[i].value.size());
    }
    p.hasSize = size.has_value();
    p.size = size.value_or(0);
    p.hasModified = modified.has_value();
    p.otherDate = nullptr;
    if (modified && modified->isValid() && modified->timeSpec() == Qt::UTC) {
        p.modifiedMs = modified->toMSecsSinceEpoch();
    } else if (modified) {
        dates_.push_back(std::make_unique<QDateTime>(*modified));
        p.otherDate = dates_.back().get();
    }
    p.generation = generation;
    return p;
}

void MHLFileList::push_back(const MHLFileRecord& record)
{
    std::vector<HashText> hashes;
    hashes.reserve(record.hashes.size());
    for (const MHLHash& h : record.hashes)
        hashes.push_back({h.algorithm, h.action ? std::optional<QStringView>(*h.action) : std::nullopt, h.value});
    add(record.path, record.previousPath ? std::optional<QStringView>(*record.previousPath) : std::nullopt, hashes,
        record.size, record.modified, record.generation, false);
}

bool MHLFileList::operator==(const MHLFileList& other) const
{
    if (size_ != other.size_) return false;
    for (size_t i = 0; i < size_; ++i)
        if (!((*this)[i] == other[i])) return false;
    return true;
}

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Compares two keys as QString compares them, the first (and the second when lowerB) with its
// ASCII capitals lowered: for a path of ASCII alone that is its lower-cased form, and a key
// lowered already has no capitals left.
int compareKeys(QStringView a, QStringView b, bool lowerB)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = asciiLower(pa[i]);
        const char16_t cb = lowerB ? asciiLower(pb[i]) : pb[i];
        if (ca == cb) continue;
        // Beyond ASCII both texts are what they stand for: QString's own order decides.
        if (ca >= 0x80 && cb >= 0x80) return a.sliced(i).compare(b.sliced(i));
        return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

} // namespace

QStringView RecordMap::textOf(const Slot& slot, const std::vector<QString>& lowered)
{
    if (slot.lowered >= 0) return lowered[size_t(slot.lowered)];
    return slot.erase ? slot.record->previousPath() : slot.record->path();
}

QString RecordMap::keyAt(size_t at) const
{
    const Slot& slot = slots_[at];
    return slot.lowered >= 0 ? lowered_[size_t(slot.lowered)] : slot.record->path().toString().toLower();
}

void RecordMap::Run::add(Slot slot, QStringView text)
{
    if (!isAscii(text)) {
        slot.lowered = int32_t(lowered_.size());
        lowered_.push_back(text.toString().toLower());
    }
    if (!slots_.empty() && compareKeys(textOf(slots_.back(), lowered_), textOf(slot, lowered_), true) >= 0)
        starts_.push_back(slots_.size());
    slots_.push_back(slot);
}

void RecordMap::Run::set(const MHLFileList::Packed* record)
{
    add(Slot{record, -1, false}, record->path());
}

void RecordMap::Run::erasePrevious(const MHLFileList::Packed* record)
{
    add(Slot{record, -1, true}, record->previousPath());
}

RecordMap::const_iterator RecordMap::find(const QString& key) const
{
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), key, [&](const Slot& slot, const QString& k) {
        return compareKeys(textOf(slot, lowered_), k, false) < 0;
    });
    if (it == slots_.end() || compareKeys(textOf(*it, lowered_), key, false) != 0) return end();
    return const_iterator(this, size_t(it - slots_.begin()));
}

MHLFileRecord RecordMap::at(const QString& key) const
{
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("RecordMap::at: no record of the key");
    return it->second;
}

void RecordMap::apply(Run run)
{
    std::vector<Slot>& changes = run.slots_;
    const std::vector<QString>& changeTexts = run.lowered_;
    const auto less = [&](const Slot& a, const Slot& b) {
        return compareKeys(textOf(a, changeTexts), textOf(b, changeTexts), true) < 0;
    };
    if (!run.starts_.empty()) {
        // The ascending stretches are merged two by two: a list nearly in order (a folder listed
        // out of turn) costs little more than one pass. Equal keys keep their reading order, so
        // that the last change of a key is last.
        std::vector<size_t> starts{0};
        starts.insert(starts.end(), run.starts_.begin(), run.starts_.end());
        while (starts.size() > 1) {
            std::vector<size_t> next;
            for (size_t k = 0; k < starts.size(); k += 2) {
                next.push_back(starts[k]);
                if (k + 1 >= starts.size()) break;
                const size_t end = k + 2 < starts.size() ? starts[k + 2] : changes.size();
                std::inplace_merge(changes.begin() + ptrdiff_t(starts[k]), changes.begin() + ptrdiff_t(starts[k + 1]),
                                   changes.begin() + ptrdiff_t(end), less);
            }
            starts = std::move(next);
        }
        size_t kept = 0;
        for (size_t i = 0; i < changes.size(); ++i) {
            if (i + 1 < changes.size() && !less(changes[i], changes[i + 1])) continue;
            changes[kept++] = changes[i];
        }
        changes.resize(kept);
    }
    const bool erases = std::any_of(changes.begin(), changes.end(), [](const Slot& s) { return s.erase; });
    if (slots_.empty() && !erases) {
        // The first generation of a history, listed in order: the run is the map.
        slots_ = std::move(changes);
        lowered_ = std::move(run.lowered_);
        return;
    }
    // Both are sorted: one merge, where a change of a key replaces (or, erasing, removes) what the
    // map had.
    std::vector<Slot> merged;
    std::vector<QString> texts;
    merged.reserve(slots_.size() + changes.size());
    const auto keep = [&](Slot slot, std::vector<QString>& from) {
        if (slot.lowered >= 0) {
            texts.push_back(std::move(from[size_t(slot.lowered)]));
            slot.lowered = int32_t(texts.size() - 1);
        }
        slot.erase = false;
        merged.push_back(slot);
    };
    size_t i = 0, j = 0;
    while (i < slots_.size() || j < changes.size()) {
        int order = 0;
        if (i == slots_.size()) order = 1;
        else if (j == changes.size()) order = -1;
        else order = compareKeys(textOf(slots_[i], lowered_), textOf(changes[j], run.lowered_), true);
        if (order < 0) {
            keep(slots_[i++], lowered_);
            continue;
        }
        if (order == 0) ++i;
        const Slot& change = changes[j++];
        if (!change.erase) keep(change, run.lowered_);
    }
    slots_ = std::move(merged);
    lowered_ = std::move(texts);
}

void RecordMap::clear()
{
    slots_.clear();
    lowered_.clear();
}

bool RecordMap::operator==(const RecordMap& other) const
{
    if (slots_.size() != other.slots_.size())
        return false;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (compareKeys(textOf(slots_[i], lowered_), textOf(other.slots_[i], other.lowered_), true) != 0
            || !(slots_[i].record->record() == other.slots_[i].record->record()))
            return false;
    }
    return true;
}

MHLHistory::MHLHistory(const MHLHistory& other)
    : generations(other.generations), ignore(other.ignore), chain(other.chain), chainProblems(other.chainProblems)
{
    index();
}

MHLHistory& MHLHistory::operator=(const MHLHistory& other)
{
    if (this != &other) {
        generations = other.generations;
        ignore = other.ignore;
        chain = other.chain;
        chainProblems = other.chainProblems;
        index();
    }
    return *this;
}

namespace {

// One record into the changes of its generation, after every record read before it.
void indexRecord(RecordMap::Run& files, RecordMap::Run& lastGood, const MHLFileList::Packed& record)
{
    if (record.hasPrevious && record.previousSize > 0
        && record.previousPath().toString().toLower() != record.path().toString().toLower()) {
        files.erasePrevious(&record);
        lastGood.erasePrevious(&record);
    }
    files.set(&record);
    if (!record.failed())
        lastGood.set(&record);
}

} // namespace

void MHLHistory::index()
{
    files.clear();
    lastGood.clear();
    for (const MHLGeneration& generation : generations) {
        RecordMap::Run runFiles, runGood;
        for (size_t i = 0; i < generation.files.size(); ++i)
            indexRecord(runFiles, runGood, generation.files.packed(i));
        files.apply(std::move(runFiles));
        lastGood.apply(std::move(runGood));
    }
}

std::optional<MHLFileRecord> MHLHistory::record(const QString& path) const
{
    const auto it = files.find(path.toLower());
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

bool MHLHistory::ignoresReportFolder() const
{
    return IgnorePatterns::ignored(Layout::reportDirName + QStringLiteral("/x"), ignore);
}

MHLFormatError::MHLFormatError(const QString& what)
    : std::runtime_error((QStringLiteral("invalid value ") + what).toStdString()), what_(what)
{
}

MHLXmlError::MHLXmlError(const QString& message) : std::runtime_error(message.toStdString()) {}

std::optional<QString> XmlElement::attribute(const QString& name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

namespace MHLReader {

// ---------------------------------------------------------------------------------------------
// XML

std::unique_ptr<XmlElement> parseXml(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(true);
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> stack;
    QString refusal;

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            // A history never needs a document type; refusing it rules out entity declarations,
            // external entities and entity expansion bombs in files from outside disks.
            refusal = QStringLiteral("a document type declaration is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::EntityReference:
            refusal = QStringLiteral("the entity reference &") + reader.name().toString()
                + QStringLiteral("; is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= size_t(kMaxDepth)) {
                reader.raiseError(QStringLiteral("the elements are nested too deeply"));
                break;
            }
            auto element = std::make_unique<XmlElement>();
            element->localName = reader.name().toString();
            element->namespaceUri = reader.namespaceUri().toString();
            const auto attrs = reader.attributes();
            element->attributes.reserve(attrs.size());
            for (const auto& a : attrs)
                element->attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            XmlElement* raw = element.get();
            if (stack.empty())
                root = std::move(element);
            else
                stack.back()->children.push_back(std::move(element));
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // An element keeps only its own text: copying every child's text into each parent
            // would make a deeply nested document cost its size times its depth.
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!stack.empty())
                stack.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        throw MHLXmlError(QStringLiteral("XML error at line ") + QString::number(reader.lineNumber())
                          + QStringLiteral(", column ") + QString::number(reader.columnNumber())
                          + QStringLiteral(": ") + reader.errorString());
    }
    if (!root)
        throw MHLXmlError(QStringLiteral("XML error: the document has no root element"));
    return root;
}

std::unique_ptr<XmlElement> parseXmlFile(const QString& path)
{
    return parseXml(readWholeFile(path));
}

QByteArray readBytes(const QString& path)
{
    return readWholeFile(path);
}

std::vector<const XmlElement*> elements(const XmlElement* node)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    out.reserve(node->children.size());
    for (const auto& child : node->children)
        out.push_back(child.get());
    return out;
}

std::vector<const XmlElement*> children(const XmlElement* node, const QString& name,
                                        const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    for (const auto& child : node->children) {
        if (child->localName == name && child->namespaceUri == uri)
            out.push_back(child.get());
    }
    return out;
}

std::vector<const XmlElement*> descendants(const XmlElement* start, const QString& name,
                                           const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (start)
        collectDescendants(start, name, uri, out);
    return out;
}

QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// ---------------------------------------------------------------------------------------------
// Small readers

std::optional<QDateTime> parseDate(const QString& input)
{
    // Blanks only, not line breaks.
    qsizetype begin = 0, end = input.size();
    while (begin < end && input.at(begin) == u' ')
        ++begin;
    while (end > begin && input.at(end - 1) == u' ')
        --end;
    QString text = input.mid(begin, end - begin);

    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0) {
        qsizetype runEnd = dot + 1;
        while (runEnd < text.size() && text.at(runEnd) >= u'0' && text.at(runEnd) <= u'9')
            ++runEnd;
        QString fraction = text.mid(dot + 1, runEnd - dot - 1);
        if (fraction.size() > 3)
            fraction.truncate(3);
        while (fraction.size() < 3)
            fraction += u'0';
        text = text.left(dot + 1) + fraction + text.mid(runEnd);
    }
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0) {
        const QString after = text.mid(t + 1);
        if (!after.contains(u'Z') && !after.contains(u'+') && !after.contains(u'-'))
            text += u'Z';
    }

    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{3}))?"
        "(?:(Z)|([+-])([0-9]{2}):?([0-9]{2}))$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int ms = m.capturedLength(7) > 0 ? m.captured(7).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.capturedLength(8) == 0) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QStringLiteral("-") ? -1 : 1);
    }
    QDateTime result(date, time, QTimeZone(offset));
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

std::optional<int64_t> leadingNumber(const QString& fileName)
{
    qsizetype run = 0;
    while (run < fileName.size() && fileName.at(run) >= u'0' && fileName.at(run) <= u'9')
        ++run;
    if (run == 0 || run >= fileName.size() || fileName.at(run) != u'_')
        return std::nullopt;
    return parseDigits(fileName.left(run));
}

// ---------------------------------------------------------------------------------------------
// Chain and generations

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir, QStringList& problems)
{
    const QString file = ascmhlDir + u'/' + Layout::mhlChainName;
    if (!QFileInfo::exists(file))
        return std::nullopt;
    std::vector<MHLChainEntry> entries;
    try {
        const auto root = parseXmlFile(file);
        requireRoot(root->localName, root->namespaceUri, std::nullopt, QStringLiteral("ascmhldirectory"),
                    directoryNamespace, QStringLiteral("chain"));
        for (const XmlElement* e : descendants(root.get(), QStringLiteral("hashlist"),
                                               directoryNamespace)) {
            MHLChainEntry entry;
            const QString nr = e->attribute(QStringLiteral("sequencenr")).value_or(QStringLiteral("0"));
            const auto seq = parseSignedDecimal(nr);
            if (!seq)
                throw MHLFormatError(QStringLiteral("sequencenr"));
            entry.seq = *seq;
            if (const XmlElement* p = firstChild(e, QStringLiteral("path"), directoryNamespace))
                entry.path = p->text.trimmed();
            if (const XmlElement* c = firstChild(e, QStringLiteral("c4"), directoryNamespace))
                entry.c4 = c->text.trimmed();
            entries.push_back(std::move(entry));
        }
    } catch (const std::exception& error) {
        problems << QStringLiteral("Cannot read ascmhl_chain.xml: ") + describe(error);
        return std::nullopt;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MHLChainEntry& a, const MHLChainEntry& b) { return a.seq < b.seq; });
    return entries;
}

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir)
{
    QStringList dropped;
    return readChain(ascmhlDir, dropped);
}

namespace {

// A generation file is read as it streams from the disk, never held whole: a card of a million
// frames writes generations of hundreds of megabytes. Up to this size a generation is read; a
// larger file is no history of a card and is refused unread.
constexpr int64_t kMaxGenerationBytes = int64_t(1) << 30;

// The SHA-512 of a generation's bytes, worked out on a thread of its own while the XML reader
// goes through the same bytes: the two together take little more than the parsing alone. At most
// a few blocks wait for it, so a slow hash never holds much of the file.
class BlockHasher {
public:
    BlockHasher()
        : thread_([this] { run(); })
    {
    }
    ~BlockHasher() { finish(); }
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    void add(const QByteArray& block)
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(block);
        ready_.notify_one();
    }
    // Waits until every block is hashed; the digest of them all.
    QByteArray finish()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
        return digest_;
    }

private:
    static constexpr size_t kMaxWaiting = 16;

    void run()
    {
        pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mhl-c4")).constData());
        QCryptographicHash sha(QCryptographicHash::Sha512);
        for (;;) {
            QByteArray block;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !waiting_.empty() || closed_; });
                if (waiting_.empty()) break;
                block = std::move(waiting_.front());
                waiting_.pop_front();
            }
            space_.notify_one();
            sha.addData(block);
        }
        digest_ = sha.result();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<QByteArray> waiting_;
    bool closed_ = false;
    QByteArray digest_;
    std::thread thread_;
};

// A generation file opened as outside input (no link followed, nothing but a plain file), read
// front to back by the XML reader while every byte also goes into the SHA-512 of its C4 id, so
// that one pass both parses the file and proves it against the chain.
class GenerationFile final : public QIODevice {
public:
    explicit GenerationFile(const QString& path) : path_(path)
    {
        try {
            RecordFiles::refuseLink(path);
        } catch (const IOError& e) {
            throw MHLXmlError(e.description());
        }
        fd_ = FileCalls::openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd_ < 0) throw MHLXmlError(IOError(QStringLiteral("open"), path, errno).description());
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int code = errno;
            FileCalls::closeFile(fd_);
            throw MHLXmlError(IOError(QStringLiteral("stat"), path, code).description());
        }
        if (!S_ISREG(st.st_mode)) {
            FileCalls::closeFile(fd_);
            throw MHLXmlError(path + QStringLiteral(" is not a regular file"));
        }
        if (int64_t(st.st_size) > kMaxGenerationBytes) {
            FileCalls::closeFile(fd_);
            throw MHLXmlError(tooLarge());
        }
        hasher_ = std::make_unique<BlockHasher>();
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~GenerationFile() override
    {
        hasher_.reset();
        if (fd_ >= 0) FileCalls::closeFile(fd_);
    }
    GenerationFile(const GenerationFile&) = delete;
    GenerationFile& operator=(const GenerationFile&) = delete;

    bool isSequential() const override { return true; }
    // The failed read that cut the file short, if one did.
    const std::optional<QString>& failure() const { return failure_; }

    // Reads whatever the XML reader left and gives the C4 id of all the file's bytes; nothing
    // when a read failed (then no id can be told).
    std::optional<QString> c4()
    {
        while (!failure_ && !atEnd_) {
            used_ = block_.size();
            nextBlock();
        }
        const QByteArray digest = hasher_->finish();
        if (failure_) return std::nullopt;
        return C4::ofSHA512(digest);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (failure_) return -1;
        if (used_ >= block_.size() && !atEnd_) nextBlock();
        if (failure_) return -1;
        const qint64 n = std::min<qint64>(maxSize, block_.size() - used_);
        if (n <= 0) return 0;
        std::memcpy(data, block_.constData() + used_, size_t(n));
        used_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qsizetype kBlock = qsizetype(1) << 20;

    void nextBlock()
    {
        // A new block each time: the hasher may still hold the last one.
        QByteArray block(kBlock, Qt::Uninitialized);
        const int64_t got = FileCalls::readAll(fd_, block.data(), size_t(kBlock), offset_);
        if (got < 0) {
            failure_ = IOError(QStringLiteral("read"), path_, errno).description();
            return;
        }
        block.truncate(qsizetype(got));
        if (got < kBlock) atEnd_ = true;
        offset_ += got;
        if (offset_ > kMaxGenerationBytes) {
            failure_ = tooLarge();
            return;
        }
        block_ = block;
        used_ = 0;
        if (got > 0) hasher_->add(block_);
    }

    QString tooLarge() const
    {
        return path_ + QStringLiteral(" is larger than %1 MiB, more than any ASC MHL generation of a card holds; it "
                                      "was not read.")
                           .arg(kMaxGenerationBytes >> 20);
    }

    QString path_;
    int fd_ = -1;
    int64_t offset_ = 0;
    bool atEnd_ = false;
    std::optional<QString> failure_;
    QByteArray block_;
    qsizetype used_ = 0;
    std::unique_ptr<BlockHasher> hasher_;
};

// The names and actions of almost every hash are a handful of words: one shared copy of each
// keeps a million records from holding a million copies of "xxh64" and "original".
QString shared(QStringView text, std::initializer_list<QStringView> known, const std::vector<QString>& copies)
{
    qsizetype i = 0;
    for (QStringView k : known) {
        if (k == text) return copies[size_t(i)];
        ++i;
    }
    return text.toString();
}

QString algorithmName(QStringView text)
{
    static const std::vector<QString> copies{QStringLiteral("xxh64"), QStringLiteral("xxh128"), QStringLiteral("md5"),
                                             QStringLiteral("sha1"), QStringLiteral("xxh3"), QStringLiteral("c4")};
    return shared(text, {u"xxh64", u"xxh128", u"md5", u"sha1", u"xxh3", u"c4"}, copies);
}

QString actionName(QStringView text)
{
    static const std::vector<QString> copies{QStringLiteral("original"), QStringLiteral("verified"),
                                             QStringLiteral("failed")};
    return shared(text, {u"original", u"verified", u"failed"}, copies);
}

// The date of a record in the form every writer uses ("2025-06-01T16:30:05+02:00" or "…Z"),
// read without a regular expression; every other form goes through parseDate. The results are
// the same.
std::optional<QDateTime> fastDate(QStringView t)
{
    const auto digit = [&](qsizetype i) { return t[i] >= u'0' && t[i] <= u'9'; };
    const auto num = [&](qsizetype i, int count) {
        int v = 0;
        for (int k = 0; k < count; ++k) v = v * 10 + (t[i + k].unicode() - u'0');
        return v;
    };
    if (t.size() != 20 && t.size() != 25) return std::nullopt;
    static constexpr int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i : digits)
        if (!digit(i)) return std::nullopt;
    if (t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':') return std::nullopt;
    int offset = 0;
    if (t.size() == 20) {
        if (t[19] != u'Z') return std::nullopt;
    } else {
        if ((t[19] != u'+' && t[19] != u'-') || !digit(20) || !digit(21) || t[22] != u':' || !digit(23) || !digit(24))
            return std::nullopt;
        const int hours = num(20, 2), minutes = num(23, 2);
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (t[19] == u'-' ? -1 : 1);
        // Beyond 14 hours no time zone exists; parseDate gives nothing for such an offset either.
        if (offset > 14 * 3600 || offset < -14 * 3600) return std::nullopt;
    }
    const QDate date(num(0, 4), num(5, 2), num(8, 2));
    const QTime time(num(11, 2), num(14, 2), num(17, 2));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    static const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
    const int64_t days = date.toJulianDay() - epochDay;
    const int64_t ms = days * 86400000 + int64_t(time.msecsSinceStartOfDay()) - int64_t(offset) * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<int64_t> digitsOf(QStringView text)
{
    // Up to 18 digits always fit; longer runs go the careful way.
    if (text.isEmpty() || text.size() > 18) return text.isEmpty() ? std::nullopt : parseDigits(text.toString());
    int64_t v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// One open element while a generation streams past: what it is to the history, and the text it
// gathers when its text is wanted.
struct Frame {
    enum class Text : uint8_t { none, pattern, path, previousPath, hash };
    Text text = Text::none;
    bool hashes = false;         // a hashes element: its hash children are file records
    bool ignore = false;         // an ignore element: its pattern children are patterns
    bool record = false;         // a hash element of a hashes element: one file record
    bool sawPath = false;        // (record) its first path child was read
    bool sawPrevious = false;    // (record) its first previousPath child was read
    qsizetype index = -1;        // the record (record, path, previousPath, hash) in the generation
    qsizetype hashIndex = -1;    // (hash) the hash in its record
    QString buffer;
};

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
    size_t path = 0;      // the trimmed text, in the batch's text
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
                 RecordMap::Run* runGood)
{
    // Each record's hashes together, in reading order (a record's hashes are read while it is
    // open, and records may only interleave in a file that nests them).
    const size_t n = batch.drafts.size();
    batch.firstHash.assign(n + 1, 0);
    for (const DraftHash& h : batch.hashes) ++batch.firstHash[h.draft + 1];
    for (size_t i = 0; i < n; ++i) batch.firstHash[i + 1] += batch.firstHash[i];
    batch.order.resize(batch.hashes.size());
    batch.placed.assign(batch.firstHash.begin(), batch.firstHash.end() - 1);
    for (size_t k = 0; k < batch.hashes.size(); ++k) batch.order[batch.placed[batch.hashes[k].draft]++] = k;

    for (size_t i = 0; i < n; ++i) {
        const Draft& d = batch.drafts[i];
        if (d.dropped) continue;
        const size_t first = batch.firstHash[i], count = batch.firstHash[i + 1] - first;
        batch.hashTexts.clear();
        for (size_t k = first; k < first + count; ++k) {
            const DraftHash& h = batch.hashes[batch.order[k]];
            batch.hashTexts.push_back({h.algorithm, h.action ? std::optional<QStringView>(*h.action) : std::nullopt,
                                       batch.view(h.value, h.valueSize)});
        }
        const MHLFileList::Packed& r = files.add(
            batch.view(d.path, d.pathSize),
            d.hasPrevious ? std::optional<QStringView>(batch.view(d.previous, d.previousSize)) : std::nullopt,
            batch.hashTexts, d.size, d.modified, seq, true);
        if (runFiles) indexRecord(*runFiles, *runGood, r);
    }
}

// Makes the records of a history and its maps on a thread of its own while its generations are
// still being read: batches of drafts are handed over once no record in them is open, in reading
// order, and the changes of a generation go into the maps when it was read whole (commit()). The
// maps and the generation's file list are the thread's alone until barrier().
class RecordBuilder {
public:
    RecordBuilder(RecordMap& files, RecordMap& lastGood)
        : files_(files), lastGood_(lastGood), thread_([this] { run(); })
    {
    }
    ~RecordBuilder() { finish(); }
    RecordBuilder(const RecordBuilder&) = delete;
    RecordBuilder& operator=(const RecordBuilder&) = delete;

    // The records of the batch go to the end of files; into the maps too when index.
    void add(std::unique_ptr<DraftBatch> batch, MHLFileList* files, int64_t seq, bool index)
    {
        push(Work{std::move(batch), files, seq, index, false});
    }
    // A batch to fill: one handed back, else a new one. Waits while many are still to be made, so
    // that a slow thread never lets drafts pile up.
    std::unique_ptr<DraftBatch> spare()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return added_ - done_ < kMaxWaiting; });
        if (spare_.empty()) return std::make_unique<DraftBatch>();
        auto batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }
    // The changes of the generation whose records were handed over go into the maps when it was
    // read whole (keep), else they are dropped.
    void commit(bool keep) { push(Work{nullptr, nullptr, 0, false, true, keep}); }
    // Waits until every batch handed over so far is made.
    void barrier()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ == added_; });
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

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

    void push(Work work)
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(work));
        ++added_;
        changed_.notify_all();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mhl-index")).constData());
        RecordMap::Run files, lastGood;
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !waiting_.empty() || closed_; });
                if (waiting_.empty()) return;
                work = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (work.batch) {
                makeRecords(*work.batch, work.seq, *work.files, work.index ? &files : nullptr,
                            work.index ? &lastGood : nullptr);
                work.batch->clear();
            }
            if (work.commit && work.keep) {
                files_.apply(std::exchange(files, {}));
                lastGood_.apply(std::exchange(lastGood, {}));
            }
            if (work.commit && !work.keep) files = lastGood = RecordMap::Run();
            {
                std::lock_guard lock(mutex_);
                if (work.batch) spare_.push_back(std::move(work.batch));
                ++done_;
            }
            changed_.notify_all();
        }
    }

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

// With a builder the records are made on its thread as the parsing goes on (and indexed when
// index). A batch is handed over only when no record in it is open, so that the drafts of a batch
// are final when it goes.
MHLGeneration streamGeneration(GenerationFile& file, const QString& path, int64_t seq,
                               RecordBuilder* builder = nullptr, bool index = false)
{
    constexpr size_t kBatch = 4096;
    qsizetype openRecords = 0;
    const QString& ns = mhlNamespace;
    MHLGeneration generation;
    generation.seq = seq;
    generation.fileName = path.section(u'/', -1);
    std::unique_ptr<DraftBatch> batch = builder ? builder->spare() : std::make_unique<DraftBatch>();
    const auto handOver = [&] {
        if (batch->drafts.empty()) return;
        if (builder) {
            builder->add(std::move(batch), &generation.files, seq, index);
            batch = builder->spare();
            return;
        }
        makeRecords(*batch, seq, generation.files, nullptr, nullptr);
        batch->clear();
    };
    try {
        QXmlStreamReader reader(&file);
        reader.setNamespaceProcessing(true);
        // Frames are kept for reuse, so that the text buffers keep their capacity from file to file.
        std::vector<Frame> frames(16);
        qsizetype depth = 0;
        bool sawRoot = false;
        QString lastDateText;
        std::optional<QDateTime> lastDate;

        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            switch (token) {
            case QXmlStreamReader::DTD:
                // A history never needs a document type; refusing it rules out entity declarations,
                // external entities and entity expansion bombs in files from outside disks.
                reader.raiseError(QStringLiteral("a document type declaration is not allowed"));
                break;
            case QXmlStreamReader::EntityReference:
                reader.raiseError(QStringLiteral("the entity reference &") + reader.name().toString()
                                  + QStringLiteral("; is not allowed"));
                break;
            case QXmlStreamReader::StartElement: {
                if (depth >= kMaxDepth) {
                    reader.raiseError(QStringLiteral("the elements are nested too deeply"));
                    break;
                }
                const QStringView name = reader.name();
                const bool inNs = reader.namespaceUri() == ns;
                // Attributes are looked at only where the history has any.
                std::optional<QXmlStreamAttributes> attributes;
                const auto attribute = [&](QStringView key) -> std::optional<QStringView> {
                    if (!attributes) attributes = reader.attributes();
                    // Read through a const list: a loop over the list itself would copy it first.
                    for (const auto& a : std::as_const(*attributes))
                        if (a.qualifiedName() == key) return a.value();
                    return std::nullopt;
                };
                if (!sawRoot) {
                    sawRoot = true;
                    const auto version = attribute(u"version");
                    requireRoot(name, reader.namespaceUri(),
                                version ? std::optional<QString>(version->toString()) : std::nullopt,
                                QStringLiteral("hashlist"), ns, QStringLiteral("hash list"));
                }
                if (size_t(depth) >= frames.size()) frames.resize(frames.size() * 2);
                Frame* parent = depth > 0 ? &frames[size_t(depth - 1)] : nullptr;
                Frame& f = frames[size_t(depth)];
                ++depth;
                f.text = Frame::Text::none;
                f.hashes = inNs && name == u"hashes";
                f.ignore = inNs && name == u"ignore";
                f.record = false;
                f.sawPath = f.sawPrevious = false;
                f.index = f.hashIndex = -1;
                f.buffer.truncate(0);

                if (parent && parent->hashes && inNs && name == u"hash") {
                    f.record = true;
                    ++openRecords;
                    f.index = qsizetype(batch->drafts.size());
                    batch->drafts.emplace_back();
                }
                if (parent && parent->ignore && inNs && name == u"pattern") f.text = Frame::Text::pattern;
                if (parent && parent->record) {
                    Draft& record = batch->drafts[size_t(parent->index)];
                    if (inNs && name == u"path") {
                        if (!parent->sawPath) {
                            parent->sawPath = true;
                            f.text = Frame::Text::path;
                            f.index = parent->index;
                            if (const auto size = attribute(u"size")) record.size = digitsOf(*size);
                            if (const auto modified = attribute(u"lastmodificationdate")) {
                                // Files written in the same second share their date text.
                                if (*modified != lastDateText) {
                                    lastDateText = modified->toString();
                                    lastDate = fastDate(*modified);
                                    if (!lastDate) lastDate = parseDate(lastDateText);
                                }
                                record.modified = lastDate;
                            }
                        }
                    } else if (inNs && name == u"previousPath") {
                        if (!parent->sawPrevious) {
                            parent->sawPrevious = true;
                            f.text = Frame::Text::previousPath;
                            f.index = parent->index;
                        }
                    } else if (!(inNs && name == u"metadata")) {
                        // Free-form metadata that other tools attach to a file is no hash; every
                        // other element of a file is one, whatever its namespace.
                        DraftHash h;
                        h.algorithm = algorithmName(name);
                        if (const auto action = attribute(u"action")) h.action = actionName(*action);
                        h.draft = size_t(parent->index);
                        f.text = Frame::Text::hash;
                        f.index = parent->index;
                        f.hashIndex = qsizetype(batch->hashes.size());
                        batch->hashes.push_back(std::move(h));
                    }
                }
                break;
            }
            case QXmlStreamReader::EndElement: {
                Frame& f = frames[size_t(--depth)];
                switch (f.text) {
                case Frame::Text::pattern: {
                    const QString text = IgnorePatterns::trimmed(f.buffer);
                    if (!text.isEmpty()) generation.ignore << QString(text.constData(), text.size());
                    break;
                }
                case Frame::Text::path: {
                    Draft& d = batch->drafts[size_t(f.index)];
                    d.path = batch->keep(QStringView(f.buffer).trimmed(), d.pathSize);
                    break;
                }
                case Frame::Text::previousPath: {
                    Draft& d = batch->drafts[size_t(f.index)];
                    d.previous = batch->keep(QStringView(f.buffer).trimmed(), d.previousSize);
                    d.hasPrevious = true;
                    break;
                }
                case Frame::Text::hash: {
                    DraftHash& h = batch->hashes[size_t(f.hashIndex)];
                    h.value = batch->keep(QStringView(f.buffer).trimmed(), h.valueSize);
                    break;
                }
                case Frame::Text::none:
                    break;
                }
                // A hash element without a path names no file.
                if (f.record && !f.sawPath) batch->drafts[size_t(f.index)].dropped = true;
                if (f.record && --openRecords == 0 && batch->drafts.size() >= kBatch) handOver();
                break;
            }
            case QXmlStreamReader::Characters:
                if (depth > 0 && frames[size_t(depth - 1)].text != Frame::Text::none)
                    frames[size_t(depth - 1)].buffer += reader.text();
                break;
            default:
                break;
            }
        }
        if (file.failure()) throw MHLXmlError(*file.failure());
        if (reader.hasError()) {
            throw MHLXmlError(QStringLiteral("XML error at line ") + QString::number(reader.lineNumber())
                              + QStringLiteral(", column ") + QString::number(reader.columnNumber())
                              + QStringLiteral(": ") + reader.errorString());
        }
        if (!sawRoot) throw MHLXmlError(QStringLiteral("XML error: the document has no root element"));
        handOver();
    } catch (...) {
        // The builder may still be making records handed over; they go with this generation.
        if (builder) builder->barrier();
        throw;
    }
    // The file list is the builder's until it has made every record of it.
    if (builder) builder->barrier();
    return generation;
}

// One generation read and proved in a single pass: the generation, or the reason it cannot be
// read, and the C4 id of the file's bytes when they could all be read.
struct GenerationRead {
    std::optional<MHLGeneration> generation;
    QString error;
    std::optional<QString> c4;
};

GenerationRead readGeneration(const QString& path, int64_t seq, RecordBuilder* builder, bool index)
{
    GenerationRead out;
    std::unique_ptr<GenerationFile> file;
    try {
        file = std::make_unique<GenerationFile>(path);
    } catch (const std::exception& e) {
        out.error = describe(e);
        return out;
    }
    try {
        out.generation = streamGeneration(*file, path, seq, builder, index);
    } catch (const std::exception& e) {
        out.error = describe(e);
    }
    out.c4 = file->c4();
    return out;
}

} // namespace

MHLGeneration parseGeneration(const QString& path, int64_t seq)
{
    GenerationFile file(path);
    return streamGeneration(file, path, seq);
}

namespace {

// The generation files in the history folder: every *.mhl that is not hidden.
QStringList generationFileNames(const QString& dir)
{
    QStringList names;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : entries) {
        if (name.startsWith(u'.'))
            continue;
        if (QFileInfo(name).suffix().toLower() == QStringLiteral("mhl"))
            names << name;
    }
    return names;
}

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

// Without a chain the file names' numbers give the order, so that a history whose chain was lost
// is still read.
std::vector<ReadingItem> orderByName(const QStringList& names, QStringList& problems)
{
    std::vector<ReadingItem> reading;
    if (names.isEmpty())
        return reading;
    problems << Layout::mhlChainName
            + QStringLiteral(" is missing — generations are read by the number in the file name.");
    for (const QString& name : names)
        reading.push_back({leadingNumber(name).value_or(std::numeric_limits<int64_t>::max()), name, {}, -1});
    std::sort(reading.begin(), reading.end());
    return reading;
}

// With a chain its order counts. Every entry is proved against the bytes of its file while the
// file is read (a changed generation is reported in the chain's order), and every file the chain
// does not name is reported too.
std::vector<ReadingItem> orderByChain(const QString& dir, const std::vector<MHLChainEntry>& chain,
                                      const QStringList& names, QStringList& problems)
{
    std::vector<ReadingItem> reading;
    for (const MHLChainEntry& entry : chain) {
        const QString file = dir + u'/' + entry.path;
        if (entry.path.contains(u'/') || entry.path.contains(u'\\') || entry.path.isEmpty()
            || !QFileInfo::exists(file)) {
            problems << QStringLiteral("The ASC MHL chain lists generation ") + pad4(entry.seq)
                    + QStringLiteral(", but its file is missing: ") + entry.path;
            continue;
        }
        problems << QString();
        reading.push_back({entry.seq, entry.path, entry.c4, problems.size() - 1});
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const QString& name : sorted) {
        const bool chained = std::any_of(chain.begin(), chain.end(), [&](const MHLChainEntry& e) {
            return e.path.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!chained)
            problems << QStringLiteral("ASC MHL file not in the chain: ") + name;
    }
    return reading;
}

// Every generation's patterns, each once, those of a later generation after the earlier ones and
// in that generation's order: the last pattern that matches a path decides, so the newest
// generation's list keeps its meaning (a "!" after what it takes back in, and what is named after
// it left out again).
void collectPatterns(MHLHistory& history)
{
    for (const MHLGeneration& generation : history.generations) {
        for (const QString& pattern : generation.ignore)
            history.ignore.removeAll(pattern);
        history.ignore << generation.ignore;
    }
    history.ignore.removeDuplicates();
}

} // namespace

std::optional<MHLHistory> read(const QString& cardPath)
{
    const QString dir = cardPath + u'/' + Layout::mhlDirName;
    if (RecordFiles::isLink(dir)) {
        // A linked history could hold anything from anywhere; it is reported, never read.
        MHLHistory refused;
        refused.chainProblems << dir + QStringLiteral(" is a symbolic link and was not read.");
        return refused;
    }
    const QFileInfo dirInfo(dir);
    if (!dirInfo.exists() || !dirInfo.isDir())
        return std::nullopt;

    const QStringList names = generationFileNames(dir);
    QStringList problems;
    const auto chain = readChain(dir, problems);
    const auto reading = chain ? orderByChain(dir, *chain, names, problems) : orderByName(names, problems);

    MHLHistory history;
    // The maps are built while the generations are read; after a generation that could not be
    // read (some of its records may have been handed over) they are built again afterwards from
    // the generations that were read.
    auto builder = std::make_unique<RecordBuilder>(history.files, history.lastGood);
    // Room for every generation at once: a growing vector would copy the generations read so far
    // (their record lists cannot be moved without a possible failure), and the maps point at them.
    history.generations.reserve(reading.size());
    bool indexed = true;
    for (const ReadingItem& item : reading) {
        GenerationRead result = readGeneration(dir + u'/' + item.name, item.seq, builder.get(), indexed);
        // A generation not read whole leaves its changes out of the maps.
        if (indexed) builder->commit(result.generation.has_value());
        if (!result.generation) indexed = false;
        // The records the builder points at must stay where they are until it is done with them.
        builder->barrier();
        if (item.problemSlot >= 0 && item.c4 && result.c4 && *result.c4 != *item.c4)
            problems[item.problemSlot] = QStringLiteral("ASC MHL generation ") + pad4(item.seq)
                + QStringLiteral(" does not match the chain (the MHL file was changed).");
        if (result.generation)
            history.generations.push_back(std::move(*result.generation));
        else
            problems << QStringLiteral("Cannot read ASC MHL generation ") + pad4(item.seq) + QStringLiteral(": ")
                    + result.error;
    }
    builder.reset();
    problems.removeIf([](const QString& p) { return p.isNull(); });
    if (history.generations.empty() && problems.isEmpty())
        return std::nullopt;

    if (!indexed) history.index();
    collectPatterns(history);
    history.chain = chain.value_or(std::vector<MHLChainEntry>{});
    history.chainProblems = problems;
    return history;
}

} // namespace MHLReader
} // namespace tarvo
