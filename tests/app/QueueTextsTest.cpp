// The queue column's rules and texts: the order of the cards, the queue count, the history rows'
// detail line and status colour, the history message and the empty queue's flow, title and
// sentence; and the job list keeping a card's row when its job changes group.
#include "ModelFixtures.h"

#include "model/queue/JobListModel.h"
#include "texts/QueueTexts.h"
#include "texts/Shortcuts.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarvoapp;

namespace {

// One row of the order table. `order` lists indices into `entries`, top card first, so {2, 1, 3,
// 0} means that the third entry added to the list is shown at the top and the first one at the
// bottom.
struct OrderCase {
    const char* what;
    std::vector<QueueEntry> entries;
    std::vector<size_t> order;
};

// Sets only the kind and the phase of the entry. The paused flag keeps its default, so a test that
// needs a held job sets it on the returned copy.
QueueEntry job(const char* phase) { return {QStringLiteral("job"), QString::fromLatin1(phase)}; }
// Takes the same phase words as job() and differs only in kind, so a table can pair equal phases
// and show that the kind alone changes the answer.
QueueEntry verify(const char* phase) { return {QStringLiteral("verify"), QString::fromLatin1(phase)}; }

} // namespace

// QueueOrder::display returns a permutation of list positions and leaves the entries where they
// are. The list runs in the order the work was added, so "newest first" among ended cards means
// their list order reversed, while active and waiting cards keep it as it is.
TEST(QueueOrder, CardsReadActiveThenWaitingThenEndedNewestFirst)
{
    // In the mixed verify row, the unfinished verify entries 2 and 3 come first in list order,
    // whether running or waiting. The copying backup 1 and the ended backup 4 follow, then the
    // ended verify entries in reverse, 5 before 0.
    const std::vector<OrderCase> cases {
        {"empty", {}, {}},
        // Finished A then B (B later in the list): copying, waiting, B, A.
        {"one of each group", {job("done"), job("waiting"), job("copying"), job("failed")}, {2, 1, 3, 0}},
        {"every active phase counts as active",
         {job("flushing"), job("verifying"), job("reporting"), job("analyzing"), job("proxies"),
          job("finishingVerification")},
         {0, 1, 2, 3, 4, 5}},
        {"waiting keeps list order", {job("waiting"), job("waiting"), job("copying")}, {2, 0, 1}},
        {"ended newest first", {job("done"), job("cancelled"), job("failed")}, {2, 1, 0}},
        // Unfinished verify jobs above every job card, finished ones below.
        {"verify jobs around the backups",
         {verify("done"), job("copying"), verify("verifying"), verify("waiting"), job("done"), verify("failed")},
         {2, 3, 1, 4, 5, 0}},
        {"other work goes with the backups", {{QStringLiteral("work"), QStringLiteral("copying")}, verify("verifying")},
         {1, 0}},
    };
    // Comparing the whole index vector also catches an entry that is dropped or shown twice, not
    // just one in the wrong place.
    for (const OrderCase& c : cases) EXPECT_EQ(QueueOrder::display(c.entries), c.order) << c.what;
}

// Two independent questions about the same list. The count takes unfinished entries of both kinds,
// backup and verify, and anyFinished is true as soon as one entry has ended. Both can hold at
// once: a copying job beside a done one gives a count of 1 and true.
TEST(QueueOrder, CountsUnfinishedWorkAndSeesEndedWork)
{
    struct Case {
        const char* what;
        std::vector<QueueEntry> entries;
        int count;
        bool anyFinished;
    };
    // Failed and cancelled are ends just as done is: three entries with those phases count 0 and
    // still set anyFinished.
    const std::vector<Case> cases {
        {"nothing", {}, 0, false},
        {"all ended", {job("done"), job("failed"), verify("cancelled")}, 0, true},
        {"two waiting jobs and a running verify", {job("waiting"), job("waiting"), verify("verifying")}, 3, false},
        {"a paused job still counts", {job("copying"), job("done")}, 1, true},
        {"ended verify only", {verify("done")}, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueueOrder::count(c.entries), c.count) << c.what;
        EXPECT_EQ(QueueOrder::anyFinished(c.entries), c.anyFinished) << c.what;
    }
}

// Only backups read a card: the setup column's empty card and compact form count them alone,
// ended ones too until "Clear finished".
TEST(QueueOrder, CountsBackupJobsOnly)
{
    struct Case {
        const char* what;
        std::vector<QueueEntry> entries;
        int backups;
    };
    // Only the kind decides here and the phase plays no part. In the last row the waiting and the
    // done job both count and the verify between them is skipped, which gives 2. The "work" kind
    // is no backup even while its phase is "copying".
    const std::vector<Case> cases {
        {"nothing", {}, 0},
        {"a running verify", {verify("verifying")}, 0},
        {"an ended verify", {verify("done")}, 0},
        {"other work", {QueueEntry {QStringLiteral("work"), QStringLiteral("copying")}}, 0},
        {"a waiting and an ended backup beside a verify", {job("waiting"), verify("verifying"), job("done")}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(QueueOrder::backups(c.entries), c.backups) << c.what;
}

// A card inserted now joins the queue after a running offload only while a backup is at work on
// its card: not after one that ended, one that waits its turn, one held by a pause, nor after a
// verify-backup job.
TEST(QueueOrder, SeesAnOffloadRunningOnlyWhileABackupIsAtWork)
{
    // A pause is a flag beside the phase, which stays "copying". The phase alone would therefore
    // read as a backup at work, so the rule has to look at both.
    QueueEntry paused = job("copying");
    paused.paused = true;
    struct Case {
        const char* what;
        std::vector<QueueEntry> entries;
        bool running;
    };
    // At work covers more than copying: the phases before and after it, such as "checking" and
    // "proxies", count as well. One such entry is enough, wherever it stands among ended ones.
    const std::vector<Case> cases {
        {"nothing", {}, false},
        {"ended backups", {job("done"), job("failed"), job("cancelled")}, false},
        {"a backup waiting its turn", {job("waiting")}, false},
        {"a paused backup", {paused}, false},
        {"a running verify", {verify("verifying")}, false},
        {"a copying backup", {job("copying")}, true},
        {"a backup checking its card", {job("checking")}, true},
        {"a backup rendering proxies after an ended one", {job("done"), job("proxies")}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(QueueOrder::offloadRunning(c.entries), c.running) << c.what;
}

// The detail line joins files, disks and project in that order. A part that is empty goes together
// with its separator, so the line never begins or ends with a dot.
TEST(QueueHistoryRows, DetailLineDropsEmptyParts)
{
    struct Case {
        QString files, disks;
        std::optional<QString> project;
        QString detail;
    };
    // The literal holds UTF-8 bytes, so it goes through fromUtf8 to become one middle dot with a
    // space on each side.
    const QString dot = QString::fromUtf8(" \u00B7 ");
    // The word "project" belongs to its part and goes with it. A project that is unset and one
    // that is set but empty are both left out: "3 files" with an empty project stays "3 files",
    // without a trailing "project".
    const std::vector<Case> cases {
        {"12 files", "SHUTTLE-A, SHUTTLE-B", std::nullopt, "12 files" + dot + "SHUTTLE-A, SHUTTLE-B"},
        {"12 files", "SHUTTLE-A", QStringLiteral("Night shoot"), "12 files" + dot + "SHUTTLE-A" + dot + "project Night shoot"},
        {"", "SHUTTLE-A", std::nullopt, "SHUTTLE-A"},
        {"", "", QStringLiteral("P"), "project P"},
        {"3 files", "", QStringLiteral(""), "3 files"},
        {"", "", std::nullopt, ""},
    };
    // The rows have no name of their own, so a failure is labelled with the expected line.
    for (const Case& c : cases)
        EXPECT_EQ(HistoryRowText::detail(c.files, c.disks, c.project), c.detail) << c.detail.toStdString();
}

// The returned strings are colour names and not the names of the tones: ok becomes "success" and
// error becomes "dangerText". dayMap puts the same strings under its "tone" key, so a renamed
// colour shows in both tests.
TEST(QueueHistoryRows, StatusColourFollowsTheTone)
{
    EXPECT_EQ(HistoryRowText::toneColour(tarvo::HistoryTone::neutral), "text2");
    EXPECT_EQ(HistoryRowText::toneColour(tarvo::HistoryTone::ok), "success");
    EXPECT_EQ(HistoryRowText::toneColour(tarvo::HistoryTone::warning), "warn");
    EXPECT_EQ(HistoryRowText::toneColour(tarvo::HistoryTone::error), "dangerText");
}

TEST(QueueHistoryRows, DayMapCarriesEveryRowInOrder)
{
    tarvo::HistoryDay day {QStringLiteral("Today"), QStringLiteral("2 cards · 3 GB"), {}};
    // The fields are filled by position, and most are strings, so two swapped ones would still
    // compile. After the tone come the optional project, then the files and the disks, from which
    // the detail line is built.
    day.rows << tarvo::HistoryRow {"a", "A001", "1 GB", "09:12", "verified", tarvo::HistoryTone::ok, std::nullopt, "4 files", "D1"};
    day.rows << tarvo::HistoryRow {"b", "B001", "2 GB", "10:40", "failed", tarvo::HistoryTone::error, QStringLiteral("X"), "", "D2"};
    const QVariantMap m = HistoryRowText::dayMap(day);
    EXPECT_EQ(m.value("title").toString(), "Today");
    EXPECT_EQ(m.value("summary").toString(), QString::fromUtf8("2 cards · 3 GB"));
    const QVariantList rows = m.value("rows").toList();
    // This has to be an ASSERT, because the lines below index rows[0] and rows[1] and would read
    // past the end of a shorter list.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("id").toString(), "a");
    EXPECT_EQ(rows[0].toMap().value("tone").toString(), "success");
    // The second row has no files text, so its detail starts with the disk: "D2", the dot, then
    // "project X". It shows that dayMap drops empty parts just as detail() does.
    EXPECT_EQ(rows[1].toMap().value("detail").toString(), QString::fromUtf8("D2 \u00B7 project X"));
    EXPECT_EQ(rows[1].toMap().value("status").toString(), "failed");
}

// A backup that a job of this program runs is known by its card folders, whatever form the
// job's paths take; its row says it runs and offers neither putting it aside nor a summary.
TEST(QueueHistoryRows, ABackupRunningHereReadsAsRunning)
{
    // Each destination pairs a disk's root with the card's folder on it. Matching goes by the card
    // folder, which is why a job that lists only the root "/media/A" does not run this backup.
    tarvo::HistoryEntry e;
    e.id = QStringLiteral("e1");
    e.destinations = {tarvo::HistoryDestination("/media/A", "/media/A/2026-12-13/A001"),
                      tarvo::HistoryDestination("/media/B", "/media/B/2026-12-13/A001")};
    // A destination with no card folder must match nothing. Its job list below holds an empty
    // string and the root, so neither "" against "" nor the root may count as a hit.
    tarvo::HistoryEntry noFolders;
    noFolders.destinations = {tarvo::HistoryDestination("/media/A", "")};
    // `entry` is a reference, so the table copies nothing and both entries above have to outlive
    // it.
    const struct {
        const char* what;
        const tarvo::HistoryEntry& entry;
        QStringList jobFolders;
        bool runBy;
    } cases[] = {
        {"both folders", e, {"/media/A/2026-12-13/A001", "/media/B/2026-12-13/A001"}, true},
        // An append that goes to one disk only (the other refused) runs the same backup.
        {"one folder", e, {"/media/B/2026-12-13/A001"}, true},
        {"a trailing slash", e, {"/media/A/2026-12-13/A001/"}, true},
        {"the card's next folder", e, {"/media/A/2026-12-13/A001_2", "/media/B/2026-12-13/A001_2"}, false},
        {"another day", e, {"/media/A/2026-12-14/A001"}, false},
        {"the disk's root", e, {"/media/A"}, false},
        {"a job without folders yet", e, {}, false},
        {"an entry without folders", noFolders, {"", "/media/A"}, false},
    };
    // One shared folder is enough, and paths are compared whole once their form is evened out:
    // ".../A001/" equals ".../A001", but ".../A001_2" does not match although it begins with the
    // same text.
    for (const auto& c : cases)
        EXPECT_EQ(RunningBackup::isRunBy(c.entry, c.jobFolders), c.runBy) << c.what;

    // Both trailing flags start as true, so the checks that canDismiss and selectable are false
    // prove that RunningBackup::row cleared them.
    const tarvo::HistoryRow unfinished {"e1", "A001", "1 GB", "09:12", "! unfinished", tarvo::HistoryTone::warning,
                                        std::nullopt, "4 files", "A, B", true, true};
    // The row names the disks the job goes to, as its start counted them: a finish that leaves
    // out a disk refused for letter case names the other alone.
    const struct {
        const char* what;
        bool waiting;
        // Without a value the row keeps the disks text it already had, "A, B". With a value only
        // the listed disks are named, and a trailing slash on a root makes no difference:
        // "/media/A/" still gives "A".
        std::optional<QStringList> disks;
        const char* named;
    } runs[] = {
        {"a running job its start did not count", false, std::nullopt, "A, B"},
        {"a waiting job its start did not count", true, std::nullopt, "A, B"},
        {"a waiting finish whose disk A was refused", true, QStringList {"/media/B"}, "B"},
        {"a running finish whose disk B was refused", false, QStringList {"/media/A/"}, "A"},
        {"a job to both disks", false, QStringList {"/media/A", "/media/B"}, "A, B"},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.what);
        // The job folder is the one on disk A in every run, even where the expected name is "B".
        // The disks shown therefore have to come from the counted disks and not from the folders.
        const tarvo::HistoryRow r = RunningBackup::row(unfinished, {{"/media/A/2026-12-13/A001"}, c.waiting, c.disks});
        // Waiting or running changes only the status words. The neutral tone replaces the row's
        // warning in both cases, and the two flags are cleared in both.
        EXPECT_EQ(r.status, c.waiting ? "waiting in the queue" : "running in the queue");
        EXPECT_EQ(r.tone, tarvo::HistoryTone::neutral);
        EXPECT_FALSE(r.canDismiss) << "a running backup is not put aside";
        EXPECT_FALSE(r.selectable) << "a summary takes ended backups";
        // Card name, files and time pass through from the history row unchanged.
        EXPECT_EQ(r.cardName, "A001");
        EXPECT_EQ(r.files, "4 files");
        EXPECT_EQ(r.time, "09:12");
        EXPECT_EQ(r.disks.toStdString(), c.named);
    }
}

// The first argument tells whether the history has been read, and it wins over the row count: with
// false, even 3 rows still give the loading text. Once it is read, 0 rows give the "No card" text
// and one row or more gives an empty string, meaning no message.
TEST(QueueHistoryRows, MessageAboveTheGroups)
{
    EXPECT_EQ(QueueText::historyMessage(false, 0), QString::fromUtf8("Loading the card history\u2026"));
    EXPECT_EQ(QueueText::historyMessage(false, 3), QString::fromUtf8("Loading the card history\u2026"));
    EXPECT_EQ(QueueText::historyMessage(true, 0), "No card backed up yet.");
    EXPECT_EQ(QueueText::historyMessage(true, 1), "");
}

// The message of a report found on no destination names each place it was looked for, and why a
// destination was not looked in: its disk did not answer, or it could not be asked at all (the
// program's launchers do not answer), which is never said as the disk's fault.
TEST(QueueReportNotFound, EachDestinationSaysWhyItWasNotLookedIn)
{
    using R = tarvo::ChildStat::Reply;
    // The reply kept beside each path picks the ending of its line: answered leaves the bare path,
    // silent blames the disk, and unasked names the helper process. Lines keep the order of the
    // destinations.
    const struct {
        const char* what;
        QList<std::pair<QString, R>> reports;
        const char* text;
    } cases[] = {
        {"looked in both", {{"/a/r.pdf", R::answered}, {"/b/r.pdf", R::answered}},
         "Report not found on any destination:\n/a/r.pdf\n/b/r.pdf"},
        {"one disk silent", {{"/a/r.pdf", R::silent}, {"/b/r.pdf", R::answered}},
         "Report not found on any destination:\n/a/r.pdf \u2014 its disk does not answer\n/b/r.pdf"},
        {"no disk could be asked", {{"/a/r.pdf", R::unasked}, {"/b/r.pdf", R::unasked}},
         "Report not found on any destination:\n"
         "/a/r.pdf \u2014 not looked at: Kestrix could not start the helper process that asks the disks\n"
         "/b/r.pdf \u2014 not looked at: Kestrix could not start the helper process that asks the disks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QueueText::reportNotFound(c.reports);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // The flag is worked out from the row's own replies, so a new row with an unasked disk
        // gets this check too. Such a row must not also hold a silent disk, whose line rightly
        // contains "does not answer".
        bool anyUnasked = false;
        for (const auto& r : c.reports) anyUnasked = anyUnasked || r.second == R::unasked;
        if (anyUnasked) EXPECT_FALSE(text.contains("does not answer")) << text.toStdString();
    }
}

// The flow is built in a fixed order: card, disks, verify if it is on, then at most one of proxy
// and analysis, and the report last. Card, disk and report steps are present in every row, even
// with no disk chosen.
TEST(QueueEmptyQueue, FlowFollowsTheSettings)
{
    using Step = EmptyQueueText::Step;
    // A step is an icon name and a label. The lists are compared as a whole, so a changed icon
    // fails the test as well as a changed word.
    const Step card {"sdcard", "Card"}, report {"doc.text", "Report"}, check {"checkmark.shield", "Verify"};
    const Step proxy {"play.rectangle", "Proxy"}, analysis {"photo.on.rectangle", "Analysis"};
    const auto disk = [](const char* label) { return Step {"externaldrive", QString::fromUtf8(label)}; };
    struct Case {
        const char* what;
        int disks;
        bool verify, analyze, proxy;
        QList<Step> steps;
    };
    // The disk label has three forms: "No disk chosen" for 0, "1 disk" for 1, and "N disks at
    // once" from 2 up. With both analysis and proxy on, only the proxy step appears.
    const std::vector<Case> cases {
        {"no root chosen yet", 0, true, false, false, {card, disk("No disk chosen"), check, report}},
        {"one root", 1, true, false, false, {card, disk("1 disk"), check, report}},
        {"two roots", 2, true, false, false, {card, disk("2 disks at once"), check, report}},
        {"three roots", 3, true, false, false, {card, disk("3 disks at once"), check, report}},
        {"proxy wins over analysis", 1, true, true, true, {card, disk("1 disk"), check, proxy, report}},
        {"analysis without proxy", 1, true, true, false, {card, disk("1 disk"), check, analysis, report}},
        {"shortest flow", 1, false, false, false, {card, disk("1 disk"), report}},
        {"proxy without verify", 2, false, false, true, {card, disk("2 disks at once"), proxy, report}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmptyQueueText::steps(c.disks, c.verify, c.analyze, c.proxy), c.steps) << c.what;
}

TEST(QueueEmptyQueue, TitleAndSentence)
{
    // The hint is built from the shared shortcut constant, and the next line pins the finished
    // sentence. A changed shortcut therefore fails there once, while the table below follows it.
    const QString hint = QStringLiteral("Pick a card and destinations on the left, then press ") + Shortcuts::start + ".";
    EXPECT_EQ(hint, "Pick a card and destinations on the left, then press Ctrl+Enter.");
    struct Case {
        // `only` is the name of the single ticked card. With one card the title names it, "A001 to
        // 1 disk"; with more it gives the number, "3 cards to 2 disks", and the name is left
        // empty.
        int ticked;
        QString only;
        int disks;
        bool verify;
        QString title, sentence;
    };
    const QString tail = QString::fromUtf8(". Insert the next card any time \u2014 it joins the queue.");
    // Without a card or without a disk the hint is shown. Otherwise the wording follows the disk
    // count: "the disk" for 1, "both disks at once" for 2, "all 3 disks at once" for 3. With
    // verify off, the read-back clause gives way to a note that verification is off.
    const std::vector<Case> cases {
        {0, "", 2, true, "No offload yet", hint},
        {2, "", 0, true, "No offload yet", hint},
        {1, "A001", 1, true, QString::fromUtf8("Ready \u2014 A001 to 1 disk"),
         "The card is read once, written to the disk and every file is read back and verified" + tail},
        {3, "", 2, true, QString::fromUtf8("Ready \u2014 3 cards to 2 disks"),
         "The card is read once, written to both disks at once and every file is read back and verified" + tail},
        {2, "", 3, true, QString::fromUtf8("Ready \u2014 2 cards to 3 disks"),
         "The card is read once, written to all 3 disks at once and every file is read back and verified" + tail},
        {1, "B002", 2, false, QString::fromUtf8("Ready \u2014 B002 to 2 disks"),
         "The card is read once, written to both disks at once; read-back verification is off" + tail},
    };
    for (const Case& c : cases) {
        // The start is allowed and no blocker is given, so only the ticked cards, the disks and
        // verify can change the result here.
        const QVariantMap m = EmptyQueueText::map(c.ticked, c.only, c.disks, c.verify, false, false, true, QString());
        EXPECT_EQ(m.value("title").toString(), c.title) << c.title.toStdString();
        EXPECT_EQ(m.value("sentence").toString(), c.sentence) << c.title.toStdString();
    }
}

// The queue says "Ready" only while the start button can go; otherwise it says what the start
// bar says, and never the opposite of it.
TEST(QueueEmptyQueue, ReadyOnlyWhenTheStartCanGo)
{
    const QString hint = QStringLiteral("Pick a card and destinations on the left, then press ") + Shortcuts::start + ".";
    const QString tail = QString::fromUtf8(". Insert the next card any time \u2014 it joins the queue.");
    const QString both = "The card is read once, written to both disks at once and every file is read back and verified" + tail;
    const QString noSpace = QString::fromUtf8("Not enough space on Shuttle A: needs 287 MB, 120 MB free.");
    struct Case {
        const char* what;
        int ticked;
        int disks;
        bool canStart;
        QString blocker;
        QString title, sentence;
    };
    // A blocker replaces the sentence and the title turns to "Not ready". With no start and an
    // empty blocker, the title still says "Not ready" but the sentence falls back to the usual
    // description. With no card or no disk, the hint wins over any blocker.
    const std::vector<Case> cases {
        {"start can go", 4, 2, true, "", QString::fromUtf8("Ready \u2014 4 cards to 2 disks"), both},
        {"a disk too small", 4, 2, false, noSpace, QString::fromUtf8("Not ready \u2014 4 cards to 2 disks"), noSpace},
        {"a disk not connected", 1, 2, false, "Shuttle B is not connected.",
         QString::fromUtf8("Not ready \u2014 A001 to 2 disks"), "Shuttle B is not connected."},
        {"start checks running", 4, 2, false, QString::fromUtf8("Checking the cards, the LUT and the proxy folder\u2026"),
         QString::fromUtf8("Not ready \u2014 4 cards to 2 disks"),
         QString::fromUtf8("Checking the cards, the LUT and the proxy folder\u2026")},
        {"disks still probed, no reason yet", 4, 2, false, "", QString::fromUtf8("Not ready \u2014 4 cards to 2 disks"), both},
        {"no card: the hint, whatever the start says", 0, 2, false, "Add a destination disk.", "No offload yet", hint},
        {"no disk: the hint", 2, 0, false, "Add a destination disk.", "No offload yet", hint},
    };
    for (const Case& c : cases) {
        const QVariantMap m = EmptyQueueText::map(c.ticked, c.ticked == 1 ? "A001" : "", c.disks, true, false, false,
                                                  c.canStart, c.blocker);
        EXPECT_EQ(m.value("title").toString(), c.title) << c.what;
        EXPECT_EQ(m.value("sentence").toString(), c.sentence) << c.what;
        // This states the rule apart from the exact titles, so a new row that expects a wrong
        // title is still caught. "Not ready" passes because the test looks at the start of the
        // title.
        if (!c.canStart) {
            EXPECT_FALSE(m.value("title").toString().startsWith("Ready")) << c.what;
        }
    }
}

// A job that starts after waiting moves to the top group as a move of its row: its card lives on.
TEST(QueueOrder, AJobChangingGroupMovesItsRow)
{
    auto a = std::make_shared<modeltest::FakeWork>();
    auto b = std::make_shared<modeltest::FakeWork>();
    auto c = std::make_shared<modeltest::FakeWork>();
    a->state = "copying";
    b->state = "waiting";
    c->state = "waiting";
    JobListModel list;
    // Both refreshes get this same vector with the same items. The list can then recognise each
    // card by its item id and see a change of state as a move, not as a new row.
    const std::vector<std::shared_ptr<WorkItem>> work {a, b, c};
    list.refresh(work);
    ASSERT_EQ(list.keys(), (QStringList {a->itemId(), b->itemId(), c->itemId()}));
    // The spies are set up after the first refresh, so the signals from filling the empty list are
    // not counted.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    // The job at the top ends and the next one starts copying. By the display order b is now
    // active, c still waits and a has ended, which gives b, c, a.
    a->state = "done";
    b->state = "copying";
    list.refresh(work);
    EXPECT_EQ(list.keys(), (QStringList {b->itemId(), c->itemId(), a->itemId()}));
    // A move alone is not enough: the moved rows must also report their new phase.
    EXPECT_EQ(list.data(list.index(0), JobListModel::PhaseRole).toString(), "copying");
    EXPECT_EQ(list.data(list.index(2), JobListModel::PhaseRole).toString(), "done");
    // A reset or a removal would make a view drop the card and build a new one, so neither may
    // occur.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // The number of moves is left open, because b, c, a can be reached by one move of a to the end
    // or by two moves of b and c upwards.
    EXPECT_GE(moves.count(), 1);
}
