#pragma once
// The questions asked before a backup starts, as plain rules over the card inspection and the
// card history: copy an already backed-up card again, append its new clips to the earlier backup
// (or finish an interrupted one), and the name of each card's folder.

#include "cards/CardExaminer.h"
#include "cards/HistoryEntry.h"
#include "cards/HistoryMatcher.h"
#include "cards/ReelNames.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

enum class BackedUpChoice { copyAgain, skipBackedUp, cancel };

struct BackedUpPromptModel {
    QString title;
    QStringList lines;
    QString question;
    bool operator==(const BackedUpPromptModel&) const = default;
};

namespace BackedUpPrompt {

inline const QString copyAgainText = QStringLiteral("Copy again in full");
inline const QString skipText = QStringLiteral("Skip backed-up");
inline const QString cancelText = QStringLiteral("Cancel");

// A card seen before whose files did not change since (and whose backup was not interrupted), and
// whose backup's disks all answered its examination (one that did not is asked about by
// UnsettledPrompt).
bool shouldAsk(const std::optional<CardInsight>& insight);
// What "Skip backed-up" does with an asked card: a card that holds nothing new is left out; a card
// holding files that are on no disk is never left out: its new files are appended to its backup
// where that is offered (AppendRules::offer), else it is copied in full.
enum class OnSkip { leaveOut, appendNew, copyInFull };
OnSkip onSkip(const std::optional<CardInsight>& insight);
QStringList cardsToAsk(const QStringList& keys, const std::function<std::optional<CardInsight>(const QString&)>& insight,
                       const std::function<bool(const QString&)>& appendChosen);
// Names a destination root of an earlier backup in the prompt's lines.
using DiskNamer = std::function<QString(const QString& root)>;
// Destinations are named by VolumeFacts::diskName, which asks the disks, unless `diskName` is
// given (a caller that cannot wait for a disk names them from their paths alone).
QString line(const HistoryMatch& match, const SystemRoots& roots = {}, const DiskNamer& diskName = {});
// The folder a copy in full writes, as the questions name it: "<date>/<folder>". `folder` is the
// folder the start will claim (the card's name, or name_2, name_3, … when that is taken): the
// example names what the answer really writes, never a folder that already holds a backup.
QString newFolder(const QString& date, const QString& folder);
// `cards`: each card's match and the folder a copy in full of it will claim. `skips`: what Skip
// backed-up does with each (same order; empty: every card is left out); the question says it for
// every card that Skip does not leave out.
BackedUpPromptModel build(const QList<std::pair<HistoryMatch, QString>>& cards, const QString& date,
                          const SystemRoots& roots = {}, const DiskNamer& diskName = {},
                          const QList<OnSkip>& skips = {});

} // namespace BackedUpPrompt

// The question asked at a start for a card whose earlier backup cannot be looked at now: its
// examination has not ended, or a disk of that backup did not answer it. What the card needs (an
// append, a finish, nothing) is not known, and a plain start would copy it in full into a new
// folder beside that backup: the start never does that without asking.
namespace UnsettledPrompt {

inline const QString copyText = QStringLiteral("Copy in full now");

// `examining`: the card's examination has not ended; `appendChosen`: its append or finish is chosen
// (and offered). A card whose own disk does not answer (its examination's error) is not asked
// about: it cannot be started at all.
bool shouldAsk(const std::optional<CardInsight>& insight, bool examining, bool appendChosen);
// One card: its name, and its examination (none while it has not ended).
struct Card {
    QString name;
    std::optional<CardInsight> insight;
    QString folder; // the folder a copy in full of it claims
};
// "<card> — still being checked against the card history", "<card> — backed up on <when> to
// <disks>; DEST_H does not answer". Disks named from their paths alone (`diskName`, else
// VolumeFacts::diskNameFromPath): a question worded on the GUI thread asks no disk.
QString line(const Card& card, const SystemRoots& roots = {}, const BackedUpPrompt::DiskNamer& diskName = {});
BackedUpPromptModel build(const QList<Card>& cards, const QString& date, const SystemRoots& roots = {},
                          const BackedUpPrompt::DiskNamer& diskName = {});

} // namespace UnsettledPrompt

// The question asked at a start for a card whose earlier backup was interrupted and for which
// "Finish" is offered but not chosen: a plain start would copy the whole card into a new folder
// beside the unfinished one and leave that one unfinished, so the start asks which is meant.
namespace UnfinishedPrompt {

inline const QString finishText = QStringLiteral("Finish");

// A card whose interrupted backup can be finished (AppendRules::offer) and for which finishing is
// not chosen.
bool shouldAsk(const std::optional<CardInsight>& insight, bool appendChosen);
QStringList cardsToAsk(const QStringList& keys, const std::function<std::optional<CardInsight>(const QString&)>& insight,
                       const std::function<bool(const QString&)>& appendChosen);
// Whether the entry's run proved its copies and was stopped in its reports: a finish only writes
// them.
bool onlyReportsLeft(const HistoryEntry& entry);
// "<card> — <when>, <disks>, not finished"; "…, copies verified, reports not written" for a run
// of which only the reports remain.
QString line(const HistoryMatch& match, const SystemRoots& roots = {}, const BackedUpPrompt::DiskNamer& diskName = {});
// Title, one line per card, and the question naming the folder a finish completes and the new
// folder a copy in full would claim (the pairs as for BackedUpPrompt::build). When every card's
// run left only its reports, the title and question say that its copies are verified.
BackedUpPromptModel build(const QList<std::pair<HistoryMatch, QString>>& cards, const QString& date,
                          const SystemRoots& roots = {}, const BackedUpPrompt::DiskNamer& diskName = {});

} // namespace UnfinishedPrompt

namespace AppendRules {

bool offer(const std::optional<CardInsight>& insight);
bool isResume(const HistoryMatch& match);
// leftToCopy: what a finish of an interrupted backup still copies (the most any disk lacks), when
// known; the words follow it rather than the history's file list, which knows every card file
// of an interrupted first backup whether it was copied or not.
// leftFiles: the files it still writes, when known; a part file that holds every byte is one.
QString checkboxText(const HistoryMatch& match, std::optional<int64_t> leftToCopy = std::nullopt,
                     std::optional<int64_t> leftFiles = std::nullopt);
QString folderText(const HistoryEntry& entry);
// The clips an append of the card's new files analyses: those the added files make up, found as
// the append's clip pass finds them (on a card of those files alone).
QList<Clip> addedClips(const HistoryMatch& match);
// The disks an append or a finish of the entry goes to: its destinations, less one refused for
// letter case (it takes none of it).
QList<HistoryDestination> destinations(const HistoryEntry& entry);
QString title(const QString& cardTitle);
// The title of a job that finishes an interrupted backup: "<card> · finish".
QString finishTitle(const QString& cardTitle);

} // namespace AppendRules

struct CardNameInput {
    QString key;
    std::optional<QString> typed;
    std::optional<CardInsight> insight;
    QString fallback;
};

// A card folder name and, for a suggested one, where it came from.
struct CardName {
    QString name;
    std::optional<QString> hint;
    bool operator==(const CardName&) const = default;
};

namespace CardNaming {

CardName placeholder(bool suggestFromClips, const std::optional<CardInsight>& insight,
                     const std::optional<QList<HistoryEntry>>& history, const QString& date, const QString& today,
                     const QString& fallback, const QStringList& taken, const std::optional<QString>& project);

QHash<QString, CardName> resolve(bool suggestFromClips, const QList<CardNameInput>& cards,
                                 const std::optional<QList<HistoryEntry>>& history, const QString& date,
                                 const QString& today, const std::optional<QString>& project);

} // namespace CardNaming
} // namespace tarvo
