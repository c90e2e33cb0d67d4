/*
 * Turns a card's examination and the history entry it matched into the decisions and wording shown
 * before a backup starts. For each question, a shouldAsk rule picks the cards, line words one card
 * and build joins the lines into a title and a question. AppendRules::offer is the common gate: it
 * decides whether Skip can append new files and whether an interrupted backup can be finished. An
 * entry that needs a finish is kept out of the "already backed up" question, and the unfinished
 * question requires one. Folder naming stands apart and works in two passes over all cards.
 * Nothing is stored between calls.
 */
#include "cards/CardRules.h"

#include "cards/HistoryText.h"
#include "foundation/IO.h"
#include "media/ClipDetector.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"

#include <QFileInfo>

#include <algorithm>

namespace tarvo {

namespace {

QString counted(int64_t n, const char* one, const char* many)
{
    // Only exactly 1 takes the singular, so 0 gives "0 files". Both words are read as Latin-1.
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

namespace BackedUpPrompt {

bool shouldAsk(const std::optional<CardInsight>& insight)
{
    // The tests for insight and match come first because the later ones dereference them. A match
    // with new files passes too, since only changed is ruled out by kind; onSkip then settles what
    // skipping such a card means.
    return insight && !insight->isEmptied() && insight->match && insight->match->kind != HistoryMatchKind::changed &&
           !insight->match->entry.needsFinish() && insight->silentDisks.isEmpty();
}

OnSkip onSkip(const std::optional<CardInsight>& insight)
{
    // Without new files there is nothing that skipping could lose, so the card is simply left out.
    if (!insight || !insight->match || insight->match->kind != HistoryMatchKind::newFiles) return OnSkip::leaveOut;
    // Example: a card kept as a plain folder has no volume, so with a finished earlier backup and
    // new files offer returns false and the card is copied in full.
    return AppendRules::offer(insight) ? OnSkip::appendNew : OnSkip::copyInFull;
}

QStringList cardsToAsk(const QStringList& keys, const std::function<std::optional<CardInsight>(const QString&)>& insight,
                       const std::function<bool(const QString&)>& appendChosen)
{
    QStringList out;
    for (const QString& key : keys) {
        // The append choice is tested first, so the examination is not looked up for a card whose
        // append is already chosen. The result keeps the order of the keys.
        if (!appendChosen(key) && shouldAsk(insight(key))) out.append(key);
    }
    return out;
}

QString line(const HistoryMatch& match, const SystemRoots& roots, const DiskNamer& diskName)
{
    const HistoryEntry& e = match.entry;
    // The first case that holds wins: errors hide a later damage finding, and damage hides the
    // verified mark. A run with one failed file reads "with errors (1 file)" even if the entry is
    // also flagged as damaged later.
    const QString status = !e.success ? QStringLiteral("with errors (") + counted(e.failedFiles.value_or(0), "file", "files") + QLatin1Char(')')
                           : e.damagedLater() ? QStringLiteral("damaged copy found later")
                           : e.verified ? QStringLiteral("verified")
                                        : QStringLiteral("NOT VERIFIED");
    QStringList disks;
    for (const HistoryDestination& d : e.destinations)
        disks.append(diskName ? diskName(d.root) : VolumeFacts::diskName(d.root, roots));
    QString text = e.cardName + QStringLiteral(" — ") + HistoryText::when(e.finished) + QStringLiteral(", ") +
                   disks.join(QStringLiteral(", ")) + QStringLiteral(", ") + status;
    if (match.kind == HistoryMatchKind::newFiles) text += QStringLiteral(" · new files: ") + QString::number(match.newFiles.size());
    return text;
}

QString newFolder(const QString& date, const QString& folder) { return date + QLatin1Char('/') + folder; }

BackedUpPromptModel build(const QList<std::pair<HistoryMatch, QString>>& cards, const QString& date,
                          const SystemRoots& roots, const DiskNamer& diskName, const QList<OnSkip>& skips)
{
    BackedUpPromptModel m;
    QStringList examples, appended, copied;
    // Counted by index because skips runs parallel to cards and is read at the same position.
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const auto& [match, folder] = cards[i];
        m.lines.append(line(match, roots, diskName));
        examples.append(newFolder(date, folder));
        // The list of skips may be shorter than the cards. With three cards and one skip, the
        // second and third count as leaveOut and add no sentence to the question.
        const OnSkip skip = i < skips.size() ? skips[i] : OnSkip::leaveOut;
        if (skip == OnSkip::appendNew) appended << match.entry.cardName;
        if (skip == OnSkip::copyInFull) copied << match.entry.cardName;
    }
    const QString e = examples.join(QStringLiteral(", "));
    if (cards.size() == 1) {
        m.title = QStringLiteral("Card already backed up");
        m.question = QStringLiteral("Copy it again in full? A new folder will be created (e.g. ") + e + QStringLiteral(").");
    } else {
        m.title = QStringLiteral("Cards already backed up");
        m.question = QStringLiteral("Copy them again in full? New folders will be created (e.g. ") + e + QStringLiteral(").");
    }
    // A card holding files that are on no disk is never skipped without a copy of them: what Skip
    // does with it is said.
    const auto names = [](const QStringList& n) {
        // One name stands alone, two become "A and B", three become "A, B and C". The list must
        // not be empty, because last() needs an element; both uses below test isEmpty first.
        return n.size() == 1 ? n.first() : n.mid(0, n.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + n.last();
    };
    // These sentences follow the question and are independent of each other: with one card
    // appended and another copied in full, both appear. Each picks singular or plural by its own
    // list, not by the number of cards asked about.
    if (!appended.isEmpty())
        m.question += QStringLiteral(" Skip backed-up appends the new files of ") + names(appended) +
                      QStringLiteral(" to ") + (appended.size() == 1 ? QStringLiteral("its") : QStringLiteral("their")) +
                      QStringLiteral(" earlier backup.");
    if (!copied.isEmpty())
        m.question += QStringLiteral(" ") + names(copied) + (copied.size() == 1 ? QStringLiteral(" holds") : QStringLiteral(" hold")) +
                      QStringLiteral(" new files on no disk that cannot be appended to the earlier backup: Skip backed-up "
                                     "copies ") +
                      (copied.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")) +
                      QStringLiteral(" in full.");
    return m;
}

} // namespace BackedUpPrompt

namespace UnfinishedPrompt {

namespace {

// "<date>/<card name>" of the entry's card folder on its first destination.
QString folderOf(const HistoryEntry& entry)
{
    // The trailing slash has to go first, because QFileInfo::fileName is empty for a path that
    // ends in one. Example: "/mnt/disk/2024-05-01/A001/" gives "A001" as the file name and
    // "2024-05-01" as the name of its parent.
    const QString path = trimmingTrailingSlash(entry.destinations.isEmpty() ? QString() : entry.destinations[0].cardPath);
    const QFileInfo info(path);
    return QFileInfo(info.path()).fileName() + QLatin1Char('/') + info.fileName();
}

} // namespace

bool shouldAsk(const std::optional<CardInsight>& insight, bool appendChosen)
{
    // offer is also true for a finished backup with new files, so needsFinish narrows it to
    // interrupted ones. Here a card with new files and an interrupted backup is asked about as
    // well.
    return !appendChosen && AppendRules::offer(insight) && insight->match && insight->match->entry.needsFinish();
}

QStringList cardsToAsk(const QStringList& keys, const std::function<std::optional<CardInsight>(const QString&)>& insight,
                       const std::function<bool(const QString&)>& appendChosen)
{
    QStringList out;
    for (const QString& key : keys)
        if (shouldAsk(insight(key), appendChosen(key))) out.append(key);
    return out;
}

QString line(const HistoryMatch& match, const SystemRoots& roots, const BackedUpPrompt::DiskNamer& diskName)
{
    const HistoryEntry& e = match.entry;
    QStringList disks;
    for (const HistoryDestination& d : e.destinations)
        disks.append(diskName ? diskName(d.root) : VolumeFacts::diskName(d.root, roots));
    // A run stopped in its reports proved its copies: the line says so rather than "not finished".
    const QString state = onlyReportsLeft(e) ? QStringLiteral(", copies verified, reports not written")
                                             : QStringLiteral(", not finished");
    return e.cardName + QStringLiteral(" \u2014 ") + HistoryText::when(e.finished) + QStringLiteral(", ") +
           disks.join(QStringLiteral(", ")) + state;
}

// An entry with both flags set still has copying or verifying to do, so it counts as not finished
// rather than as lacking only its reports.
bool onlyReportsLeft(const HistoryEntry& entry) { return entry.reportsUnfinished && !entry.unfinished; }

BackedUpPromptModel build(const QList<std::pair<HistoryMatch, QString>>& cards, const QString& date,
                          const SystemRoots& roots, const BackedUpPrompt::DiskNamer& diskName)
{
    BackedUpPromptModel m;
    // Both lists get one element per card in the same order: the folder a finish completes and the
    // folder a full copy would create.
    QStringList folders, examples;
    for (const auto& [match, folder] : cards) {
        m.lines.append(line(match, roots, diskName));
        folders.append(folderOf(match.entry));
        examples.append(BackedUpPrompt::newFolder(date, folder));
    }
    const QString e = examples.join(QStringLiteral(", "));
    // One card whose copies are not proven is enough to make this false, and the whole question
    // then uses the "not finished" wording. Claiming verified copies for a mixed group would be
    // untrue for that card; the lines still tell the cards apart.
    const bool reportsOnly = std::all_of(cards.cbegin(), cards.cend(),
                                         [](const auto& card) { return onlyReportsLeft(card.first.entry); });
    if (reportsOnly && cards.size() == 1) {
        // Its copies were proven: Finish writes the reports the run did not, after what it does
        // before it calls the card safe on the records' word: it compares the card with the backup,
        // and reads back every copy whose records do not stand for it (a history that names a
        // failed disk, a folder whose disk tells no folder apart).
        m.title = QStringLiteral("Backup reports not written");
        m.question = QStringLiteral("Its copies were verified; only its reports remain. Finish compares the card with the "
                                    "backup, reads back any copy its records cannot vouch for, and writes the reports "
                                    "in its folder (") +
                     folders.join(QString()) + QStringLiteral("), or copy it again in full into a new folder (e.g. ") + e +
                     QStringLiteral(")?");
    } else if (reportsOnly) {
        m.title = QStringLiteral("Backup reports not written");
        m.question = QStringLiteral("Their copies were verified; only their reports remain. Finish compares the cards "
                                    "with the backups, reads back any copy their records cannot vouch for, and writes "
                                    "the reports in their folders (") +
                     folders.join(QStringLiteral(", ")) +
                     QStringLiteral("), or copy them again in full into new folders (e.g. ") + e + QStringLiteral(")?");
    } else if (cards.size() == 1) {
        m.title = QStringLiteral("Backup not finished");
        // With a single card the list holds one folder, so joining it with an empty separator just
        // yields that folder.
        m.question = QStringLiteral("Finish it in its folder (") + folders.join(QString()) +
                     QStringLiteral("), or copy it again in full into a new folder (e.g. ") + e + QStringLiteral(")?");
    } else {
        // Reached by several cards of which at least one has more left than its reports.
        m.title = QStringLiteral("Backups not finished");
        m.question = QStringLiteral("Finish them in their folders (") + folders.join(QStringLiteral(", ")) +
                     QStringLiteral("), or copy them again in full into new folders (e.g. ") + e + QStringLiteral(")?");
    }
    return m;
}

} // namespace UnfinishedPrompt

namespace UnsettledPrompt {

bool shouldAsk(const std::optional<CardInsight>& insight, bool examining, bool appendChosen)
{
    // The order decides: a chosen append or finish settles the matter even while the examination
    // runs, and a running examination asks whatever insight holds, even none. Only after that are
    // the error and the silent disks looked at.
    if (appendChosen) return false;
    if (examining) return true;
    return insight && !insight->error && insight->match && !insight->silentDisks.isEmpty();
}

QString line(const Card& card, const SystemRoots& roots, const BackedUpPrompt::DiskNamer& diskName)
{
    const auto nameOf = [&](const QString& root) {
        return diskName ? diskName(root) : VolumeFacts::diskNameFromPath(root, roots);
    };
    // Without a match there is no history entry to take a name from, so the card's own name is
    // used. The lines below use the name stored in the entry, which is the one the earlier backup
    // went by.
    if (!card.insight || !card.insight->match)
        return card.name + QStringLiteral(" \u2014 still being checked against its earlier backups");
    const HistoryEntry& e = card.insight->match->entry;
    QStringList disks, silent;
    // Every destination is listed, the silent ones included, and those are then named again at the
    // end. With destinations X and Y of which Y is silent, the line ends "to X, Y; Y does not
    // answer".
    for (const HistoryDestination& d : e.destinations) disks << nameOf(d.root);
    for (const QString& root : card.insight->silentDisks) silent << nameOf(root);
    return e.cardName + QStringLiteral(" \u2014 ") +
           (e.needsFinish() ? QStringLiteral("unfinished backup on ") : QStringLiteral("backed up on ")) +
           HistoryText::when(e.finished) + QStringLiteral(" to ") + disks.join(QStringLiteral(", ")) + QStringLiteral("; ") +
           silent.join(QStringLiteral(", ")) +
           (silent.size() == 1 ? QStringLiteral(" does not answer") : QStringLiteral(" do not answer"));
}

BackedUpPromptModel build(const QList<Card>& cards, const QString& date, const SystemRoots& roots,
                          const BackedUpPrompt::DiskNamer& diskName)
{
    BackedUpPromptModel m;
    QStringList examples;
    bool checking = false;
    for (const Card& c : cards) {
        m.lines << line(c, roots, diskName);
        examples << BackedUpPrompt::newFolder(date, c.folder);
        // The same test as in line, so the title agrees with the lines. Once one card is unchecked
        // the flag stays set.
        checking = checking || !c.insight || !c.insight->match;
    }
    const bool one = cards.size() == 1;
    // Example: of two cards, one is still being checked and the other has a silent disk. The title
    // is "Cards not checked yet", and the question names both conditions, the end of the check and
    // the disks answering.
    m.title = checking ? (one ? QStringLiteral("Card not checked yet") : QStringLiteral("Cards not checked yet"))
                       : (one ? QStringLiteral("Earlier backup not answering") : QStringLiteral("Earlier backups not answering"));
    // Nothing is known of what the earlier backup holds now: it may need only an append or a
    // finish, which are offered once its disks answer and the card is checked again.
    m.question = (one ? QStringLiteral("Whether it needs a new copy, an append or a finish is known once ")
                      : QStringLiteral("Whether they need new copies, appends or finishes is known once ")) +
                 (checking ? QStringLiteral("the check ends and ") : QString()) +
                 QStringLiteral("the disks of the earlier backup answer. Copy ") +
                 (one ? QStringLiteral("it in full into a new folder now (e.g. ")
                      : QStringLiteral("them in full into new folders now (e.g. ")) +
                 examples.join(QStringLiteral(", ")) + QStringLiteral("), or cancel and start again then?");
    return m;
}

} // namespace UnsettledPrompt

namespace AppendRules {

bool offer(const std::optional<CardInsight>& insight)
{
    // match is tested here, before it is dereferenced below. Callers such as
    // UnfinishedPrompt::shouldAsk and onSkip rely on a true result meaning that insight and match
    // are both present.
    if (!insight || insight->error || !insight->appendReachable || !insight->match) return false;
    const HistoryMatch& m = *insight->match;
    // An entry without destinations names no folder that an append or a finish could go to.
    if (m.entry.destinations.isEmpty()) return false;
    // New clips are appended only from a card volume. Finishing an interrupted backup is offered
    // for a card kept as a plain folder too: a finish takes nothing on the strength of the card's
    // name or volume. Every file it keeps from the interrupted run is read again in full and
    // compared with what that run recorded (one that differs is copied again), everything else
    // is copied and read back, and a card that holds none of the files the run recorded is
    // refused.
    if (!insight->volume && !m.entry.needsFinish()) return false;
    // New files qualify whether the earlier run ended or not. An identical card qualifies only
    // when there is something to finish, since otherwise nothing would be written, and any other
    // kind, such as changed, is turned down.
    return m.kind == HistoryMatchKind::newFiles || (m.kind == HistoryMatchKind::identical && m.entry.needsFinish());
}

bool isResume(const HistoryMatch& match) { return match.entry.needsFinish(); }

QString checkboxText(const HistoryMatch& match, std::optional<int64_t> leftToCopy, std::optional<int64_t> leftFiles)
{
    // These counts come from the match's new files, not from what the disks lack. They are used
    // only where the remaining work is unknown or where new files are appended.
    const int64_t n = match.newFiles.size();
    const QString counts = counted(n, "file", "files") + QStringLiteral(" · ") + formatBytesShort(match.newBytes);
    // The order of the tests matters from here on, each relying on the ones above having failed.
    // For an unfinished entry, leftToCopy above 0 names the bytes; leftToCopy 0 with leftFiles 2
    // gives "finishes the copy of 2 files"; leftToCopy 0 with no files left falls to the
    // verification text.
    if (match.entry.unfinished && leftToCopy && *leftToCopy > 0)
        return QStringLiteral("Finish interrupted backup (copies the remaining ") + formatBytesShort(*leftToCopy) +
               QLatin1Char(')');
    // Every byte on the disks, but a part file not yet finished under its name: its copy is not done.
    if (match.entry.unfinished && leftToCopy && leftFiles && *leftFiles > 0)
        return QStringLiteral("Finish interrupted backup (finishes the copy of ") + counted(*leftFiles, "file", "files") +
               QLatin1Char(')');
    // A known leftToCopy has come down to nothing to copy by now, so only the verification
    // remains, whatever the number of new files. With it unknown, that is concluded only when the
    // match has no new files.
    if (match.entry.unfinished && (n == 0 || leftToCopy))
        return QStringLiteral("Finish interrupted backup (finishes the verification)");
    // The remaining work is unknown and the match has new files, so their count and size are the
    // best figure at hand.
    if (match.entry.unfinished) return QStringLiteral("Finish interrupted backup (") + counts + QLatin1Char(')');
    // Its copies are proven: the finish writes what its run did not (the PDF reports, the end of
    // its records, the day reports), and appends what is new on the card.
    if (match.entry.reportsUnfinished && n == 0) return QStringLiteral("Finish interrupted backup (writes its reports)");
    if (match.entry.reportsUnfinished)
        return QStringLiteral("Finish interrupted backup (writes its reports, appends ") + counts + QLatin1Char(')');
    // Neither flag is set here, so the earlier backup is complete and only new clips are added.
    return QStringLiteral("Append new clips only to the earlier backup (") + counts + QLatin1Char(')');
}

QList<Clip> addedClips(const HistoryMatch& match) { return ClipDetector::detect(match.newFiles); }

QList<HistoryDestination> destinations(const HistoryEntry& entry)
{
    QList<HistoryDestination> to;
    for (const HistoryDestination& d : entry.destinations)
        if (!d.refusedForCase()) to.append(d);
    return to;
}

QString folderText(const HistoryEntry& entry)
{
    // Works on the filtered destinations, so the folder and the count describe the disks that will
    // be written to. With three destinations of which the first is refused for letter case, the
    // folder comes from the second and the text ends "on 2 destinations".
    const QList<HistoryDestination> to = destinations(entry);
    const QString path = trimmingTrailingSlash(to.isEmpty() ? QString() : to[0].cardPath);
    const QFileInfo info(path);
    const int64_t n = to.size();
    return QStringLiteral("Folder: ") + QFileInfo(info.path()).fileName() + QLatin1Char('/') + info.fileName() +
           QStringLiteral(" on ") + counted(n, "destination", "destinations");
}

QString title(const QString& cardTitle) { return cardTitle + QStringLiteral(" · append"); }

QString finishTitle(const QString& cardTitle) { return cardTitle + QStringLiteral(" · finish"); }

} // namespace AppendRules

namespace CardNaming {

CardName placeholder(bool suggestFromClips, const std::optional<CardInsight>& insight,
                     const std::optional<QList<HistoryEntry>>& history, const QString& date, const QString& today,
                     const QString& fallback, const QStringList& taken, const std::optional<QString>& project)
{
    // Until the card has been examined it shows the fallback, so the name can change once insight
    // arrives.
    if (!suggestFromClips || !insight) return {fallback, std::nullopt};
    if (insight->nameSuggestion) return {insight->nameSuggestion->name, insight->nameSuggestion->hint};
    // A note takes precedence over the history: the card keeps its fallback name, the note becomes
    // the hint and no next reel name is worked out.
    if (insight->nameNote) return {fallback, insight->nameNote};
    // Only a card that was examined without error and matches no earlier backup gets a name that
    // continues the history. A matched card without a suggestion of its own keeps the fallback.
    if (!insight->error && !insight->match && history) {
        if (const auto next = ReelSuggestion::next(*history, date, project, today, taken)) return {next->name, next->hint};
    }
    return {fallback, std::nullopt};
}

QHash<QString, CardName> resolve(bool suggestFromClips, const QList<CardNameInput>& cards,
                                 const std::optional<QList<HistoryEntry>>& history, const QString& date,
                                 const QString& today, const std::optional<QString>& project)
{
    // A first pass gathers the typed names and the clip suggestions of all cards before any name
    // is worked out. Otherwise a name typed for the last card would be unknown while the first
    // card's name is being suggested.
    QStringList taken;
    for (const CardNameInput& c : cards) {
        // Trimmed here and in the second pass alike, so a name of spaces alone counts as not typed
        // in both.
        const QString typed = c.typed.value_or(QString()).trimmed();
        if (!typed.isEmpty()) taken.append(typed);
        else if (suggestFromClips && c.insight && c.insight->nameSuggestion) taken.append(c.insight->nameSuggestion->name);
    }
    QHash<QString, CardName> out;
    for (const CardNameInput& c : cards) {
        const QString typed = c.typed.value_or(QString()).trimmed();
        if (!typed.isEmpty()) {
            out.insert(c.key, {typed, std::nullopt});
            continue;
        }
        const CardName name = placeholder(suggestFromClips, c.insight, history, date, today, c.fallback, taken, project);
        // Recognises a name the first pass has already put in taken, so that it is not added a
        // second time.
        const bool fromClips = suggestFromClips && c.insight && c.insight->nameSuggestion &&
                               c.insight->nameSuggestion->name == name.name;
        // A name continued from the history is recorded at once, so the next card's suggestion is
        // worked out with it taken. If the first card gets A005, the second is resolved with A005
        // in the list. Fallback names are not recorded, so the order of the cards matters only for
        // names taken from the history.
        if (name.name != c.fallback && !fromClips) taken.append(name.name);
        // The result is keyed by card, and a key that occurs twice keeps only the later name, so
        // keys have to be unique.
        out.insert(c.key, name);
    }
    return out;
}

} // namespace CardNaming
} // namespace tarvo
