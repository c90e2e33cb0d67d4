/*
 * Works out the figures of a summary from cards that are already loaded: a card with a report
 * takes them from its record, and one without falls back to its history entry for file count and
 * size. Groups add up or merge what their cards return, and the model splits its cards into one
 * group per date. Slates go through ClapSet, which reduces a card's clips to first and last picks
 * and then compares those picks across cards. Results are not cached, so repeated calls walk the
 * clips again.
 */
#include "foundation/Texts.h"
#include "reports/SummaryModel.h"

#include "reports/SummaryReport.h"

#include "cards/CopyState.h"
#include "cards/LaterFinding.h"
#include "foundation/NaturalOrder.h"
#include "platform/PathText.h"

#include <algorithm>
#include <map>

namespace tarvo {

namespace {

// Day, then clip name in file-manager order, then clip path; 0 when equal in all three.
int numberCompare(const SummaryClap& a, const SummaryClap& b)
{
    // Dates are compared as text, so day order holds only as far as the date text sorts in
    // calendar order.
    if (a.date != b.date) return a.date < b.date ? -1 : 1;
    if (const int c = NaturalOrder::compare(a.clip, b.clip)) return c;
    if (a.clipPath != b.clipPath) return a.clipPath < b.clipPath ? -1 : 1;
    return 0;
}

using Less = bool (*)(const SummaryClap&, const SummaryClap&);

// The first is replaced only by one strictly before it, the last only by one strictly after it:
// of equal slates the earliest in the list stays the pick for both.
std::optional<SummaryClap> firstOf(const QList<SummaryClap>& claps, Less less)
{
    std::optional<SummaryClap> pick;
    for (const SummaryClap& c : claps) {
        if (!pick || less(c, *pick)) pick = c;
    }
    return pick;
}

std::optional<SummaryClap> lastOf(const QList<SummaryClap>& claps, Less less)
{
    std::optional<SummaryClap> pick;
    for (const SummaryClap& c : claps) {
        if (!pick || less(*pick, c)) pick = c;
    }
    return pick;
}

} // namespace

bool SummaryClap::timeLess(const SummaryClap& a, const SummaryClap& b)
{
    // With a mix of timed and untimed clips this is no consistent order: C001 at 10:00 precedes an
    // untimed C002 by name, C002 precedes C003 at 09:00 by name, yet C003 precedes C001 by time.
    // ClapSet therefore uses it only when every clip has a record time.
    if (a.recorded && b.recorded && *a.recorded != *b.recorded) return *a.recorded < *b.recorded;
    return numberCompare(a, b) < 0;
}

bool SummaryClap::numberLess(const SummaryClap& a, const SummaryClap& b)
{
    return numberCompare(a, b) < 0;
}

// ---- SummaryCard -------------------------------------------------------------------------------

QList<ClipEntry> SummaryCard::videoClips() const
{
    return hasReport() ? DayReport::videoClipsOf(record->clips) : QList<ClipEntry>();
}

int64_t SummaryCard::files() const
{
    if (hasReport()) return record->files.size();
    return entry ? entry->files : 0;
}

int64_t SummaryCard::bytes() const
{
    if (!hasReport()) return entry ? entry->bytes : 0;
    return DayReport::bytesOf(*record);
}

double SummaryCard::seconds() const
{
    // Gives 0 for a card without a report, since its clip list is empty.
    return DayReport::secondsOf(videoClips());
}

QStringList SummaryCard::cameras() const
{
    return SummaryReport::camerasOf(videoClips());
}

bool SummaryCard::verified() const
{
    // A later "Verify backup" that found a damaged copy outweighs what the backup proved then.
    if (!damagedLater().isEmpty()) return false;
    if (!hasReport()) return false;
    // Each copy was read by the rule of a copy when the card was loaded.
    QList<CopyState> states;
    for (const SummaryCopy& c : copies) {
        CopyState state;
        // An unknown result (empty optional) and a plain false both fail this comparison and leave
        // the state at its default kind.
        if (c.verified == true) state.kind = CopyState::Kind::verified;
        states << state;
    }
    // With no copies listed, the record itself supplies the one state to judge, so the list passed
    // on is not empty.
    if (copies.isEmpty()) states << CopyStates::ofRecord(*record, record->cardPath, record->volumeSerial, std::nullopt);
    return CopyStates::cardVerified(states, !record->failedFiles().isEmpty());
}

QList<HistoryCheck> SummaryCard::damagedLater() const
{
    QList<HistoryCheck> out = entry ? LaterFinding::damagedCopies(*entry) : QList<HistoryCheck>();
    for (const SummaryCopy& c : copies) {
        if (!c.damagedLater) continue;
        const QString path = trimmingTrailingSlash(c.damagedLater->cardPath);
        // Paths are compared without a trailing slash, so "/media/A/" and "/media/A" count as one
        // copy. The search runs over the growing list: a finding from the history entry wins over
        // one from the copies, and a repeated path adds nothing.
        if (std::none_of(out.begin(), out.end(), [&](const HistoryCheck& h) { return trimmingTrailingSlash(h.cardPath) == path; }))
            out << *c.damagedLater;
    }
    std::stable_sort(out.begin(), out.end(), [](const HistoryCheck& a, const HistoryCheck& b) { return a.checked < b.checked; });
    return out;
}

std::optional<SummaryClap> SummaryCard::first() const
{
    const ClapSet set = ClapSet::of(*this);
    // A single clip without a record time switches the whole card to number order. With no clips
    // both picks are empty and so is the result.
    return set.allTimed ? set.firstByTime : set.firstByNumber;
}

std::optional<SummaryClap> SummaryCard::last() const
{
    const ClapSet set = ClapSet::of(*this);
    return set.allTimed ? set.lastByTime : set.lastByNumber;
}

// ---- ClapSet -----------------------------------------------------------------------------------

ClapSet ClapSet::of(const SummaryCard& card)
{
    QList<SummaryClap> claps;
    for (const ClipEntry& e : card.videoClips()) claps << SummaryReport::clapOf(card, e);
    ClapSet set;
    // Must come before the all_of below, which is true for an empty list and would mark a card
    // without clips as timed.
    if (claps.isEmpty()) return set;
    set.allTimed = std::all_of(claps.begin(), claps.end(), [](const SummaryClap& c) { return c.recorded.has_value(); });
    if (set.allTimed) {
        set.firstByTime = firstOf(claps, &SummaryClap::timeLess);
        set.lastByTime = lastOf(claps, &SummaryClap::timeLess);
    }
    // Filled for timed cards too, because another card in the group may force number order on all
    // of them.
    set.firstByNumber = firstOf(claps, &SummaryClap::numberLess);
    set.lastByNumber = lastOf(claps, &SummaryClap::numberLess);
    return set;
}

std::pair<std::optional<SummaryClap>, std::optional<SummaryClap>> ClapSet::of(const QList<SummaryCard>& cards)
{
    QList<ClapSet> sets;
    for (const SummaryCard& card : cards) {
        ClapSet set = of(card);
        // Cards without clips are left out: their allTimed is false and would push the other cards
        // into number order, and they have no pick to dereference below.
        if (set.firstByNumber) sets << set;
    }
    if (sets.isEmpty()) return {std::nullopt, std::nullopt};
    const bool timed = std::all_of(sets.begin(), sets.end(), [](const ClapSet& s) { return s.allTimed; });
    QList<SummaryClap> firsts, lasts;
    for (const ClapSet& s : sets) {
        // The chosen pick is present in each set: number picks by the filter above, time picks
        // because timed requires allTimed everywhere.
        firsts << *(timed ? s.firstByTime : s.firstByNumber);
        lasts << *(timed ? s.lastByTime : s.lastByNumber);
    }
    const Less less = timed ? &SummaryClap::timeLess : &SummaryClap::numberLess;
    // Comparing only the ends of each card is enough: cards running 08:00 to 09:00 and 08:30 to
    // 10:00 give 08:00 and 10:00.
    return {firstOf(firsts, less), lastOf(lasts, less)};
}

// ---- SummaryGroup ------------------------------------------------------------------------------

int64_t SummaryGroup::clipCount() const
{
    int64_t n = 0;
    for (const SummaryCard& c : cards) n += c.clipCount();
    return n;
}

int64_t SummaryGroup::files() const
{
    int64_t n = 0;
    for (const SummaryCard& c : cards) n += c.files();
    return n;
}

int64_t SummaryGroup::bytes() const
{
    int64_t n = 0;
    for (const SummaryCard& c : cards) n += c.bytes();
    return n;
}

double SummaryGroup::seconds() const
{
    double n = 0;
    for (const SummaryCard& c : cards) n += c.seconds();
    return n;
}

QStringList SummaryGroup::cameras() const
{
    QList<ClipEntry> clips;
    for (const SummaryCard& c : cards) clips << c.videoClips();
    // Clips of all cards are joined first, so that camerasOf sees the group as one list instead of
    // one list per card.
    return SummaryReport::camerasOf(clips);
}

int64_t SummaryGroup::verifiedCards() const
{
    return std::count_if(cards.begin(), cards.end(), [](const SummaryCard& c) { return c.verified(); });
}

int64_t SummaryGroup::withoutReport() const
{
    return std::count_if(cards.begin(), cards.end(), [](const SummaryCard& c) { return !c.hasReport(); });
}

std::optional<SummaryClap> SummaryGroup::first() const
{
    return ClapSet::of(cards).first;
}

std::optional<SummaryClap> SummaryGroup::last() const
{
    return ClapSet::of(cards).second;
}

// ---- SummaryModel ------------------------------------------------------------------------------

QList<SummaryGroup> SummaryModel::days() const
{
    // std::map orders QString keys by UTF-16 code units.
    std::map<QString, QList<SummaryCard>> byDate;
    // Cards keep their model order within a day, and cards with an empty date form a group of
    // their own that sorts first.
    for (const SummaryCard& c : cards) byDate[c.date] << c;
    QList<SummaryGroup> out;
    for (const auto& [date, list] : byDate) out << SummaryGroup{date, list};
    return out;
}

} // namespace tarvo
