/*
 * Turns backup history entries, and the folders that cancelled backups left, into display rows
 * grouped by day, with a status text, a tone and a summary for each day. Both days overloads lead
 * to daysOf, which sorts the entries, cuts them to maxEntries, groups them by calendar day and
 * builds the rows with row and cancelledRow. Each day's summary comes from a separate path:
 * summaryOf asks outcomeOf how an entry counts, while row words its status by itself, so a new
 * state of an entry needs a case in both. Nothing is kept between calls; the current time and the
 * time zone come from the caller.
 */
#include "cards/HistoryView.h"

#include "cards/HistoryText.h"
#include "cards/LaterFinding.h"

#include "foundation/IO.h"
#include "platform/PathText.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace tarvo::HistoryView {

namespace {

// Only a count of exactly 1 takes the singular, so none reads "0 files".
QString noun(int64_t count, const char* one, const char* many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// The zone decides the day: 23:30 UTC already belongs to the next day in a zone one hour ahead.
QDate dayOf(const QDateTime& date, const QTimeZone& zone) { return date.toTimeZone(zone).date(); }

} // namespace

QString diskName(const QString& path, const SystemRoots& roots)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path or "/" has no pieces and comes back as it is; last() below needs at least one.
    if (pieces.isEmpty()) return path;
    if (const auto split = Mounts::splitUnderBase(path, roots)) return split->volumeName;
    // Empty parts were skipped, so a trailing slash does no harm: "/a/b/" gives "b".
    return pieces.last();
}

// The first matching state decides status and tone, so the order of the branches is a ranking:
// "safe to format" stands last and is reached only when every state that speaks against it has
// been ruled out.
HistoryRow row(const HistoryEntry& e, const QTimeZone& zone, const SystemRoots& roots)
{
    HistoryRow r;
    r.id = e.id;
    r.cardName = e.cardName;
    r.project = e.project;
    r.size = formatBytes3(e.bytes);
    r.time = QLocale::c().toString(e.finished.toTimeZone(zone), QStringLiteral("HH:mm"));
    r.files = noun(e.files, "file", "files");
    // Where the card's files are: a disk that failed, or was refused, holds no copy to go to (its
    // status says why).
    QStringList disks;
    // When every destination failed, the list stays empty and so does the disks text.
    for (const HistoryDestination& d : e.destinations)
        if (!d.failure) disks.append(diskName(d.root, roots));
    r.disks = disks.join(QStringLiteral(", "));
    if (e.unfinished && e.supersededBy) {
        // Its files are all in a later complete backup of the card: nothing is left to do.
        r.status = QStringLiteral("superseded · backed up again later");
        // Tested before dismissed, so an entry that is both superseded and put aside reads as
        // superseded.
        r.tone = HistoryTone::neutral;
    } else if (e.unfinished && e.dismissed) {
        r.status = QStringLiteral("unfinished · put aside");
        r.tone = HistoryTone::neutral;
    } else if (e.unfinished) {
        r.status = QStringLiteral("! unfinished");
        r.tone = HistoryTone::warning;
        // Only an unfinished backup that is neither superseded nor put aside gets here, so no
        // other row offers to be dismissed.
        r.canDismiss = true;
    } else if (const auto later = e.damagedLater()) {
        // What the backup proved stays said; the later finding stands before it.
        r.status = QStringLiteral("\u2715 Verify backup later: ")
                   + (later->damaged > 0 ? noun(later->damaged, "file", "files") + QStringLiteral(" damaged")
                                         : QStringLiteral("not proved"))
                   + QStringLiteral(" on ") + diskName(LaterFinding::rootOf(e, *later), roots)
                   + (e.verified ? QStringLiteral(" \u00b7 verified at the backup") : QString());
        // An error even where the backup itself was verified, since the later check found a copy
        // damaged or could not prove it.
        r.tone = HistoryTone::error;
    } else if (const auto perDisk = !e.success ? HistoryText::diskText(e, false, roots) : std::nullopt) {
        // A card file no disk holds comes first: the disks hold only the card's other files.
        const auto unreadable = HistoryText::unreadableText(e);
        r.status = QStringLiteral("✕ ") + (unreadable ? *unreadable + QStringLiteral("; ") : QString()) + *perDisk;
        r.tone = HistoryTone::error;
    } else if (!e.success) {
        // Reached when diskText gives no text, as it does when no destination carries a failure:
        // the errors then belong to files and not to a disk.
        const auto unreadable = HistoryText::unreadableText(e);
        // Named unreadable files take the place of the bare count; an entry without a recorded
        // count reads "(0 files)".
        r.status = unreadable ? QStringLiteral("✕ with errors: ") + *unreadable
                              : QStringLiteral("✕ with errors (") + noun(e.failedFiles.value_or(0), "file", "files") + QLatin1Char(')');
        r.tone = HistoryTone::error;
    } else if (!e.verified) {
        r.status = QStringLiteral("! not verified · do not format");
        r.tone = HistoryTone::warning;
    } else if (e.reportsUnfinished) {
        // The copies are proven; the run was stopped while it wrote its reports: one backup,
        // with what is left for Finish to do.
        r.status = QStringLiteral("! ") + noun(e.destinations.size(), "copy", "copies") +
                   QStringLiteral(" verified · reports unfinished");
        r.tone = HistoryTone::warning;
    } else {
        r.status = QStringLiteral("✓ ") + noun(e.destinations.size(), "copy", "copies") +
                   QStringLiteral(" verified · safe to format");
        r.tone = HistoryTone::ok;
    }
    return r;
}

namespace {

// Get turns a list item into an entry, because summary passes a list of entries and daysOf a list
// of pointers. An id missing from onNoDisk yields 0, which outcomeOf takes as no files waiting for
// a copy.
template <typename Entries, typename Get>
QString summaryOf(const Entries& entries, Get get, int cancelled, const QSet<QString>& running,
                  const QHash<QString, int64_t>& onNoDisk = {})
{
    DayTally tally;
    for (int i = 0; i < cancelled; ++i) tally.add(DayTally::Outcome::cancelled);
    for (const auto& item : entries) {
        const HistoryEntry& e = get(item);
        // A backup in progress is neither unfinished nor done yet: its start record says
        // "unfinished" until it ends.
        tally.add(running.contains(e.id) ? DayTally::Outcome::running : outcomeOf(e, onNoDisk.value(e.id)), e.bytes);
    }
    return tally.summary();
}

} // namespace

// Each entry counts once, under the first test that holds. Errors come before a later finding of
// damage, so an entry with both counts as withErrors.
DayTally::Outcome outcomeOf(const HistoryEntry& e, int64_t filesOnNoDisk)
{
    if (e.unfinished) return e.isOpenUnfinished() ? DayTally::Outcome::unfinished : DayTally::Outcome::settled;
    if (!e.success) return DayTally::Outcome::withErrors;
    if (e.damagedLater()) return DayTally::Outcome::damagedLater;
    if (!e.verified) return DayTally::Outcome::notVerified;
    // Copies that are verified still count as unfinished while their reports are, because Finish
    // has work left.
    if (e.reportsUnfinished) return DayTally::Outcome::unfinished;
    // Asked last, so that files on no disk change the count only of an entry that would otherwise
    // be verified.
    if (filesOnNoDisk > 0) return DayTally::Outcome::onNoDisk;
    return DayTally::Outcome::verified;
}

// Counts by the same rules as summaryOf but returns the numbers instead of a text; a change to one
// loop belongs in the other too.
DayTally tally(const QList<HistoryEntry>& entries, int cancelled, const QSet<QString>& running)
{
    DayTally t;
    for (int i = 0; i < cancelled; ++i) t.add(DayTally::Outcome::cancelled);
    for (const HistoryEntry& e : entries)
        t.add(running.contains(e.id) ? DayTally::Outcome::running : outcomeOf(e), e.bytes);
    return t;
}

QString summary(const QList<HistoryEntry>& entries, int cancelled, const QSet<QString>& running)
{
    // The explicit return type keeps the lambda from copying each entry.
    return summaryOf(entries, [](const HistoryEntry& e) -> const HistoryEntry& { return e; }, cancelled, running);
}

HistoryRow cancelledRow(const LeftFolder& f, const QTimeZone& zone, const SystemRoots& roots)
{
    HistoryRow r;
    // Built from the moment in UTC and the source, so the id stays the same whichever zone the row
    // is shown in.
    r.id = QStringLiteral("cancelled:") + f.cancelled.toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(':') + f.source;
    r.cardName = f.cardName;
    r.time = QLocale::c().toString(f.cancelled.toTimeZone(zone), QStringLiteral("HH:mm"));
    r.tone = HistoryTone::warning;
    r.selectable = false;
    // A plan of 0 means the total is not known: the files text is left unset and the status below
    // drops its "of" part.
    if (f.planned > 0) r.files = noun(f.planned, "file", "files");
    // The size is the largest amount found, not a sum, since the disks receive the same files: 10
    // overall with 40 and 25 on two disks gives 40.
    int64_t most = f.bytes;
    QStringList names, held;
    for (const LeftDisk& d : f.disks) {
        const QString name = diskName(d.root, roots);
        names.append(name);
        // With 5 of 12 planned files this reads "5 of 12 files on A"; the noun follows the planned
        // number.
        held.append((f.planned > 0 ? QString::number(d.files) + QStringLiteral(" of ") + noun(f.planned, "file", "files")
                                   : noun(d.files, "file", "files"))
                    + QStringLiteral(" on ") + name);
        most = std::max(most, d.bytes);
    }
    r.disks = names.join(QStringLiteral(", "));
    r.size = formatBytes3(most);
    // A note of an older version knows only the files finished on every disk.
    if (held.isEmpty()) held.append(noun(f.files, "finished file", "finished files") + QStringLiteral(" on each disk"));
    r.status = QStringLiteral("! cancelled \u00b7 ") + held.join(QStringLiteral(", "));
    return r;
}

namespace {

// One day's rows, in the order of their times, newest first.
struct Timed {
    QDateTime when;
    // Exactly one of the two pointers is set, and daysOf picks row or cancelledRow by it. Both
    // borrow from the caller's lists.
    const HistoryEntry* entry = nullptr;
    const LeftFolder* left = nullptr;
};

// Declared ahead because both days overloads call it before its body. A null rows means that only
// the times of the cancellations are known: they count in the summaries but get no rows.
QList<HistoryDay> daysOf(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                         const SystemRoots& roots, const QList<QDateTime>& cancelled, const QList<LeftFolder>* rows,
                         const QSet<QString>& running, const QHash<QString, int64_t>& onNoDisk);

} // namespace

QList<HistoryDay> days(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                       const SystemRoots& roots, const QList<LeftFolder>& cancelled, const QSet<QString>& running,
                       const QHash<QString, int64_t>& onNoDisk)
{
    QList<QDateTime> when;
    // Times and rows come from the same list, so a day's count of cancellations matches the rows
    // it shows.
    for (const LeftFolder& f : cancelled) when.append(f.cancelled);
    return daysOf(entries, now, zone, roots, when, &cancelled, running, onNoDisk);
}

QList<HistoryDay> days(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                       const SystemRoots& roots, const QList<QDateTime>& cancelled)
{
    return daysOf(entries, now, zone, roots, cancelled, nullptr, {}, {});
}

namespace {

QList<HistoryDay> daysOf(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                         const SystemRoots& roots, const QList<QDateTime>& cancelled, const QList<LeftFolder>* rows,
                         const QSet<QString>& running, const QHash<QString, int64_t>& onNoDisk)
{
    // The entries are ordered and grouped by reference: a long history is thousands of entries of
    // a few dozen texts each, and only the newest few hundred are shown.
    std::vector<const HistoryEntry*> sorted;
    sorted.reserve(size_t(entries.size()));
    for (const HistoryEntry& e : entries) sorted.push_back(&e);
    // Stable, so entries that finished at the same moment keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HistoryEntry* a, const HistoryEntry* b) { return a->finished > b->finished; });
    // The cut comes before the grouping, so the oldest day shown may lack some entries, and its
    // summary counts only those kept. Cancellations are not cut.
    if (sorted.size() > size_t(maxEntries)) sorted.resize(size_t(maxEntries));
    const QDate today = dayOf(now, zone);
    const QDate yesterday = today.addDays(-1);
    QList<QDate> order;
    QHash<QDate, QList<const HistoryEntry*>> byDay;
    for (const HistoryEntry* e : sorted) {
        const QDate d = dayOf(e->finished, zone);
        // Must come before byDay[d], which inserts the day and would make this test fail to see it
        // as new.
        if (!byDay.contains(d)) order.append(d);
        byDay[d].append(e);
    }
    // Cancelled backups count on their day apart from the cards, as a day report counts the
    // folders they left.
    QHash<QDate, int> cancelledByDay;
    for (const QDateTime& when : cancelled) {
        const QDate d = dayOf(when, zone);
        if (!byDay.contains(d)) {
            order.append(d);
            // A day with cancellations alone needs an empty group; it also stops a second
            // cancellation of that day from listing the day twice.
            byDay.insert(d, {});
        }
        ++cancelledByDay[d];
    }
    // Days known only from cancellations were appended at the end, so the order has to be
    // restored, newest first.
    std::sort(order.begin(), order.end(), std::greater<>());
    QList<HistoryDay> out;
    for (const QDate& d : order) {
        const QList<const HistoryEntry*>& group = byDay[d];
        HistoryDay day;
        day.title = d == today       ? todayTitle
                    : d == yesterday ? QStringLiteral("Yesterday")
                                     : QLocale::c().toString(d, QStringLiteral("yyyy-MM-dd"));
        day.summary = summaryOf(group, [](const HistoryEntry* e) -> const HistoryEntry& { return *e; },
                                cancelledByDay.value(d), running, onNoDisk);
        std::vector<Timed> timed;
        timed.reserve(size_t(group.size()));
        for (const HistoryEntry* e : group) timed.push_back({e->finished, e, nullptr});
        if (rows) {
            for (const LeftFolder& f : *rows)
                if (dayOf(f.cancelled, zone) == d) timed.push_back({f.cancelled, nullptr, &f});
            // Without cancelled rows the group is already newest first from the sort above. At
            // equal times an entry stays ahead of a left folder, because entries were pushed
            // first.
            std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.when > b.when; });
        }
        day.rows.reserve(qsizetype(timed.size()));
        for (const Timed& t : timed) day.rows.append(t.entry ? row(*t.entry, zone, roots) : cancelledRow(*t.left, zone, roots));
        out.append(day);
    }
    return out;
}

} // namespace

std::optional<HistoryDay> today(const QList<HistoryEntry>& entries, const QDateTime& now, const QTimeZone& zone,
                                const SystemRoots& roots, const QList<QDateTime>& cancelled)
{
    for (const HistoryDay& d : days(entries, now, zone, roots, cancelled)) {
        // Found by its title, so this depends on daysOf giving todayTitle to the current day
        // alone. A day with only cancellations is returned too, with a summary and no rows.
        if (d.title == todayTitle) return d;
    }
    return std::nullopt;
}

} // namespace tarvo::HistoryView
