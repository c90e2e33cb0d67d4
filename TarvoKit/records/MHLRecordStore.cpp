// The compact store of a generation's records: each record a fixed entry, its texts packed into
// large shared blocks, so that a card of a million files costs little more than its own text.

#include "records/MHLReader.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tarvo {

// ---------------------------------------------------------------------------------------------

bool MHLFileRecord::failed() const
{
    // One hash marked "failed" is enough to fail the whole record; a hash without an action never
    // counts, and the word must match in case.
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

// Unpacks an entry into a record that owns its strings, so the result no longer depends on the
// list's blocks.
MHLFileRecord MHLFileList::Packed::record() const
{
    MHLFileRecord r;
    r.path = path().toString();
    if (hasSize) r.size = size;
    // otherDate is set only for a date that milliseconds in UTC could not hold; it is then given
    // back as it was, otherwise the date is rebuilt from modifiedMs.
    if (hasModified) r.modified = otherDate ? *otherDate : QDateTime::fromMSecsSinceEpoch(modifiedMs, Qt::UTC);
    r.generation = generation;
    if (hasPrevious) r.previousPath = previousPath().toString();
    r.hashes.reserve(hashCount);
    // The hash values have no stored offsets: they follow the path and the previous path without
    // gaps, in hash order. With sizes 10 and 0 the first value starts at character 10, so this
    // walk must keep the order in which add() writes.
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
    // Entries hold raw pointers into their own list's blocks, so each record is added anew and its
    // texts land in blocks of this list.
    for (size_t i = 0; i < other.size(); ++i) push_back(other[i]);
}

MHLFileList& MHLFileList::operator=(const MHLFileList& other)
{
    if (this != &other) {
        // The copy is complete before this list is touched, so an exception while copying leaves
        // the old contents in place.
        MHLFileList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Takes the next entry together with room for its text and hashes; the caller fills both. Full
// blocks are never resized, only joined by new ones, so entries and the pointers inside them stay
// valid while the list grows.
MHLFileList::Packed& MHLFileList::reserve(size_t textSize, size_t hashCount)
{
    if (size_ / kEntriesPerBlock >= entries_.size()) entries_.push_back(std::make_unique<Packed[]>(kEntriesPerBlock));
    Packed& p = entries_[size_ / kEntriesPerBlock][size_ % kEntriesPerBlock];
    ++size_;
    // A record's text must lie in one piece, so when the rest of the block is too short it is left
    // unused and a new block begun. A text longer than kTextBlock gets a block of just its size.
    if (textSize > textFree_) {
        // Left uninitialised: every character is written before it is read.
        const size_t n = std::max(kTextBlock, textSize);
        texts_.emplace_back(new char16_t[n]);
        textEnd_ = texts_.back().get();
        textFree_ = n;
    }
    p.text = textEnd_;
    // appendText() writes from here without checking for room, so the appends after a reserve()
    // may not exceed the textSize given to it.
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

void MHLFileList::appendText(QStringView text)
{
    const char16_t* from = text.utf16();
    const qsizetype n = text.size();
    std::copy(from, from + n, cursor_);
    cursor_ += n;
}

const QString* MHLFileList::name(QStringView text)
{
    // A handful of names serve almost every history; a file that makes up names by the thousand
    // keeps each one on its own rather than being searched through for every hash.
    constexpr size_t kSearched = 32;
    // Only the first 32 names are searched, so a later name may be stored several times: equal
    // names need not share a pointer and must be compared by their text.
    for (size_t i = 0; i < std::min(kSearched, names_.size()); ++i)
        if (*names_[i] == text) return names_[i].get();
    names_.push_back(std::make_unique<QString>(text.toString()));
    return names_.back().get();
}

const MHLFileList::Packed& MHLFileList::add(QStringView path, const std::optional<QStringView>& previousPath,
                                            const std::vector<HashText>& hashes, std::optional<int64_t> size,
                                            const std::optional<QDateTime>& modified, int64_t generation)
{
    // Must count exactly the texts appended below, since this sum is all the room that reserve()
    // sets aside.
    size_t textSize = size_t(path.size()) + (previousPath ? size_t(previousPath->size()) : 0);
    for (const HashText& h : hashes) textSize += size_t(h.value.size());
    Packed& p = reserve(textSize, hashes.size());
    appendText(path);
    p.pathSize = uint32_t(path.size());
    p.hasPrevious = previousPath.has_value();
    // Zero even without a previous path, because record() adds it to find the hash values;
    // hasPrevious is what tells an empty previous path from none.
    p.previousSize = 0;
    if (previousPath) {
        appendText(*previousPath);
        p.previousSize = uint32_t(previousPath->size());
    }
    for (size_t i = 0; i < hashes.size(); ++i) {
        appendText(hashes[i].value);
        // The entry shows its hashes as const to readers; these were just reserved from this
        // list's own block, so they are written here once.
        PackedHash& h = const_cast<PackedHash&>(p.hashes[i]);
        h.algorithm = name(hashes[i].algorithm);
        h.action = hashes[i].action ? name(*hashes[i].action) : nullptr;
        h.valueSize = uint32_t(hashes[i].value.size());
    }
    p.hasSize = size.has_value();
    p.size = size.value_or(0);
    p.hasModified = modified.has_value();
    p.otherDate = nullptr;
    // Only a valid date in UTC fits into plain milliseconds. One that is invalid or of another
    // time spec is kept whole, so that record() returns it unchanged.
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
    // These are views into the record's strings; add() copies the characters before it returns, so
    // they need not live longer.
    std::vector<HashText> hashes;
    hashes.reserve(record.hashes.size());
    for (const MHLHash& h : record.hashes)
        hashes.push_back({h.algorithm, h.action ? std::optional<QStringView>(*h.action) : std::nullopt, h.value});
    add(record.path, record.previousPath ? std::optional<QStringView>(*record.previousPath) : std::nullopt, hashes,
        record.size, record.modified, record.generation);
}

bool MHLFileList::operator==(const MHLFileList& other) const
{
    // Records are compared place by place, so the same records in another order make unequal
    // lists.
    if (size_ != other.size_) return false;
    for (size_t i = 0; i < size_; ++i)
        if (!((*this)[i] == other[i])) return false;
    return true;
}

} // namespace tarvo
