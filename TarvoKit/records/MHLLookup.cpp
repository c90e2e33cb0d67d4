// The lookup side of a history: the sorted maps from a lower-cased path to its newest (and newest
// good) record, and the history's own questions answered from them.

#include "records/MHLReaderInternal.h"

#include "foundation/Layout.h"
#include "records/IgnorePatterns.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarvo {

using namespace MHLReader::Internal;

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

namespace MHLReader::Internal {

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

} // namespace MHLReader::Internal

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

} // namespace tarvo
