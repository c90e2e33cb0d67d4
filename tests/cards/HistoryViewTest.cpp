#include "cards/CardRules.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "cards/LaterFinding.h"
#include "cards/ReelNames.h"

#include "cards/HistoryFixtures.h"
#include "support/DeadDisk.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "platform/ChildStat.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFileInfo>

using namespace tarvo;
using tarvotest::at;
using tarvotest::entry;

namespace {

HistoryMatch matchWith(HistoryEntry e, HistoryMatchKind kind, int changed = 0, int newCount = 0, int64_t newBytes = 0)
{
    HistoryMatch m{std::move(e), kind, {}, newBytes, {}, 0};
    for (int i = 0; i < changed; ++i) m.changed.append(QString("c%1").arg(i));
    for (int i = 0; i < newCount; ++i) m.newFiles.append(SourceFile(QString("n%1").arg(i), 1, 0, 0));
    return m;
}

Clip clip(const QString& name, bool proxy = false)
{
    Clip c;
    c.name = name;
    c.isCameraProxy = proxy;
    return c;
}

} // namespace

// A card holding files that are on no disk never reads as safe to format, whatever its backup
// proved; and a disk of the backup that did not answer the card's examination is named as not
// answering, never as a disk to connect, in every line that waits on it.
TEST(HistoryText, FilesOnNoDiskAndDisksThatDoNotAnswer)
{
    tarvotest::TimeZone utc("UTC");
    HistoryEntry e = entry("e", at(26, 53));
    e.destinations = {HistoryDestination("/nowhere/DEST_A", "/nowhere/DEST_A/2025-03-14/A001"),
                      HistoryDestination("/nowhere/DEST_H", "/nowhere/DEST_H/2025-03-14/A001")};
    e.success = e.verified = true;
    auto with = [&](auto change) { HistoryEntry c = e; change(c); return c; };
    using K = HistoryMatchKind;
    const HistoryEntry reportsLeft = with([](HistoryEntry& c) { c.reportsUnfinished = true; });
    const HistoryEntry unfinished = with([](HistoryEntry& c) { c.unfinished = true; c.success = c.verified = false; });
    const HistoryEntry unverified = with([](HistoryEntry& c) { c.verified = false; });
    const QStringList held = {"/nowhere/DEST_H"};
    const struct {
        const char* what;
        HistoryMatch m;
        bool reachable;
        QStringList silent;
        QString says;     // a piece of the line
        QString never;    // what the line must not say
    } cases[] = {
        {"complete, one new clip", matchWith(e, K::newFiles, 0, 1, 9600000), true, {},
         "verified · new files: 1 (9.6 MB), on no disk yet (do not format the card before it is copied)", "safe to format"},
        {"complete, new clips, folder gone", matchWith(e, K::newFiles, 0, 3, 30), false, {}, "on no disk yet", "safe to format"},
        {"complete, new clip, a disk silent", matchWith(e, K::newFiles, 0, 1, 10), false, held,
         "on no disk yet; DEST_H does not answer, so it can be appended only once it answers", "safe to format"},
        {"not verified, new clip", matchWith(unverified, K::newFiles, 0, 1, 10), true, {}, "on no disk yet", "safe to format"},
        {"reports left, new clip", matchWith(reportsLeft, K::newFiles, 0, 1, 10), true, {}, "on no disk yet", "safe to format"},
        {"reports left, a disk silent", matchWith(reportsLeft, K::identical), false, held,
         "its reports are unfinished; DEST_H does not answer, so they can be finished only once it answers", "connect"},
        {"unfinished, a disk silent", matchWith(unfinished, K::identical), false, held,
         "the copy was interrupted; DEST_H does not answer, so it can be finished only once it answers (do not format the card)",
         "connect"},
        {"unfinished, two disks silent", matchWith(unfinished, K::newFiles, 0, 1, 10), false,
         {"/nowhere/DEST_A", "/nowhere/DEST_H"}, "; DEST_A and DEST_H do not answer, so it can be finished only once it answers",
         "connect"},
        {"unfinished, folders gone", matchWith(unfinished, K::identical), false, {},
         "to finish it, connect the disks that hold its folders", "does not answer"},
        {"complete, nothing new", matchWith(e, K::identical), true, {}, "verified, safe to format", "on no disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [text, tone] = HistoryText::line(c.m, false, {}, c.reachable, std::nullopt, c.silent);
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
        EXPECT_FALSE(text.contains(c.never)) << text.toStdString();
        if (!c.m.newFiles.isEmpty()) EXPECT_NE(tone, HistoryTone::ok);
    }
}

TEST(HistoryText, Lines)
{
    tarvotest::TimeZone utc("UTC");
    HistoryEntry e = entry("e", at(26, 53));
    const QString raid = tarvotest::underBase("RAID/");
    e.destinations = {HistoryDestination(raid, "/x"), HistoryDestination("/nowhere/Backups", "/y")};
    e.success = true;
    e.verified = true;
    const QString base = "Backed up on 2025-03-14 09:26 to " + raid + ", /nowhere/Backups";
    using K = HistoryMatchKind;
    using T = HistoryTone;
    struct Case { HistoryEntry e; HistoryMatch m; QString text; T tone; };
    auto with = [&](auto change) { HistoryEntry c = e; change(c); return c; };
    const HistoryEntry failed = with([](HistoryEntry& c) { c.success = false; c.verified = false; });
    const HistoryEntry oneFailed = with([](HistoryEntry& c) { c.success = false; c.failedFiles = 1; });
    const HistoryEntry unverified = with([](HistoryEntry& c) { c.verified = false; });
    const HistoryEntry unfinished = with([](HistoryEntry& c) { c.unfinished = true; });
    const QList<std::tuple<HistoryMatch, QString, T>> cases = {
        {matchWith(e, K::identical), base + " — verified, safe to format", T::ok},
        {matchWith(e, K::newFiles, 0, 2, 1500), base + " — verified · new files: 2 (1.5 KB), on no disk yet (do not format the card before they are copied)", T::warning},
        {matchWith(failed, K::identical), base + " — with errors (0 files)", T::error},
        {matchWith(oneFailed, K::newFiles, 0, 1, 10), base + " — with errors (1 file) · new files: 1 (10 B), on no disk yet", T::error},
        {matchWith(unverified, K::identical), base + " — NOT VERIFIED (safe to eject, do not format)", T::warning},
        {matchWith(e, K::changed, 1), base + ", but the card has changed since (1 file differs) — cannot append, only a full copy", T::warning},
        {matchWith(failed, K::changed, 2), base + ", but the card has changed since (2 files differ) — cannot append, only a full copy", T::warning},
        {matchWith(unfinished, K::changed, 2), "Unfinished backup on 2025-03-14 09:26 to " + raid + ", /nowhere/Backups — the copy was interrupted, and the card has changed since, so it cannot be finished — copy the card again in full (do not format it)", T::warning},
        // Never "safe to format" for a card that was not compared with its backup.
        {matchWith(e, K::notCompared), base + " — verified, but the card's contents were not compared with this backup (do not format before checking)", T::warning},
        {matchWith(failed, K::notCompared), base + " — with errors (0 files)", T::error},
    };
    for (const auto& [m, text, tone] : cases) {
        const auto [gotText, gotTone] = HistoryText::line(m, true);
        EXPECT_EQ(gotText, text);
        EXPECT_EQ(gotTone, tone) << text.toStdString();
    }
    HistoryEntry bare = e;
    bare.destinations.clear();
    EXPECT_EQ(HistoryText::line(matchWith(bare, K::identical), false).first,
              "Backed up on 2025-03-14 09:26 to  — verified, safe to format");
    EXPECT_EQ(HistoryText::emptied(matchWith(e, K::identical)),
              std::make_pair(QString("The card is empty — backed up earlier on 2025-03-14 09:26 to RAID, Backups"), T::neutral));
    EXPECT_EQ(HistoryText::inspecting, "Checking whether the card is already backed up…");
    tarvotest::TimeZone berlin("Europe/Berlin");
    EXPECT_EQ(HistoryText::when(at(26, 53)), "2025-03-14 10:26");
}

// A copy that a later Verify backup found damaged outweighs what the backup proved: the card put
// back never reads as safe to format, and its line names the disk whose copy is damaged. A check
// that proved its folder, or one made before the backup's last record, changes nothing.
TEST(HistoryText, ADamagedCopyFoundLaterKeepsTheCardFromBeingFormatted)
{
    tarvotest::TimeZone utc("UTC");
    HistoryEntry e = entry("e", at(26, 53));
    const QString raid = tarvotest::underBase("RAID/");
    e.destinations = {HistoryDestination(raid, "/x"), HistoryDestination("/nowhere/Backups", "/y")};
    e.success = true;
    e.verified = true;
    const QString base = "Backed up on 2025-03-14 09:26 to " + raid + ", /nowhere/Backups";
    const QString later = " — do not format the card before it is copied again";
    using K = HistoryMatchKind;
    using T = HistoryTone;
    const auto checked = [&](QList<HistoryCheck> checks) {
        HistoryEntry c = e;
        c.laterChecks = checks;
        return c;
    };
    const QDateTime after = e.finished.addSecs(3600), before = e.finished.addSecs(-60);
    const HistoryEntry onY = checked({HistoryCheck("/y", after, false, 1)});
    const HistoryEntry onBoth = checked({HistoryCheck("/y/", after.addSecs(60), false, 0), HistoryCheck("/x", after, false, 2)});
    const HistoryEntry proved = checked({HistoryCheck("/y", after, true, 0)});
    const HistoryEntry earlier = checked({HistoryCheck("/y", before, false, 3)});
    const QList<std::tuple<HistoryMatch, QString, T>> cases = {
        {matchWith(onY, K::identical), base + " — but a later Verify backup found the copy on /nowhere/Backups damaged (1 file)" + later, T::error},
        {matchWith(onY, K::newFiles, 0, 1, 10), base + " — but a later Verify backup found the copy on /nowhere/Backups damaged (1 file)" + later + " · new files: 1 (10 B), on no disk yet", T::error},
        {matchWith(onBoth, K::identical), base + " — but a later Verify backup found the copies on " + raid + " damaged (2 files) and on /nowhere/Backups not proved" + later, T::error},
        {matchWith(proved, K::identical), base + " — verified, safe to format", T::ok},
        {matchWith(earlier, K::identical), base + " — verified, safe to format", T::ok},
    };
    for (const auto& [m, text, tone] : cases) {
        const auto [gotText, gotTone] = HistoryText::line(m, true);
        EXPECT_EQ(gotText, text);
        EXPECT_EQ(gotTone, tone) << text.toStdString();
    }
    // The rule every reader asks: which folders, and each folder by itself.
    EXPECT_EQ(LaterFinding::damagedCopies(onBoth).size(), 2);
    EXPECT_EQ(onBoth.damagedLater()->cardPath, "/x") << "the first finding made";
    EXPECT_TRUE(LaterFinding::damagedAt(onBoth, "/y"));
    EXPECT_FALSE(LaterFinding::damagedAt(onY, "/x"));
    EXPECT_FALSE(LaterFinding::damagedAt(earlier, "/y"));
    EXPECT_EQ(LaterFinding::rootOf(onY, onY.laterChecks[0]), "/nowhere/Backups");
    // The short names in the window name the disk as the disk list does.
    const QString shortLine = HistoryText::line(matchWith(onY, K::identical), false).first;
    EXPECT_TRUE(shortLine.contains("found the copy on Backups damaged (1 file)")) << shortLine.toStdString();
    // Asked before a new full copy, the card is not called verified.
    EXPECT_TRUE(BackedUpPrompt::line(matchWith(onY, K::identical)).endsWith(", damaged copy found later"));
    EXPECT_TRUE(BackedUpPrompt::line(matchWith(proved, K::identical)).endsWith(", verified"));
}

// An unfinished backup says what was interrupted (the copy, or only the verification of a
// finished copy) and offers the finish only where the card setup can offer it: a card that still
// holds what the backup recorded.
TEST(HistoryText, UnfinishedSaysWhatStoppedAndWhatCanBeDone)
{
    tarvotest::TimeZone utc("UTC");
    HistoryEntry started = entry("s", at(26, 53));
    started.destinations = {HistoryDestination("/nowhere/Backups", "/y")};
    started.unfinished = true;
    HistoryEntry copied = started;
    copied.generations = {HistoryGeneration(1, "full", at(26, 53), 3, 300, false)};
    const QString head = "Unfinished backup on 2025-03-14 09:26 to /nowhere/Backups";
    const QString again = " — copy the card again in full (do not format it)";
    using K = HistoryMatchKind;
    const QList<std::tuple<HistoryEntry, K, QString>> cases = {
        {started, K::identical, head + " — the copy was interrupted; it can be finished"},
        {started, K::newFiles, head + " — the copy was interrupted; it can be finished"},
        {started, K::notCompared, head + " — the copy was interrupted before the card's files were recorded, so it cannot be finished here" + again},
        {started, K::changed, head + " — the copy was interrupted, and the card has changed since, so it cannot be finished" + again},
        {copied, K::identical, head + " — copied, but the verification was interrupted; it can be finished"},
        {copied, K::newFiles, head + " — copied, but the verification was interrupted; it can be finished"},
        {copied, K::notCompared, head + " — copied, but the verification was interrupted, and the card cannot be compared with it (its file list is missing), so it cannot be finished here" + again},
        {copied, K::changed, head + " — copied, but the verification was interrupted, and the card has changed since, so it cannot be finished" + again},
    };
    for (const auto& [e, kind, text] : cases) {
        const HistoryMatch m = matchWith(e, kind, kind == K::changed ? 1 : 0, kind == K::newFiles ? 1 : 0, 10);
        const auto [gotText, tone] = HistoryText::line(m, true);
        EXPECT_EQ(gotText, text);
        EXPECT_EQ(tone, HistoryTone::warning);
        // The text promises a finish exactly when the card setup offers one.
        CardInsight insight("/card");
        insight.volume = CardVolume();
        insight.appendReachable = true;
        insight.match = m;
        EXPECT_EQ(gotText.contains("it can be finished"), AppendRules::offer(insight)) << gotText.toStdString();
    }
}

TEST(HistoryView, RowsAndSummaries)
{
    const QTimeZone zone("UTC");
    HistoryEntry ok = entry("ok", at(5));
    ok.success = ok.verified = true;
    ok.bytes = 1200000000000;
    ok.files = 1;
    ok.project = "Feature";
    ok.destinations = {HistoryDestination(tarvotest::underBase("RAID/Backups"), "/a"), HistoryDestination("/home/me/Backups/", "/b")};
    HistoryEntry errors = entry("err", at(4));
    errors.failedFiles = 1;
    HistoryEntry unverified = entry("unv", at(3));
    unverified.success = true;
    HistoryEntry unfinished = entry("unf", at(2));
    unfinished.unfinished = true;
    HistoryEntry lone = entry("lone", at(1));
    lone.success = lone.verified = true;

    const HistoryRow r = HistoryView::row(ok, zone);
    EXPECT_EQ(r, (HistoryRow{"ok", "ok", "1.20 TB", "09:05", "✓ 2 copies verified · safe to format", HistoryTone::ok,
                             QString("Feature"), "1 file", "RAID, Backups"}));
    EXPECT_EQ(HistoryView::row(errors, zone).status, "✕ with errors (1 file)");
    EXPECT_EQ(HistoryView::row(unverified, zone).status, "! not verified · do not format");
    EXPECT_EQ(HistoryView::row(unfinished, zone).status, "! unfinished");
    EXPECT_EQ(HistoryView::row(lone, zone).status, "✓ 0 copies verified · safe to format");
    EXPECT_EQ(HistoryView::row(lone, zone).disks, "");

    EXPECT_EQ(HistoryView::summary({ok, lone}), "2 cards · 1.20 TB · all verified");
    EXPECT_EQ(HistoryView::summary({unfinished, errors, unverified}), "3 cards · 0 B · 1 unfinished · 1 card with errors · 1 not verified");
    EXPECT_EQ(HistoryView::summary({lone}), "1 card · 0 B · all verified");
    // A backup running in the queue: its start record says unfinished, the day counts it running,
    // and the day is not all verified while it runs.
    const struct {
        QList<HistoryEntry> entries;
        QSet<QString> running;
        const char* want;
    } runningRows[] = {
        {{unfinished}, {"unf"}, "1 card · 0 B · 1 running"},
        {{ok, unfinished}, {"unf"}, "2 cards · 1.20 TB · 1 verified · 1 running"},
        {{ok, unfinished}, {}, "2 cards · 1.20 TB · 1 unfinished"},
        {{unfinished, errors}, {"unf"}, "2 cards · 0 B · 1 running · 1 card with errors"},
        // An id no entry has changes nothing.
        {{ok, lone}, {"gone"}, "2 cards · 1.20 TB · all verified"},
    };
    for (const auto& r : runningRows) {
        EXPECT_EQ(HistoryView::summary(r.entries, 0, r.running), QString::fromUtf8(r.want));
        EXPECT_EQ(HistoryView::tally(r.entries, 0, r.running).allVerified(), QString::fromUtf8(r.want).endsWith("all verified"));
    }
    const QTimeZone utc("UTC");
    const auto runningDays = HistoryView::days({ok, unfinished}, at(5).addSecs(60), utc, {}, QList<LeftFolder>{}, {"unf"});
    ASSERT_FALSE(runningDays.isEmpty());
    EXPECT_EQ(runningDays.first().summary, QString::fromUtf8("2 cards · 1.20 TB · 1 verified · 1 running"));
    // A card read again that holds files no disk has: a backup that proved it no longer does, and
    // its day says so; any other backup of it counts as it did, and a running one as running.
    const struct {
        QList<HistoryEntry> entries;
        QHash<QString, int64_t> onNoDisk;
        QSet<QString> running;
        const char* want;
    } onNoDiskRows[] = {
        {{ok, lone}, {{"ok", 1}}, {}, "2 cards · 1.20 TB · 1 card with files on no disk"},
        {{ok, lone}, {{"ok", 2}, {"lone", 1}}, {}, "2 cards · 1.20 TB · 2 cards with files on no disk"},
        {{ok, lone}, {{"ok", 0}}, {}, "2 cards · 1.20 TB · all verified"},
        {{unverified, errors}, {{"unv", 3}, {"err", 3}}, {}, "2 cards · 0 B · 1 card with errors · 1 not verified"},
        {{ok, unfinished}, {{"unf", 1}}, {"unf"}, "2 cards · 1.20 TB · 1 verified · 1 running"},
    };
    for (const auto& r : onNoDiskRows) {
        const auto ds = HistoryView::days(r.entries, at(5).addSecs(60), utc, {}, QList<LeftFolder>{}, r.running, r.onNoDisk);
        ASSERT_EQ(ds.size(), 1);
        EXPECT_EQ(ds.first().summary, QString::fromUtf8(r.want));
    }

    const QStringList names[] = {{tarvotest::underBase("RAID/Backups"), "RAID"}, {tarvotest::underBase("RAID"), "RAID"},
                                 {"/home/me/Backups", "Backups"}, {"/", "/"}};
    for (const auto& n : names) EXPECT_EQ(HistoryView::diskName(n[0]), n[1]);
}

TEST(HistoryView, Days)
{
    const QTimeZone zone("UTC");
    const QDateTime now(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);
    EXPECT_TRUE(HistoryView::days({}, now, zone).isEmpty());
    EXPECT_FALSE(HistoryView::today({}, now, zone));
    const QDateTime midnight(QDate(2025, 3, 14), QTime(0, 0), Qt::UTC);
    const QList<HistoryEntry> list = {entry("y", midnight.addSecs(-1)), entry("t1", midnight), entry("t2", now),
                                      entry("future", now.addDays(1)), entry("old", now.addDays(-3))};
    const auto ds = HistoryView::days(list, now, zone);
    QStringList titles;
    for (const auto& d : ds) titles.append(d.title);
    EXPECT_EQ(titles, (QStringList{"2025-03-15", "Today", "Yesterday", "2025-03-11"}));
    EXPECT_EQ(ds[1].rows.size(), 2);
    EXPECT_EQ(ds[1].rows[0].id, "t2");
    EXPECT_EQ(HistoryView::today(list, now, zone)->rows.size(), 2);
    // In another time zone the midnight entry falls on the day before.
    const auto ny = HistoryView::days(list, now, QTimeZone("America/New_York"));
    EXPECT_EQ(ny[1].title, "Today");
    EXPECT_EQ(ny[1].rows.size(), 1);

    QList<HistoryEntry> many;
    for (int i = 0; i < 301; ++i) many.append(entry(QString::number(i), now.addSecs(-i)));
    const auto kept = HistoryView::days(many, now, zone);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].rows.size(), 300);
    EXPECT_EQ(kept[0].rows.last().id, "299");
    EXPECT_TRUE(kept[0].summary.startsWith("300 cards"));
}

// A cancelled backup backed up no card, yet it is counted on its day: it has a row there, among
// the cards by its time, that says what each disk holds of it (a disk given up mid-copy holds
// fewer files than the other), and it goes into no summary. A note of an older version, which
// knows only the files finished on every disk, says that.
TEST(HistoryView, ACancelledBackupHasARowWhereItIsCounted)
{
    const QTimeZone zone("UTC");
    const QDateTime now(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);
    LeftFolder quit;
    quit.source = "/media/u/R001";
    quit.cardName = "R001";
    quit.cancelled = now.addSecs(-1800);
    quit.planned = 4;
    quit.disks = {{tarvotest::underBase("DEST_A"), tarvotest::underBase("DEST_A") + "/2025-03-14/R001", 4, 64000000},
                  {tarvotest::underBase("DEST_H"), tarvotest::underBase("DEST_H") + "/2025-03-14/R001", 0, 0}};
    LeftFolder older;
    older.source = "/media/u/R002";
    older.cardName = "R002";
    older.cancelled = now.addDays(-1);
    older.files = 2;
    older.bytes = 2000;
    // Through the note as it is kept.
    const QList<LeftFolder> left {LeftFolder::fromJson(quit.toJson()), LeftFolder::fromJson(older.toJson())};
    EXPECT_EQ(left[0], quit);

    const QList<HistoryEntry> list = {entry("before", now.addSecs(-3600)), entry("after", now.addSecs(-60))};
    const auto ds = HistoryView::days(list, now, zone, {}, left);
    ASSERT_EQ(ds.size(), 2);
    EXPECT_EQ(ds[0].title, "Today");
    EXPECT_TRUE(ds[0].summary.endsWith(" \u00b7 1 cancelled")) << ds[0].summary.toStdString();
    ASSERT_EQ(ds[0].rows.size(), 3);
    EXPECT_EQ(ds[0].rows[0].id, "after");
    EXPECT_EQ(ds[0].rows[2].id, "before");
    const HistoryRow& row = ds[0].rows[1];
    EXPECT_EQ(row.cardName, "R001");
    EXPECT_EQ(row.time, "11:30");
    EXPECT_EQ(row.status, "! cancelled \u00b7 4 of 4 files on DEST_A, 0 of 4 files on DEST_H");
    EXPECT_EQ(row.tone, HistoryTone::warning);
    EXPECT_EQ(row.disks, "DEST_A, DEST_H");
    EXPECT_EQ(row.size, formatBytes3(64000000));
    EXPECT_FALSE(row.selectable);
    EXPECT_FALSE(row.canDismiss);

    ASSERT_EQ(ds[1].rows.size(), 1);
    EXPECT_EQ(ds[1].summary, "0 cards \u00b7 0 B \u00b7 1 cancelled");
    EXPECT_EQ(ds[1].rows[0].status, "! cancelled \u00b7 2 finished files on each disk");
    // Counted the same with or without rows.
    const QList<QDateTime> when {quit.cancelled, older.cancelled};
    const auto counted = HistoryView::days(list, now, zone, {}, when);
    ASSERT_EQ(counted.size(), 2);
    EXPECT_EQ(counted[0].summary, ds[0].summary);
    EXPECT_EQ(counted[0].rows.size(), 2);
}

TEST(ReelNames, ClipNames)
{
    const QList<std::tuple<QString, QString, QString>> matches = {
        {"A001_C002_0101XY", "A001", "A001_C002"},   {"A001C003_220101_R1AB", "A001", "A001C003"},
        {"A001C0003_X", "A001", "A001C0003"},        {"A001_01234567_C004_X", "A001", "A001_01234567_C004"},
        {"a001_c002_0101xy", "A001", "a001_c002"},   {"A001_C0012", "A001", "A001_C001"}};
    for (const auto& [name, reel, prefix] : matches)
        EXPECT_EQ(ReelNames::match(name), (ReelNames::Match{reel, prefix})) << name.toStdString();
    for (const QString name : {"CLIP0001", "A01_C001", "AB001C001", "A001-C001", "A001C01"})
        EXPECT_FALSE(ReelNames::match(name)) << name.toStdString();
}

TEST(ReelNames, SuggestionsFromClips)
{
    QList<Clip> forty;
    for (int i = 1; i <= 40; ++i) forty.append(clip(QString("A001C%1_250314_R1AB").arg(i, 3, 10, QChar('0'))));
    auto one = ReelSuggestion::fromClips(forty);
    EXPECT_EQ(one.suggestion, (NameSuggestion{"A001", "from the clip names (A001C001…)"}));
    EXPECT_FALSE(one.note);
    EXPECT_EQ(one.reels, QStringList{"A001"});

    auto two = ReelSuggestion::fromClips({clip("B002C001"), clip("CLIP1"), clip("A001_C001")});
    EXPECT_FALSE(two.suggestion);
    EXPECT_EQ(two.note, std::optional<QString>("The card has more than one reel: A001, B002"));
    EXPECT_EQ(two.reels, (QStringList{"A001", "B002"}));

    for (const QList<Clip>& none : {QList<Clip>{}, QList<Clip>{clip("A001C001", true)}, QList<Clip>{clip("CLIP1")}}) {
        auto r = ReelSuggestion::fromClips(none);
        EXPECT_FALSE(r.suggestion);
        EXPECT_FALSE(r.note);
        EXPECT_TRUE(r.reels.isEmpty());
    }
}

TEST(ReelNames, NextOfTheDay)
{
    auto named = [](const QString& name, const char* date = "2025-03-14", std::optional<QString> project = std::nullopt) {
        HistoryEntry e = entry(name, at(0));
        e.cardName = name;
        e.date = date;
        e.project = project;
        return e;
    };
    const QString day = "2025-03-14";
    struct Case { QList<HistoryEntry> history; std::optional<QString> project; QString today; QStringList taken; std::optional<NameSuggestion> want; };
    const QList<Case> cases = {
        {{named("A001"), named("A002")}, std::nullopt, day, {}, NameSuggestion{"A003", "next after A002 (today)"}},
        {{named("A001"), named("A002")}, std::nullopt, day, {"A003"}, NameSuggestion{"A004", "next after A003 (today)"}},
        {{}, std::nullopt, day, {"A005"}, std::nullopt},
        {{named("A001", "2025-03-13")}, std::nullopt, day, {"A005"}, std::nullopt},
        {{named("a001"), named("A01"), named("A0001"), named("CARD")}, std::nullopt, day, {}, std::nullopt},
        {{named("A001")}, std::nullopt, day, {"a004", "B009", "A12"}, NameSuggestion{"A005", "next after A004 (today)"}},
        {{named("A001", "2025-03-14", "Feature")}, QString("FEATURE"), day, {}, NameSuggestion{"A002", "next after A001 (today)"}},
        {{named("A001", "2025-03-14", "Feature")}, std::nullopt, day, {}, std::nullopt},
        {{named("A001")}, QString("Feature"), day, {}, std::nullopt},
        {{named("A001"), named("B001")}, std::nullopt, day, {}, std::nullopt},
        {{named("A001"), named("A999")}, std::nullopt, day, {}, std::nullopt},
        {{named("A001")}, std::nullopt, day, {"A999"}, std::nullopt},
        {{named("A000")}, std::nullopt, day, {}, NameSuggestion{"A001", "next after A000 (today)"}},
        {{named("A001")}, std::nullopt, "2025-03-15", {}, NameSuggestion{"A002", "next after A001 (2025-03-14)"}},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(ReelSuggestion::next(c.history, day, c.project, c.today, c.taken), c.want) << "case " << i++;
}

TEST(ReelNames, Resolve)
{
    ClipInfo info;
    info.reel = " R1 \n";
    EXPECT_EQ(ReelResolver::resolve(clip("A001C001"), info, "CARD"), "R1");
    info.reel = "  \n";
    EXPECT_EQ(ReelResolver::resolve(clip("b002_c001"), info, "CARD"), "B002");
    EXPECT_EQ(ReelResolver::resolve(clip("CLIP"), std::nullopt, "My Card"), "My Card");
}

// The row of a backup whose second disk stopped answering during the copy names that disk from
// its path: the window builds the rows, and asking the disk (it still does not answer: the FUSE
// gate holds every stat of it) would hold the window for as long. The disk that holds the card is
// asked as usual.
TEST(HistoryView, ADiskThatFailedIsNamedWithoutAskingIt)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files"));
    QDir().mkpath(tmp.file("DEST_A"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("DEST_H"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    // A safety net only: a row that asks the dead disk comes back once this lets it answer.
    deaddisk::Watchdog watchdog(gate, 3 * 60 * 1000);

    HistoryEntry e = entry("hung", at(5));
    e.files = 4;
    HistoryDestination ok(tmp.file("DEST_A"), tmp.file("DEST_A/2024-05-01/A001"));
    HistoryDestination dead(tmp.file("DEST_H"), tmp.file("DEST_H/2024-05-01/A001"));
    dead.failure = QStringLiteral("the disk stopped responding during the copy");
    e.destinations = {ok, dead};
    const HistoryRow r = HistoryView::row(e, QTimeZone("UTC"));
    EXPECT_TRUE(r.status.contains("verified on DEST_A; DEST_H failed: the disk stopped responding during the copy"))
        << r.status.toStdString();
    const QString line = HistoryText::line(matchWith(e, HistoryMatchKind::identical), false).first;
    EXPECT_TRUE(line.contains(" \u2014 verified on DEST_A; DEST_H failed: ")) << line.toStdString();
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "the row waited for the disk that does not answer";
    EXPECT_FALSE(QFileInfo::exists(tmp.file("hold.entered"))) << "the disk that failed was asked";
}

// An earlier backup of today that went well on both disks, one of which has stopped answering
// since: its line and row name that disk from its path. The process knows the disk does not
// answer either because the copy gave it up (the engine marks its root) or because a bounded
// question about the card folder on it did not come back (as the card's inspection asks before
// it names the disks): asking the disk would hold the window, or the card's tile at "Checking…",
// for as long as it does not answer. The disk that answers is named as before.
TEST(HistoryView, AnEarlierBackupToADiskThatStoppedAnsweringIsNamedWithoutAskingIt)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TimeZone utc("UTC");
    enum class Known { givenUp, questionTimedOut };
    for (const Known known : {Known::givenUp, Known::questionTimedOut}) {
        const char* name = known == Known::givenUp ? "given up by the copy" : "a question timed out";
        tarvotest::TempDir tmp;
        QDir().mkpath(tmp.file("files/2024-05-01/A001"));
        QDir().mkpath(tmp.file("DEST_A/2024-05-01/A001"));
        tarvotest::GateCard gate(tmp.file("files"), tmp.file("DEST_H"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
        ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
        // A safety net only: a line that asks the dead disk comes back once this lets it answer.
        deaddisk::Watchdog watchdog(gate, 3 * 60 * 1000);

        const QString deadFolder = tmp.file("DEST_H/2024-05-01/A001");
        if (known == Known::givenUp) {
            Unanswering::mark(tmp.file("DEST_H"));
        } else {
            ASSERT_FALSE(ChildStat::answers(deadFolder, 0.5)) << name;
            ASSERT_TRUE(gate.waitStalled(60000)) << "the question never reached the disk";
        }
        const bool askedBefore = QFileInfo::exists(tmp.file("hold.entered"));

        HistoryEntry e = entry("earlier", at(5));
        e.files = 4;
        e.success = true;
        e.verified = true;
        e.destinations = {HistoryDestination(tmp.file("DEST_A"), tmp.file("DEST_A/2024-05-01/A001")),
                          HistoryDestination(tmp.file("DEST_H"), deadFolder)};
        const QString disks = VolumeFacts::diskName(tmp.file("DEST_A")) + ", "
                              + VolumeFacts::diskNameFromPath(tmp.file("DEST_H"));
        const QString line = HistoryText::line(matchWith(e, HistoryMatchKind::identical), false).first;
        EXPECT_TRUE(line.contains(" to " + disks + " \u2014 verified, safe to format")) << name << ": " << line.toStdString();
        const QString rule = BackedUpPrompt::line(matchWith(e, HistoryMatchKind::identical));
        EXPECT_TRUE(rule.contains(", " + disks + ", verified")) << name << ": " << rule.toStdString();
        EXPECT_FALSE(HistoryText::diskText(e, false)) << name;
        const HistoryRow r = HistoryView::row(e, QTimeZone("UTC"));
        EXPECT_TRUE(r.disks.endsWith("DEST_H")) << name << ": " << r.disks.toStdString();
        watchdog.stop();
        EXPECT_FALSE(watchdog.fired()) << name << ": the line waited for the disk that does not answer";
        if (!askedBefore) {
            EXPECT_FALSE(QFileInfo::exists(tmp.file("hold.entered"))) << name << ": the dead disk was asked";
        }
    }
}

// A backup that could not read a card file and whose second disk failed too: the row (Today and
// the card history) and the card's line name the unreadable file first, and call the first disk's
// copy what it is, the card's other files, not the whole card.
TEST(HistoryView, AnUnreadableCardFileIsSaidBesideAFailedDisk)
{
    HistoryEntry e = entry("both", at(5));
    e.success = false;
    e.failedFiles = 2;
    e.files = 4;
    e.unreadableFiles = 1;
    e.unreadable = {"Clips/A001C003.mov"};
    HistoryDestination ok("/data/DEST_A", "/data/DEST_A/2024-05-01/A001");
    HistoryDestination bad("/data/DEST_H", "/data/DEST_H/2024-05-01/A001");
    bad.failure = QStringLiteral("Clips/A001C002.mov: HASH MISMATCH");
    e.destinations = {ok, bad};
    const HistoryRow r = HistoryView::row(e, QTimeZone("UTC"));
    EXPECT_EQ(r.status.toStdString(), "✕ 1 file couldn't be read from the card: Clips/A001C003.mov; the card's other files are "
                        "verified on DEST_A; DEST_H failed: Clips/A001C002.mov: HASH MISMATCH");
    EXPECT_EQ(r.tone, HistoryTone::error);
    const QString line = HistoryText::line(matchWith(e, HistoryMatchKind::identical), false).first;
    EXPECT_TRUE(line.contains(" \u2014 1 file couldn't be read from the card: Clips/A001C003.mov; the card's other files are verified on DEST_A"))
        << line.toStdString();
    // Without a disk that failed: the file is still named, not only counted.
    e.destinations[1].failure.reset();
    EXPECT_EQ(HistoryView::row(e, QTimeZone("UTC")).status.toStdString(),
              "✕ with errors: 1 file couldn't be read from the card: Clips/A001C003.mov");
    // Kept in the history as written.
    const HistoryEntry back = HistoryEntry::fromJson(e.toJson());
    EXPECT_EQ(back.unreadableFiles, 1);
    EXPECT_EQ(back.unreadable, e.unreadable);
}

// A disk whose copy failed on a full disk: Today's row and the card's line say so in words, as the
// job card does, and the history keeps the system's own text as it was written.
TEST(HistoryView, AFailedDiskIsSaidInWords)
{
    HistoryEntry e = entry("full", at(5));
    e.success = false;
    e.failedFiles = 1;
    e.files = 4;
    HistoryDestination ok("/data/DEST_B", "/data/DEST_B/2024-05-01/A001");
    HistoryDestination full("/data/DEST_A", "/data/DEST_A/2024-05-01/A001");
    const QString raw = QStringLiteral("syncfs /data/DEST_A/2024-05-01/A001: No space left on device (errno 28)");
    full.failure = raw;
    e.destinations = {ok, full};
    const HistoryRow r = HistoryView::row(e, QTimeZone("UTC"));
    EXPECT_EQ(r.status.toStdString(), "✕ verified on DEST_B; DEST_A failed: no space left on the disk");
    const QString line = HistoryText::line(matchWith(e, HistoryMatchKind::identical), false).first;
    EXPECT_TRUE(line.contains(QString::fromUtf8(" \u2014 verified on DEST_B; DEST_A failed: no space left on the disk "
                                                "(do not format the card)")))
        << line.toStdString();
    for (const QString& shown : {r.status, line}) EXPECT_FALSE(shown.contains("errno")) << shown.toStdString();
    EXPECT_EQ(HistoryEntry::fromJson(e.toJson()).destinations.value(1).failure, raw);
}

// The row's disks are where the card's files are: a disk that failed, or one refused for letter
// case, holds no copy to go to and is named only in the status, with why.
TEST(HistoryView, TheRowsDisksAreOnlyThoseHoldingTheFiles)
{
    const QString refused = Msg::namesDifferOnlyByCase("A.MOV", "a.mov");
    struct Case {
        const char* what;
        QList<std::optional<QString>> failures;  // per disk: DEST_A, DEST_B, DEST_C
        QString disks;
    };
    const QList<Case> cases{
        {"every disk holds a copy", {std::nullopt, std::nullopt, std::nullopt}, "DEST_A, DEST_B, DEST_C"},
        {"the second disk failed", {std::nullopt, QString("the disk stopped responding during the copy"), std::nullopt},
         "DEST_A, DEST_C"},
        {"the first disk was refused for letter case", {refused, std::nullopt, std::nullopt}, "DEST_B, DEST_C"},
        {"one refused, one failed", {std::nullopt, refused, QString("Clips/A.MOV: HASH MISMATCH")}, "DEST_A"},
        {"no disk holds a copy", {QString("no space"), refused, QString("no space")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryEntry e = entry("disks", at(5));
        e.files = 4;
        const QStringList names{"DEST_A", "DEST_B", "DEST_C"};
        bool failed = false;
        for (qsizetype i = 0; i < names.size(); ++i) {
            HistoryDestination d("/data/" + names[i], "/data/" + names[i] + "/2024-05-01/A001");
            d.failure = c.failures[i];
            failed = failed || d.failure;
            e.destinations << d;
        }
        e.success = e.verified = !failed;
        if (failed) e.failedFiles = 1;
        const HistoryRow r = HistoryView::row(e, QTimeZone("UTC"));
        EXPECT_EQ(r.disks, c.disks);
        // The status still names every disk that failed, with why.
        for (qsizetype i = 0; i < names.size(); ++i)
            if (c.failures[i]) EXPECT_TRUE(r.status.contains(names[i] + " failed")) << r.status.toStdString();
    }
}
