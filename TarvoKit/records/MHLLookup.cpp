// The lookup side of a history: the sorted maps from a path, as written, to its newest (and newest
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

// Keys are paths as the disk stores them: two names that differ only by letter case are two
// files (a case-sensitive card holds both), and a case-insensitive disk cannot hold both.
int compareKeys(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseSensitive);
}

} // namespace

QStringView RecordMap::textOf(const Slot& slot)
{
    return slot.erase ? slot.record->previousPath() : slot.record->path();
}

QString RecordMap::keyAt(size_t at) const
{
    return slots_[at].record->path().toString();
}

void RecordMap::Run::add(Slot slot)
{
    if (!slots_.empty() && compareKeys(textOf(slots_.back()), textOf(slot)) >= 0)
        starts_.push_back(slots_.size());
    slots_.push_back(slot);
}

void RecordMap::Run::set(const MHLFileList::Packed* record)
{
    add(Slot{record, false});
}

void RecordMap::Run::erasePrevious(const MHLFileList::Packed* record)
{
    add(Slot{record, true});
}

RecordMap::const_iterator RecordMap::find(const QString& key) const
{
    const auto it = std::lower_bound(slots_.begin(), slots_.end(), key, [&](const Slot& slot, const QString& k) {
        return compareKeys(textOf(slot), k) < 0;
    });
    if (it == slots_.end() || compareKeys(textOf(*it), key) != 0) return end();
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
    const auto less = [](const Slot& a, const Slot& b) { return compareKeys(textOf(a), textOf(b)) < 0; };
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
        return;
    }
    // Both are sorted: one merge, where a change of a key replaces (or, erasing, removes) what the
    // map had.
    std::vector<Slot> merged;
    merged.reserve(slots_.size() + changes.size());
    const auto keep = [&](Slot slot) {
        slot.erase = false;
        merged.push_back(slot);
    };
    size_t i = 0, j = 0;
    while (i < slots_.size() || j < changes.size()) {
        int order = 0;
        if (i == slots_.size()) order = 1;
        else if (j == changes.size()) order = -1;
        else order = compareKeys(textOf(slots_[i]), textOf(changes[j]));
        if (order < 0) {
            keep(slots_[i++]);
            continue;
        }
        if (order == 0) ++i;
        const Slot& change = changes[j++];
        if (!change.erase) keep(change);
    }
    slots_ = std::move(merged);
}

void RecordMap::clear()
{
    slots_.clear();
}

bool RecordMap::operator==(const RecordMap& other) const
{
    if (slots_.size() != other.slots_.size())
        return false;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (compareKeys(textOf(slots_[i]), textOf(other.slots_[i])) != 0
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
    if (record.hasPrevious && record.previousSize > 0 && record.previousPath() != record.path()) {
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
    const auto it = files.find(path);
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

bool MHLHistory::ignoresReportFolder() const
{
    return IgnorePatterns::ignored(Layout::reportDirName + QStringLiteral("/x"), ignore);
}

} // namespace tarvo
