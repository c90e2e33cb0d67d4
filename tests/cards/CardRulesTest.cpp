/*
 * Checks what a card is offered, asked and told once an earlier backup of it is known, how cards
 * get their names, and how much room a copy needs on each volume. The helpers build on one
 * another: backed makes a history entry, matchOf wraps it as the match found for a card, and
 * insightWith puts that match into an examined card. A test takes such a value, changes single
 * fields to reach the state it needs, and compares the rule's answer with exact words or numbers.
 * Tests that compare a clock time in a text first pin the time zone to UTC.
 */
#include "cards/CardRules.h"
#include "cards/SpaceCheck.h"
#include "cards/HistoryText.h"
#include "foundation/Messages.h"

#include "cards/HistoryFixtures.h"

using namespace tarvo;
using tarvotest::at;
using tarvotest::entry;

namespace {

// By default the result is a finished, verified backup. The finish cases pass (false, true): not
// verified and not finished, with success still true, so a test that needs a run without success
// has to clear that field itself.
HistoryEntry backed(bool verified = true, bool unfinished = false)
{
    // Under UTC this moment is printed as 2025-03-14 09:26 in the expected texts, so changing it
    // breaks the wording checks of several tests.
    HistoryEntry e = entry("e", at(26, 53), "/nowhere/Backups/2025-03-14/A001");
    e.cardName = "A001";
    e.success = true;
    e.verified = verified;
    e.unfinished = unfinished;
    // The root is the card folder's path without its last two parts. The texts show the folder
    // relative to the root, so /nowhere/Backups/2025-03-14/A001 is printed as 2025-03-14/A001 and
    // the disk as Backups.
    e.destinations[0].root = "/nowhere/Backups";
    return e;
}

// The number of new files and their total size are given separately, and the list is made up to
// fit them. With newFiles at 0 the list stays empty, which is how the identical, changed and
// notCompared matches are built.
HistoryMatch matchOf(const HistoryEntry& e, HistoryMatchKind kind, int newFiles = 0, int64_t newBytes = 0)
{
    HistoryMatch m{e, kind, {}, newBytes, {}, 0};
    // The total is shared out by whole-number division: 3 files of 1500000000 bytes get 500000000
    // each. The division stands inside the loop, so it is not reached when there are no new files.
    // Numbering starts at 10, giving CLIPS/A001C10.MOV first.
    for (int i = 0; i < newFiles; ++i) m.newFiles.append(SourceFile(QString("CLIPS/A001C%1.MOV").arg(i + 10), newBytes / newFiles, 0, 0));
    return m;
}

// Passing volume as false leaves the volume empty, which is how these tests describe a card kept
// as a plain folder. The earlier backup counts as reachable here, so a test of a missing or silent
// disk must set appendReachable to false itself.
CardInsight insightWith(const std::optional<HistoryMatch>& match, bool volume = true)
{
    CardInsight c("/media/u/A001");
    c.match = match;
    c.fileCount = 3;
    if (volume) c.volume = CardVolume{QString("uuid:X"), "1A2B3C4D", 64, QString("A001"), "FAT32"};
    c.appendReachable = true;
    return c;
}

} // namespace

// Asking whether to copy again and offering an append or finish are separate answers: a verified,
// identical backup is asked about but offers nothing, an unfinished one offers its finish without
// this question, and a finished one with new files gets both.
TEST(CardRules, AskAndOffer)
{
    using K = HistoryMatchKind;
    struct Case { std::optional<CardInsight> insight; bool ask; bool offer; };
    // The match still says identical, but the card now holds no files and 3 are gone since the
    // backup. With nothing left to copy there is neither a question nor an offer.
    CardInsight emptied = insightWith(matchOf(backed(), K::identical));
    emptied.fileCount = 0;
    emptied.match->removed = 3;
    // The match would allow an append, yet the error withdraws the offer. The question stays,
    // because the earlier backup is known all the same.
    CardInsight failed = insightWith(matchOf(backed(), K::newFiles, 3, 1500000000));
    failed.error = "Cannot read the card.";
    CardInsight unreachable = insightWith(matchOf(backed(), K::newFiles, 3, 1500000000));
    unreachable.appendReachable = false;
    const QList<Case> cases = {
        {std::nullopt, false, false},
        {insightWith(matchOf(backed(), K::identical)), true, false},
        {insightWith(matchOf(backed(false, true), K::identical)), false, true},
        {insightWith(matchOf(backed(), K::newFiles, 3, 1500000000)), true, true},
        {insightWith(matchOf(backed(), K::changed)), false, false},
        {insightWith(matchOf(backed(), K::notCompared)), true, false},
        {emptied, false, false},
        {failed, true, false},
        {insightWith(matchOf(backed(), K::newFiles, 3, 1500000000), false), true, false},
        {unreachable, true, false},
        {insightWith(std::nullopt), false, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(BackedUpPrompt::shouldAsk(c.insight), c.ask) << "case " << i;
        EXPECT_EQ(AppendRules::offer(c.insight), c.offer) << "case " << i++;
    }
    const QStringList keys = {"a", "b", "c"};
    // Of three cards only a remains: b is dropped by the second function, and c has no insight.
    // Both a and b get the identical match of case 1, which alone would be asked about, so the
    // second function is what removes b.
    EXPECT_EQ(BackedUpPrompt::cardsToAsk(keys, [&](const QString& k) { return k == "c" ? std::nullopt : std::optional(cases[1].insight); },
                                         [](const QString& k) { return k == "b"; }),
              QStringList{"a"});
}

// The finish's words follow what the interrupted run left on the disks (what a finish still
// copies), not the history's file list, which lists every card file of an interrupted first
// backup whether it was copied or not.
TEST(CardRules, TheFinishSaysWhatTheInterruptedRunLeft)
{
    using K = HistoryMatchKind;
    // left is the number of bytes a finish still has to copy and leftFiles the number of files it
    // still has to complete. An empty value means not known, which is different from 0, so the two
    // must not be merged.
    struct Case {
        HistoryMatch match;
        std::optional<int64_t> left;
        QString box;
        std::optional<int64_t> leftFiles = std::nullopt;
    };
    // Known bytes come before the history's own list: a match with 1 new file of 10 bytes reads
    // "copies the remaining 2.5 KB" when 2500 are left, and "finishes the verification" when 0 are
    // left. Only with left unknown does it fall back to "1 file · 10 B". Sizes are decimal, so
    // 1500000000 is 1.5 GB.
    const QList<Case> cases{
        // Every byte on the disks, but a part file not finished under its name: not "copied".
        {matchOf(backed(false, true), K::identical), 0, "Finish interrupted backup (finishes the copy of 1 file)", 1},
        {matchOf(backed(false, true), K::identical), 0, "Finish interrupted backup (finishes the verification)", 0},
        {matchOf(backed(false, true), K::identical), 1500000000, "Finish interrupted backup (copies the remaining 1.5 GB)"},
        {matchOf(backed(false, true), K::identical), 0, "Finish interrupted backup (finishes the verification)"},
        {matchOf(backed(false, true), K::newFiles, 1, 10), 0, "Finish interrupted backup (finishes the verification)"},
        {matchOf(backed(false, true), K::newFiles, 1, 10), 2500, "Finish interrupted backup (copies the remaining 2.5 KB)"},
        // Not known yet: as the history tells it.
        {matchOf(backed(false, true), K::identical), std::nullopt, "Finish interrupted backup (finishes the verification)"},
        {matchOf(backed(false, true), K::newFiles, 1, 10), std::nullopt, "Finish interrupted backup (1 file · 10 B)"},
        // An append to a finished backup copies its new files whatever is known of a finish.
        {matchOf(backed(), K::newFiles, 3, 1500000000), 7, "Append new clips only to the earlier backup (3 files · 1.5 GB)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppendRules::checkboxText(c.match, c.left, c.leftFiles), c.box) << c.box.toStdString();

    // Killed during the read-back, the history recorded no generation: the folders say it was copied.
    HistoryEntry unfinished = backed(false, true);
    // With no generation in the history, the entry alone cannot tell a copy that was cut short
    // from one cut short while being read back. The last argument of HistoryText::line carries
    // that answer: only when it is true does the line say "copied, but the verification was
    // interrupted".
    unfinished.generations.clear();
    const HistoryMatch m = matchOf(unfinished, K::identical);
    EXPECT_TRUE(HistoryText::line(m, false).first.contains(" — the copy was interrupted; it can be finished"));
    EXPECT_TRUE(HistoryText::line(m, false, {}, true, false).first.contains(" — the copy was interrupted; it can be finished"));
    EXPECT_TRUE(HistoryText::line(m, false, {}, true, true)
                    .first.contains(" — copied, but the verification was interrupted; it can be finished"))
        << HistoryText::line(m, false, {}, true, true).first.toStdString();
}

TEST(CardRules, Texts)
{
    // The expected lines contain 09:26, which is right only in UTC. The object has to live as long
    // as texts are being made, so it stands first in the test.
    tarvotest::TimeZone utc("UTC");
    using K = HistoryMatchKind;
    EXPECT_EQ(AppendRules::checkboxText(matchOf(backed(false, true), K::identical)), "Finish interrupted backup (finishes the verification)");
    EXPECT_EQ(AppendRules::checkboxText(matchOf(backed(false, true), K::newFiles, 1, 10)), "Finish interrupted backup (1 file · 10 B)");
    EXPECT_EQ(AppendRules::checkboxText(matchOf(backed(), K::newFiles, 3, 1500000000)),
              "Append new clips only to the earlier backup (3 files · 1.5 GB)");
    EXPECT_EQ(AppendRules::folderText(backed()), "Folder: 2025-03-14/A001 on 1 destination");
    // A disk refused for letter case takes no part in an append; one that failed otherwise does.
    {
        // The reason for a failure is kept in the entry only as text. The refused row therefore
        // takes its wording from the same Msg function the program has, not from a literal that
        // could drift away from it.
        const struct {
            const char* what;
            std::optional<QString> failure;
            const char* text;
        } rows[] = {
            {"refused for letter case", Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov"),
             "Folder: 2025-03-14/A001 on 1 destination"},
            {"failed otherwise", QString("it did not answer"), "Folder: 2025-03-14/A001 on 2 destinations"},
            {"no failure", std::nullopt, "Folder: 2025-03-14/A001 on 2 destinations"},
        };
        for (const auto& r : rows) {
            HistoryEntry two = backed();
            HistoryDestination exfat("/nowhere/EXFAT", "/nowhere/EXFAT/2025-03-14/A001");
            exfat.failure = r.failure;
            // Both disks hold the card under the same relative folder, so only the count can
            // change: two destinations become 1 when the added one was refused for letter case,
            // and stay 2 for another failure or none.
            two.destinations.prepend(exfat);
            EXPECT_EQ(AppendRules::folderText(two).toStdString(), r.text) << r.what;
        }
    }
    EXPECT_EQ(AppendRules::title("A001"), "A001 · append");
    EXPECT_EQ(AppendRules::finishTitle("A001"), "A001 · finish");
    EXPECT_TRUE(AppendRules::isResume(matchOf(backed(false, true), K::identical)));

    EXPECT_EQ(BackedUpPrompt::line(matchOf(backed(), K::identical)), "A001 — 2025-03-14 09:26, Backups, verified");
    EXPECT_EQ(BackedUpPrompt::line(matchOf(backed(false), K::newFiles, 3, 30)), "A001 — 2025-03-14 09:26, Backups, NOT VERIFIED · new files: 3");
    // The entry is still marked verified, but a run without success is described by its errors:
    // the line says "with errors (1 file)" and leaves out the word verified.
    HistoryEntry bad = backed();
    bad.success = false;
    bad.failedFiles = 1;
    EXPECT_EQ(BackedUpPrompt::line(matchOf(bad, K::identical)), "A001 — 2025-03-14 09:26, Backups, with errors (1 file)");

    // The example is the folder the start will claim, whatever the earlier backup was called.
    EXPECT_EQ(BackedUpPrompt::newFolder("2025-03-14", "A001_3"), "2025-03-14/A001_3");
    // Each card comes with the name its new folder would get, here A001_2 although the earlier
    // backup is called A001. The title and the question change to the plural with the second card,
    // and every new folder is then listed.
    const auto one = BackedUpPrompt::build({{matchOf(backed(), K::identical), "A001_2"}}, "2025-03-14");
    EXPECT_EQ(one.title, "Card already backed up");
    EXPECT_EQ(one.question, "Copy it again in full? A new folder will be created (e.g. 2025-03-14/A001_2).");
    const auto two = BackedUpPrompt::build({{matchOf(backed(), K::identical), "A001_2"}, {matchOf(backed(), K::identical), "B001"}}, "2025-03-14");
    EXPECT_EQ(two.title, "Cards already backed up");
    EXPECT_EQ(two.lines.size(), 2);
    EXPECT_EQ(two.question, "Copy them again in full? New folders will be created (e.g. 2025-03-14/A001_2, 2025-03-14/B001).");
    EXPECT_EQ(BackedUpPrompt::copyAgainText, "Copy again in full");
}

// "Skip backed-up" leaves out what is backed up and nothing else: a card holding files that are on
// no disk has them appended where its backup takes an append, else is copied in full, and the
// question says so. A card whose backup's disk did not answer its examination, or whose
// examination has not ended, is asked about in its own words before any copy in full.
TEST(CardRules, SkipBackedUpNeverLeavesFilesOnNoDisk)
{
    tarvotest::TimeZone utc("UTC");
    using K = HistoryMatchKind;
    using S = BackedUpPrompt::OnSkip;
    // Same new clip as in the append case, but without a volume no append is offered. Skipping
    // such a card would leave the clip on no disk, so the answer has to be a copy in full.
    CardInsight folderCard = insightWith(matchOf(backed(), K::newFiles, 1, 9600000), false);
    CardInsight unreachable = insightWith(matchOf(backed(), K::newFiles, 1, 9600000));
    unreachable.appendReachable = false;
    // Differs from unreachable only in silentDisks. That moves the card from the backed-up
    // question to the unsettled one: a disk that does not answer may still hold the folder, while
    // for a folder that is gone a new copy is the plain choice.
    CardInsight silent = insightWith(matchOf(backed(), K::newFiles, 1, 9600000));
    silent.appendReachable = false;
    silent.silentDisks = {"/nowhere/Backups"};
    CardInsight silentUnfinished = insightWith(matchOf(backed(false, true), K::identical));
    silentUnfinished.appendReachable = false;
    silentUnfinished.silentDisks = {"/nowhere/Backups"};
    // The card itself could not be read and no earlier backup is known, so there is nothing to
    // tell about a backup and neither question is asked.
    CardInsight cardSilent = insightWith(std::nullopt);
    cardSilent.error = "The card does not answer.";
    // skip is checked for every row, also where the backed-up question is not asked, so that
    // onSkip gives a definite answer for any insight, even an empty one. In the row "examined
    // again" both questions apply, since the old match is still there while a new examination
    // runs.
    const struct {
        const char* what;
        std::optional<CardInsight> insight;
        bool examining;
        bool askedBackedUp;
        S skip;
        bool askedUnsettled;
    } cases[] = {
        {"nothing new", insightWith(matchOf(backed(), K::identical)), false, true, S::leaveOut, false},
        {"new clip, append offered", insightWith(matchOf(backed(), K::newFiles, 1, 9600000)), false, true, S::appendNew, false},
        {"new clip, card kept as a folder", folderCard, false, true, S::copyInFull, false},
        {"new clip, backup folder gone", unreachable, false, true, S::copyInFull, false},
        {"new clip, backup disk silent", silent, false, false, S::copyInFull, true},
        {"unfinished, backup disk silent", silentUnfinished, false, false, S::leaveOut, true},
        {"still examined", std::nullopt, true, false, S::leaveOut, true},
        {"examined again", insightWith(matchOf(backed(), K::identical)), true, true, S::leaveOut, true},
        {"the card itself silent", cardSilent, false, false, S::leaveOut, false},
        {"never seen", insightWith(std::nullopt), false, false, S::leaveOut, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BackedUpPrompt::shouldAsk(c.insight), c.askedBackedUp);
        EXPECT_EQ(BackedUpPrompt::onSkip(c.insight), c.skip);
        EXPECT_EQ(UnsettledPrompt::shouldAsk(c.insight, c.examining, false), c.askedUnsettled);
        // The last argument says that an append was already chosen for the card. It silences the
        // unsettled question in every row, whatever the insight or the running examination says.
        EXPECT_FALSE(UnsettledPrompt::shouldAsk(c.insight, c.examining, true)) << "an append chosen is not asked about";
    }

    const HistoryMatch withNew = matchOf(backed(), K::newFiles, 1, 9600000);
    HistoryEntry b = backed();
    b.cardName = "B001";
    // The last list holds one skip answer per card, in the order of the cards. The first card is
    // left out and adds no sentence, the second is named as appended, and the third as copied in
    // full. If the order slipped, the question would promise the wrong thing for a card.
    const auto prompt = BackedUpPrompt::build({{matchOf(backed(), K::identical), "A001_2"}, {withNew, "A001_3"},
                                               {matchOf(b, K::newFiles, 2, 20), "B001_2"}},
                                              "2025-03-14", {}, {}, {S::leaveOut, S::appendNew, S::copyInFull});
    EXPECT_TRUE(prompt.question.endsWith(
        " Skip backed-up appends the new files of A001 to its earlier backup. B001 holds new files on no disk that "
        "cannot be appended to the earlier backup: Skip backed-up copies it in full."))
        << prompt.question.toStdString();

    // The function passed last turns a backup root into the disk's name for the text, so
    // /nowhere/Backups becomes Backups. A card without an insight is one still being examined, and
    // its line says so instead of naming a date and a disk.
    const auto unsettled = UnsettledPrompt::build(
        {{"A001", silent, "A001_2"}, {"C003", std::nullopt, "C003"}}, "2025-03-14", {},
        [](const QString& root) { return root.section('/', -1); });
    EXPECT_EQ(unsettled.title, "Cards not checked yet");
    EXPECT_EQ(unsettled.lines, (QStringList{"A001 — backed up on 2025-03-14 09:26 to Backups; Backups does not answer",
                                            "C003 — still being checked against its earlier backups"}));
    EXPECT_TRUE(unsettled.question.contains("(e.g. 2025-03-14/A001_2, 2025-03-14/C003)")) << unsettled.question.toStdString();
    const auto one = UnsettledPrompt::build({{"A001", silentUnfinished, "A001_2"}}, "2025-03-14", {},
                                            [](const QString& root) { return root.section('/', -1); });
    EXPECT_EQ(one.title, "Earlier backup not answering");
    EXPECT_EQ(one.lines, QStringList{"A001 — unfinished backup on 2025-03-14 09:26 to Backups; Backups does not answer"});
}

TEST(CardRules, Naming)
{
    // This one entry is what numbering starts from: with A001 backed up on the same day, the next
    // free reel is A002.
    HistoryEntry a1 = entry("x", at(0));
    a1.cardName = "A001";
    const QList<HistoryEntry> history{a1};
    CardInsight plain("/c1");
    CardInsight suggested("/c2");
    suggested.nameSuggestion = NameSuggestion{"B007", "from the clip names (B007C001…)"};
    CardInsight noted("/c3");
    noted.nameNote = "The card has more than one reel: A001, B002";
    CardInsight broken("/c4");
    broken.error = "Cannot read the card.";

    const QString day = "2025-03-14";
    // The first argument switches automatic names. When it is false the fallback CARD is used even
    // though the clips suggest B007. When it is true a suggestion wins, a name note keeps the
    // fallback and explains it, a plain card gets the next reel, and an unreadable card gets the
    // bare fallback.
    EXPECT_EQ(CardNaming::placeholder(false, suggested, history, day, day, "CARD", {}, std::nullopt), (CardName{"CARD", std::nullopt}));
    EXPECT_EQ(CardNaming::placeholder(true, suggested, history, day, day, "CARD", {}, std::nullopt),
              (CardName{"B007", QString("from the clip names (B007C001…)")}));
    EXPECT_EQ(CardNaming::placeholder(true, noted, history, day, day, "CARD", {}, std::nullopt),
              (CardName{"CARD", noted.nameNote}));
    EXPECT_EQ(CardNaming::placeholder(true, plain, history, day, day, "CARD", {}, std::nullopt),
              (CardName{"A002", QString("next after A001 (today)")}));
    EXPECT_EQ(CardNaming::placeholder(true, broken, history, day, day, "CARD", {}, std::nullopt), (CardName{"CARD", std::nullopt}));

    // Two cards without names of their own get consecutive reels; fallbacks are never taken.
    const QList<CardNameInput> cards = {{"k1", QString("   "), plain, "CARD"}, {"k2", std::nullopt, plain, "CARD"},
                                        {"k3", QString(" Typed "), plain, "CARD"}, {"k4", std::nullopt, suggested, "CARD"}};
    const auto names = CardNaming::resolve(true, cards, history, day, day, std::nullopt);
    EXPECT_EQ(names["k1"].name, "A002");
    EXPECT_EQ(names["k2"].name, "A003");
    EXPECT_EQ(names["k3"], (CardName{"Typed", std::nullopt}));
    EXPECT_EQ(names["k4"].name, "B007");
}

TEST(SpaceCheck, Demands)
{
    // Three targets on three volumes, so no demands are added together. B is written with a
    // trailing slash on purpose: the append further down must still pair it with a root written
    // without one.
    const QList<SpaceTarget> targets = {{"/media/u/A/Backups", "volA", "A"}, {"/media/u/B/", "volB", "B"}, {"/media/u/C", "volC", "C"}};
    // With neither an examined card nor a known number of used bytes there is nothing to calculate
    // from, and the result is empty rather than a list of zero demands.
    EXPECT_TRUE(SpaceCheck::forCard(std::nullopt, std::nullopt, {}, {}, targets, std::nullopt).isEmpty());
    CardInsight broken("/c");
    broken.error = "x";
    // The card could not be examined, so the used bytes stand in for its size: 10000000000 plus a
    // fixed 67108864 gives 10067108864 for each target. No clips are known, so the proxy part is
    // 0. The second value of each pair is the target's index.
    const auto used = SpaceCheck::forCard(broken, int64_t(10000000000), {}, {}, targets, std::nullopt);
    ASSERT_EQ(used.size(), 3);
    EXPECT_EQ(used[1].first, (VolumeDemand{"volB", "B", SpaceNeed{10000000000 + 67108864, 0, 33554432}}));
    EXPECT_EQ(used[1].second, std::optional<int>(1));

    CardInsight card("/c");
    card.fileCount = 2;
    card.totalBytes = 1000;
    Clip clip;
    clip.name = "A001C001";
    clip.path = "A001C001.MOV";
    clip.bytes = 1000000000;
    card.clips = {clip};
    ProxySettings proxy;
    proxy.enabled = true;
    // Without copying to all destinations, only the first target and the extra folder need room
    // for proxies, while the second target needs none.
    proxy.copyToAllDestinations = false;
    proxy.extraFolder = "/media/u/P/proxies";
    ExternalTools tools;
    tools.ffmpeg = "/usr/bin/true";
    const SpaceTarget folder{"/media/u/P/proxies", "volP", "P"};
    const auto first = SpaceCheck::forCard(card, std::nullopt, proxy, tools, targets, folder);
    ASSERT_EQ(first.size(), 4);
    const int64_t proxyBytes = first[0].first.need.proxy;
    EXPECT_GT(proxyBytes, 0);
    // The card part is 65536 for each file, the file bytes and a fixed reserve: 131072 + 1000 +
    // 67108864 = 67240936. The bytes come from totalBytes, so the clip's own 1000000000 does not
    // count here.
    EXPECT_EQ(first[0].first.need.card, 2 * 65536 + 1000 + 67108864);
    EXPECT_EQ(first[0].first.need.report, 1048576 + 33554432);
    EXPECT_EQ(first[1].first.need.proxy, 0);
    // The extra folder lies on a fourth volume and receives proxies only, so its card and report
    // parts are 0. It is not one of the targets, and its index is therefore empty; code that uses
    // the index must allow for that.
    EXPECT_EQ(first[3], (TargetDemand{VolumeDemand{"volP", "P", SpaceNeed{0, proxyBytes, 0}}, std::nullopt}));
    proxy.copyToAllDestinations = true;
    EXPECT_EQ(SpaceCheck::forCard(card, std::nullopt, proxy, tools, targets, folder)[2].first.need.proxy, proxyBytes);
    // Once proxies are off, the extra folder's demand disappears altogether instead of staying
    // with zeros, so the list is back to one entry per target.
    proxy.enabled = false;
    EXPECT_EQ(SpaceCheck::forCard(card, std::nullopt, proxy, tools, targets, folder).size(), 3);

    // An append pairs the entry's destinations with the targets, trailing slashes aside; a root
    // whose name differs only by case is another disk.
    HistoryEntry e = entry("e", at(0));
    // /media/u/c must not pair with the target /media/u/C, while /media/u/B must pair with
    // /media/u/B/. One demand is left, with index 1, B's place among the targets.
    e.destinations = {HistoryDestination("/media/u/c", "/media/u/c/d/c"), HistoryDestination("/media/u/B", "/media/u/B/d/c")};
    HistoryMatch m{e, HistoryMatchKind::newFiles, {SourceFile("new.bin", 500, 0, 0)}, 500, {}, 0};
    const auto append = SpaceCheck::forAppend(m, {}, tools, targets, std::nullopt);
    ASSERT_EQ(append.size(), 1);
    EXPECT_EQ(append[0].second, std::optional<int>(1));
    // Only the new file counts in an append, not the whole card: 65536 + 500 + 67108864 =
    // 67174900.
    EXPECT_EQ(append[0].first.need.card, 65536 + 500 + 67108864);

    const SpaceNeed need{1000, 20, 30};
    EXPECT_EQ(SpaceCheck::remaining(need, "waiting", 0), need);
    // More bytes are reported done than the card part holds, 5000 against 1000. The rest stops at
    // 0 and does not become negative, which would wrongly lower the total demand of a volume.
    EXPECT_EQ(SpaceCheck::remaining(need, "copying", 5000), (SpaceNeed{0, 20, 30}));
    // Done bytes are taken off during verification too: 1000 - 400 leaves 600. In the proxies
    // phase the card part is 0 even with 0 bytes reported, and at the end all three parts are
    // gone.
    EXPECT_EQ(SpaceCheck::remaining(need, "verifying", 400), (SpaceNeed{600, 20, 30}));
    EXPECT_EQ(SpaceCheck::remaining(need, "proxies", 0), (SpaceNeed{0, 20, 30}));
    EXPECT_EQ(SpaceCheck::remaining(need, "done", 0), SpaceNeed{});
}

// The history line shown with a card and the check box offered for it tell the same story: a line
// that says an interrupted backup can be finished comes with the finish to click, for a card
// volume and for a card kept as a plain folder alike; plain appends stay with card volumes.
TEST(CardRules, TheHistoryLinePromisesAFinishExactlyWhereOneIsOffered)
{
    tarvotest::TimeZone utc("UTC");
    using K = HistoryMatchKind;
    const QString unfinishedHead = "Unfinished backup on 2025-03-14 09:26 to /nowhere/Backups — the copy was interrupted";
    const QString finishedLine = "Backed up on 2025-03-14 09:26 to /nowhere/Backups — verified · new files: 3 (1.5 GB), on no "
                                 "disk yet (do not format the card before they are copied)";
    const QString finishBox = "Finish interrupted backup (finishes the verification)";
    const QString appendBox = "Append new clips only to the earlier backup (3 files · 1.5 GB)";
    struct Case {
        const char* name;
        bool volume;
        bool unfinished;
        bool reachable;
        QString line;
        std::optional<QString> box;
    };
    // For an unfinished backup the volume makes no difference and only reachable disks decide. For
    // a finished one with new files the line is the same for both kinds of card, but the append
    // box needs a volume.
    const QList<Case> cases = {
        {"volume card, unfinished", true, true, true, unfinishedHead + "; it can be finished", finishBox},
        {"folder card, unfinished", false, true, true, unfinishedHead + "; it can be finished", finishBox},
        {"volume card, finished", true, false, true, finishedLine, appendBox},
        {"folder card, finished", false, false, true, finishedLine, std::nullopt},
        {"folder card, unfinished, backup disks away", false, true, false,
         unfinishedHead + "; to finish it, connect the disks that hold its folders (do not format the card)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryEntry e = backed(true, c.unfinished);
        // backed leaves success set also for an unfinished entry, so both flags are cleared here
        // to describe a run that was really cut short.
        if (c.unfinished) e.success = e.verified = false;
        const HistoryMatch m = c.unfinished ? matchOf(e, K::identical) : matchOf(e, K::newFiles, 3, 1500000000);
        CardInsight insight = insightWith(m, c.volume);
        insight.appendReachable = c.reachable;
        // The line and the offer get the same reachability. If they were given different values,
        // the line could promise a finish while no check box is shown.
        EXPECT_EQ(HistoryText::line(m, true, {}, insight.appendReachable).first, c.line);
        EXPECT_EQ(AppendRules::offer(insight), c.box.has_value());
        // The text of the check box is made from the match alone, which knows nothing of the
        // volume or the disks. It is therefore compared only where offer says that the box is
        // shown.
        if (c.box) {
            EXPECT_EQ(AppendRules::checkboxText(m), *c.box);
        }
    }
}

// The question asked at a start for a card whose backup can be finished: a run stopped in its
// reports proved its copies, and the question says that only its reports remain, and what Finish
// reads before it writes them (the card, and any copy its records cannot vouch for); a run whose
// copies are not proven keeps the question as it was, also beside such a card.
TEST(CardRules, TheFinishQuestionSaysWhatTheRunLeft)
{
    tarvotest::TimeZone utc("UTC");
    using K = HistoryMatchKind;
    // Success and verified stay true and unfinished stays false; reportsUnfinished alone marks
    // that the copies are proven and just the reports are missing.
    HistoryEntry reports = backed();
    reports.reportsUnfinished = true;
    HistoryEntry reportsB = reports;
    reportsB.cardName = "B001";
    // The folder named in the question comes from the destination's path, not from the card name,
    // so both have to be changed for B001.
    reportsB.destinations[0].cardPath = "/nowhere/Backups/2025-03-14/B001";
    const HistoryEntry copy = backed(false, true);
    struct Case {
        const char* what;
        // Each match is paired with the name of the folder a new full copy would get. The question
        // shows both: the old folder for Finish and the new one for copying again.
        QList<std::pair<HistoryMatch, QString>> cards;
        QString title;
        QStringList lines;
        QString question;
    };
    // The softer wording about reports needs every card to have proven copies. In the last case
    // one card does not, so the question falls back to the general one, while each line still
    // tells its own card's state. Both entries there are named A001, and the same folder is listed
    // twice, once per card.
    const QList<Case> cases{
        {"copies not proven",
         {{matchOf(copy, K::identical), "A001_2"}},
         "Backup not finished",
         {"A001 — 2025-03-14 09:26, Backups, not finished"},
         "Finish it in its folder (2025-03-14/A001), or copy it again in full into a new folder (e.g. "
         "2025-03-14/A001_2)?"},
        {"only the reports left",
         {{matchOf(reports, K::identical), "A001_2"}},
         "Backup reports not written",
         {"A001 — 2025-03-14 09:26, Backups, copies verified, reports not written"},
         "Its copies were verified; only its reports remain. Finish compares the card with the backup, reads back any "
         "copy its records cannot vouch for, and writes the reports in its folder (2025-03-14/A001), or copy it again "
         "in full into a new folder (e.g. 2025-03-14/A001_2)?"},
        {"two cards, only their reports left",
         {{matchOf(reports, K::identical), "A001_2"}, {matchOf(reportsB, K::identical), "B001_2"}},
         "Backup reports not written",
         {"A001 — 2025-03-14 09:26, Backups, copies verified, reports not written",
          "B001 — 2025-03-14 09:26, Backups, copies verified, reports not written"},
         "Their copies were verified; only their reports remain. Finish compares the cards with the backups, reads back "
         "any copy their records cannot vouch for, and writes the reports in their folders (2025-03-14/A001, "
         "2025-03-14/B001), or copy them again in full into new folders (e.g. 2025-03-14/A001_2, 2025-03-14/B001_2)?"},
        {"one card of each",
         {{matchOf(reports, K::identical), "A001_2"}, {matchOf(copy, K::identical), "B001"}},
         "Backups not finished",
         {"A001 — 2025-03-14 09:26, Backups, copies verified, reports not written",
          "A001 — 2025-03-14 09:26, Backups, not finished"},
         "Finish them in their folders (2025-03-14/A001, 2025-03-14/A001), or copy them again in full into new folders "
         "(e.g. 2025-03-14/A001_2, 2025-03-14/B001)?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BackedUpPromptModel m = UnfinishedPrompt::build(c.cards, "2025-03-14");
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.lines, c.lines);
        EXPECT_EQ(m.question, c.question);
    }
}
