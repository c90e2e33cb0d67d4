// From a request to the summary's cards: every input's best report (a connected disk, else the
// copy on this computer, else only the history), inputs that are one card joined, cards ordered.

#include "foundation/Texts.h"
#include "reports/SummaryReport.h"
#include "cards/CopyState.h"
#include "cards/LaterFinding.h"

#include "platform/ChildStat.h"
#include "platform/PathText.h"
#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/LocalReports.h"
#include "foundation/OutputMessages.h"
#include "foundation/NaturalOrder.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QSet>
#include <QTimeZone>

#include <cerrno>

#include <algorithm>

namespace tarvo::SummaryReport {

namespace {

// A folder's key: its path without trailing slashes, letters as written (two folders whose names
// differ only by case are two folders on a case-sensitive disk).
QString key(const QString& path)
{
    return trimmingTrailingSlash(path);
}

// What one card folder holds, read in its disk's turn through the folder held.
struct Read {
    // Whether its main report is there: a folder without one is no copy to read.
    bool reported = false;
    CardRecord record;
    // When its main report was last written; the distant past when unknown.
    QDateTime modified;
    // What a later Verify backup found, as the disk holds it.
    std::optional<HistoryCheck> damagedLater;
};

const QDateTime kLongAgo(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());

// The card folder `cardPath` (below `root` when it lies there, else two folders below its root as
// a backup makes it) read through its disk's door within the usual bound, below the folder held:
// a report folder, a card folder or a folder above it that is a link to another card's records is
// not read as this card's, and a disk that took the request and never answers (a dead network
// share, a failing USB disk) holds this thread no longer than the bound. None when the folder
// could not be opened; `silent` set when the disk did not answer.
std::optional<Read> readAt(const QString& root, const QString& cardPath, bool& silent)
{
    silent = false;
    const QString card = key(cardPath);
    const QString top = key(root);
    auto out = std::make_shared<std::optional<Read>>();
    const DoorOutcome o = DiskHandle::look(card, [out, top, card] {
        const CardFolder held = !top.isEmpty() && (card == top || card.startsWith(top + u'/'))
                                    ? CardFolder::open(top, card)
                                    : CardFolder::openCard(card);
        Read r;
        r.reported = DayReport::hasReport(held);
        r.record = CardRecord::load(held);
        const auto facts = IO::fileFacts(held, Layout::reportDirName + u'/' + CardRecord::mainReport);
        const QDateTime when = facts ? QDateTime::fromMSecsSinceEpoch(facts->modifiedNs / 1000000, QTimeZone::utc()) : QDateTime();
        r.modified = when.isValid() ? when : kLongAgo;
        if (const auto finished = r.record.finished()) r.damagedLater = LaterFinding::damagedOnDisk(held, *finished);
        *out = std::move(r);
    }, ChildStat::answerLimit, false);
    if (!o.answered()) {
        silent = true;
        return std::nullopt;
    }
    if (o.error) return std::nullopt;
    return std::move(*out);
}

// A copy is read only where its disk answers: once one card folder of a disk did not answer, the
// disk's other copies are not asked again (its door is still busy with the first). `untold` gets
// each copy not read because its disk told nothing.
std::optional<Read> readCopy(const Candidate& copy, QHash<QString, bool>& disks, QSet<QString>& untold)
{
    const QString& cardPath = copy.cardPath;
    if (!cardPath.startsWith(u'/')) return std::nullopt;
    const QString silentKey = QStringLiteral("silent:") + DiskHandle::keyOf(cardPath);
    if (disks.contains(silentKey)) {
        untold.insert(cardPath);
        return std::nullopt;
    }
    bool silent = false;
    std::optional<Read> read = readAt(copy.root, cardPath, silent);
    if (silent) {
        disks.insert(silentKey, true);
        untold.insert(cardPath);
    }
    if (!read || !read->reported) return std::nullopt;
    return read;
}

int sourceRank(SummarySource source)
{
    switch (source) {
    case SummarySource::destination: return 0;
    case SummarySource::localCopy: return 1;
    case SummarySource::none: return 2;
    }
    return 2;
}

qsizetype generationCount(const SummaryCard& card)
{
    return card.record ? card.record->generations.size() : 0;
}

// A copy a later "Verify backup" found damaged reads as not verified, whatever its report says:
// the report tells what the backup proved then, the finding what the disk holds now. The finding
// is the card history's, or the one the disk holds.
void applyLaterFindings(SummaryCard& card)
{
    for (SummaryCopy& copy : card.copies) {
        if (card.entry && !copy.damagedLater) copy.damagedLater = LaterFinding::damagedAt(*card.entry, copy.cardPath);
        if (!copy.damagedLater) continue;
        copy.verified = false;
        copy.basis = QStringLiteral("damaged copy found later by Verify backup");
    }
}

// The words beside a copy that failed at the backup.
const QString kFailedAtBackup = QStringLiteral("a file failed on this disk at the backup");
// The words beside a copy that was not read because its disk did not answer.
const QString kDiskSilent = QStringLiteral("its disk does not answer");

} // namespace

QString localRoot()
{
    return LocalReports::root();
}

QStringList localRoots()
{
    const QString documents = XdgPaths::documentsDir();
    QStringList roots{LocalReports::root(), documents + u'/' + LocalReports::folderName};
    for (const QString& name : LocalReports::oldFolderNames) roots << documents + u'/' + name;
    roots.removeDuplicates();
    return roots;
}

QList<SummaryInput> inputs(const QStringList& words, const QList<HistoryEntry>& history)
{
    QList<SummaryInput> out;
    for (const QString& word : words) {
        const auto entry = std::find_if(history.begin(), history.end(),
                                        [&](const HistoryEntry& e) { return e.id.toLower() == word.toLower(); });
        if (entry != history.end()) {
            out << SummaryInput::ofEntry(*entry);
            continue;
        }
        const QString folder = DayReport::normalize(word.startsWith(u'/') ? word : QDir::current().absoluteFilePath(word));
        // The folder named, held from its parent in its disk's turn: its cards are listed and
        // looked into through it. A disk that does not answer is said so, not waited on.
        struct Named {
            bool folder = false; // a folder is there
            bool held = false;   // and it could be held (no link, no other mount)
            bool card = false;   // and it is a card folder with a report
            QStringList cards;   // else its card folders with one
        };
        const std::optional<Named> named = DiskHandle::lookOf<Named>(folder, [folder] {
            Named n;
            std::optional<CardFolder> held;
            try {
                held = CardFolder::open(parentFolder(folder), folder);
            } catch (const IOError& e) {
                n.folder = e.code != ENOENT && e.code != ENOTDIR;
                return n;
            }
            n.folder = n.held = true;
            try {
                n.card = DayReport::hasReport(*held);
                if (n.card) return n;
                for (const QString& f : DayReport::foldersOf(*held))
                    if (DayReport::hasReport(*held, lastComponent(f))) n.cards << f;
            } catch (const IOError&) {
                // What cannot be looked into holds no card of a backup.
                n.cards.clear();
            }
            return n;
        }, ChildStat::answerLimit);
        if (!named) throw TarvoError::failed(folder + QStringLiteral(": ") + kDiskSilent);
        if (!named->folder) throw TarvoError::failed(Msg::summaryUnknown(word));
        if (!named->held) throw TarvoError::failed(Msg::summaryNotACard(folder));
        if (named->card) {
            out << SummaryInput::ofFolder(folder);
            continue;
        }
        const QStringList& cards = named->cards;
        if (cards.isEmpty()) throw TarvoError::failed(Msg::summaryNotACard(folder));
        for (const QString& c : cards) out << SummaryInput::ofFolder(c);
    }
    return out;
}

SummaryModel load(const QList<SummaryInput>& inputs, const QStringList& localRoots)
{
    QHash<QString, bool> roots;
    struct Group {
        QSet<QString> keys;
        QList<SummaryCard> cards;
    };
    QList<Group> groups;
    for (const SummaryInput& input : inputs) {
        const SummaryCard card = input.kind == SummaryInput::Kind::entry && input.entry
                                     ? fromEntry(*input.entry, localRoots, roots)
                                     : fromFolder(input.folder, localRoots, roots);
        const QSet<QString> keys = identity(card);
        QList<qsizetype> matching;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (groups[i].keys.intersects(keys)) matching << i;
        }
        if (matching.isEmpty()) {
            groups << Group{keys, {card}};
            continue;
        }
        Group& first = groups[matching.first()];
        first.keys.unite(keys);
        first.cards << card;
        // A card that links two earlier groups makes them one.
        for (qsizetype m = matching.size() - 1; m >= 1; --m) {
            Group other = groups.takeAt(matching[m]);
            groups[matching.first()].keys.unite(other.keys);
            groups[matching.first()].cards << other.cards;
        }
    }
    SummaryModel model;
    for (const Group& g : groups) model.cards << join(g.cards);
    std::stable_sort(model.cards.begin(), model.cards.end(), [](const SummaryCard& a, const SummaryCard& b) {
        if (a.date != b.date) return a.date < b.date;
        return NaturalOrder::compare(a.name, b.name) < 0;
    });
    return model;
}

SummaryCard join(const QList<SummaryCard>& cards)
{
    if (cards.size() == 1) return cards.first();
    qsizetype best = 0;
    for (qsizetype i = 1; i < cards.size(); ++i) {
        const int rank = sourceRank(cards[i].source), bestRank = sourceRank(cards[best].source);
        if (rank < bestRank || (rank == bestRank && generationCount(cards[i]) > generationCount(cards[best]))) best = i;
    }
    SummaryCard result = cards[best];
    QList<const SummaryCard*> order{&cards[best]};
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (i != best) order << &cards[i];
    }
    result.copies.clear();
    QStringList taken;
    for (const SummaryCard* c : order) {
        for (const SummaryCopy& copy : c->copies) {
            if (taken.contains(key(copy.cardPath))) continue;
            taken << key(copy.cardPath);
            result.copies << copy;
        }
    }
    for (const SummaryCard& c : cards) {
        if (!result.entry && c.entry) result.entry = c.entry;
        if (!result.localCopy && c.localCopy) result.localCopy = c.localCopy;
    }
    applyLaterFindings(result);
    return result;
}

SummaryCard fromEntry(const HistoryEntry& entry, const QStringList& localRoots, QHash<QString, bool>& roots)
{
    QList<Candidate> candidates;
    QString folderName;
    for (const HistoryDestination& d : entry.destinations) {
        candidates << Candidate{d.root, d.cardPath};
        if (folderName.isEmpty()) folderName = lastComponent(d.cardPath);
    }
    if (folderName.isEmpty()) folderName = entry.cardName;
    return build(entry, candidates, std::nullopt, folderName, entry.date, localRoots, roots);
}

SummaryCard fromFolder(const QString& given, const QStringList& localRoots, QHash<QString, bool>& roots)
{
    const QString folder = DayReport::normalize(given);
    // The folder named is read as every copy is, through its disk's door below the folder held.
    bool silent = false;
    const std::optional<Read> read = readAt(parentFolder(parentFolder(folder)), folder, silent);
    if (silent) roots.insert(QStringLiteral("silent:") + DiskHandle::keyOf(folder), true);
    const CardRecord record = read ? read->record : CardRecord();
    QList<Candidate> candidates;
    if (!record.generations.isEmpty()) {
        for (const TarvoReport::Destination& d : record.generations.last().report.destinations)
            candidates << Candidate{d.root, d.cardPath};
    }
    const QString lower = folder.toLower();
    const bool local = std::any_of(localRoots.begin(), localRoots.end(), [&](const QString& root) {
        return lower.startsWith(DayReport::normalize(root).toLower() + u'/');
    });
    const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return key(c.cardPath) == key(folder); });
    if (!local && !listed) candidates.prepend(Candidate{parentFolder(parentFolder(folder)), folder});
    const QString date = record.generations.isEmpty() ? lastComponent(parentFolder(folder))
                                                      : record.generations.first().report.date;
    return build(std::nullopt, candidates, local ? std::optional<QString>(folder) : std::nullopt, lastComponent(folder),
                 date, localRoots, roots);
}

SummaryCard build(const std::optional<HistoryEntry>& entry, const QList<Candidate>& copies,
                  const std::optional<QString>& localFolder, const QString& folderName, const QString& date,
                  const QStringList& localRoots, QHash<QString, bool>& roots)
{
    // Each copy read once, in its disk's turn; the newest report first.
    QStringList reachableFolders;
    QSet<QString> untold;
    QHash<QString, Read> reads;
    for (const Candidate& c : copies) {
        if (reads.contains(key(c.cardPath))) {
            reachableFolders << c.cardPath;
            continue;
        }
        if (auto read = readCopy(c, roots, untold)) {
            reads.insert(key(c.cardPath), std::move(*read));
            reachableFolders << c.cardPath;
        }
    }
    std::stable_sort(reachableFolders.begin(), reachableFolders.end(), [&reads](const QString& a, const QString& b) {
        return reads.value(key(a)).modified > reads.value(key(b)).modified;
    });
    const auto loadAt = [&reads](const QString& path) -> const Read& { return *reads.constFind(key(path)); };

    SummaryCard card;
    card.entry = entry;
    std::optional<CardRecord> fallback;
    for (const QString& folder : reachableFolders) {
        const CardRecord& r = loadAt(folder).record;
        if (!r.generations.isEmpty()) {
            card.record = r;
            card.source = SummarySource::destination;
            card.readFrom = folder;
            break;
        }
        if (!fallback) fallback = r;
    }
    card.localCopy = localFolder ? localFolder
                                 : findLocal(localRoots, date, folderName, card.record ? &*card.record : nullptr,
                                             entry ? &*entry : nullptr);
    if (!card.record && card.localCopy) {
        bool silent = false; // a copy on this computer that does not answer is no copy
        const std::optional<Read> local = readAt(parentFolder(*card.localCopy), *card.localCopy, silent);
        if (local && local->reported && !local->record.generations.isEmpty()) {
            card.record = local->record;
            card.source = SummarySource::localCopy;
            card.readFrom = card.localCopy;
        }
    }
    if (!card.record) {
        card.record = fallback;
        card.source = SummarySource::none;
        card.readFrom.reset();
    }

    const bool withReport = card.record && !card.record->generations.isEmpty();
    for (const Candidate& c : copies) {
        SummaryCopy copy{c.root, c.cardPath, reachableFolders.contains(c.cardPath), std::nullopt, QString(), std::nullopt, false};
        // Every copy is read by the one rule of a copy (CopyStates): a copy with a file that failed
        // there at the backup is no verified copy, however the verification ended.
        std::optional<CopyState> state;
        if (copy.connected) {
            const Read& read = loadAt(c.cardPath);
            const CardRecord& here = read.record;
            copy.damagedLater = read.damagedLater;
            state = CopyStates::ofRecord(here, c.cardPath, here.volumeSerial, copy.damagedLater);
        } else if (withReport) {
            state = CopyStates::ofRecord(*card.record, c.cardPath, serialAt(*card.record, c.cardPath), std::nullopt);
            copy.basis = QStringLiteral("per the report");
        } else if (entry) {
            const auto d = std::find_if(entry->destinations.begin(), entry->destinations.end(), [&](const HistoryDestination& h) {
                return key(h.cardPath) == key(c.cardPath);
            });
            if (!entry->unfinished) state = CopyStates::ofEntry(*entry, d != entry->destinations.end() ? *d : HistoryDestination(c.root, c.cardPath));
            copy.basis = QStringLiteral("per the history");
        }
        if (state) copy.verified = state->verified();
        copy.failedAtBackup = state && state->kind == CopyState::Kind::failed;
        if (copy.failedAtBackup)
            copy.basis = copy.basis.isEmpty() ? kFailedAtBackup : kFailedAtBackup + QStringLiteral(", ") + copy.basis;
        // Why the copy itself was not read, when its disk told nothing.
        if (untold.contains(c.cardPath))
            copy.basis = copy.basis.isEmpty() ? kDiskSilent : copy.basis + QStringLiteral(", ") + kDiskSilent;
        card.copies << copy;
    }
    applyLaterFindings(card);
    card.name = card.source == SummarySource::destination ? lastComponent(*card.readFrom) : folderName;
    if (!date.isEmpty())
        card.date = date;
    else if (withReport)
        card.date = card.record->generations.first().report.date;
    return card;
}

} // namespace tarvo::SummaryReport
