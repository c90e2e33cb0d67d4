/*
 * Checks the summary's model on cards built in memory: which clips are first and last, how cards
 * add up to days and totals, which state and notes a card gets, and which keys identify it. A card
 * may hold a record taken from a report, a history entry, or neither, and the tests vary which of
 * them is there. The record feeds the clips, files and notes; an entry alone gives numbers and a
 * state marked as history.
 */
#include "Fixtures.h"

#include "reports/SummaryReport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportstest;

namespace {

const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0), QTimeZone::utc());

// A card with a report holding the given clips.
SummaryCard reportCard(const QString& name, const QString& date, const QList<ClipEntry>& clips, int files = 2)
{
    // The fixture report, the record and each recorded file describe one generation, number 1, at
    // one destination. Neither an entry nor copies are set, so a test adds those itself when it
    // needs them.
    TarvoReport r = cardReport(name, date, {"/media/u/D/" + date + "/" + name}, kStart, files);
    r.clips = clips;
    SummaryCard c;
    c.name = name;
    c.date = date;
    CardRecord record("/media/u/D/" + date + "/" + name);
    record.generations << CardRecord::Generation{1, r};
    for (const auto& f : r.files) record.files.insert(f.path, RecordedFile{f, 1, r});
    record.clips = clips;
    c.record = record;
    c.source = SummarySource::destination;
    return c;
}

QStringList names(const std::optional<SummaryClap>& a, const std::optional<SummaryClap>& b)
{
    return {a ? a->clip : "none", b ? b->clip : "none"};
}

HistoryEntry historyOnly(const QString& id, bool success, bool verified, bool unfinished)
{
    HistoryEntry e(id, "/media/u/CARD", "CARD", "2026-03-05", kStart);
    e.success = success;
    e.verified = verified;
    e.unfinished = unfinished;
    // Fixed numbers unlike those of the report cards, so that a total shows whether the entry was
    // counted.
    e.files = 7;
    e.bytes = 7000;
    return e;
}

} // namespace

TEST(SummaryModel, SlatesByTimeOnlyWhenEveryClipHasOne)
{
    // Without record times the clip numbers decide, by value of their digits.
    SummaryCard c = reportCard("A", "2026-03-05", {clip("A001C010", "", 1), clip("A001C009", "", 1)});
    ClapSet set = ClapSet::of(c);
    EXPECT_FALSE(set.allTimed);
    EXPECT_FALSE(set.firstByTime);
    EXPECT_EQ(names(set.firstByNumber, set.lastByNumber), (QStringList{"A001C009", "A001C010"}));
    EXPECT_EQ(names(c.first(), c.last()), (QStringList{"A001C009", "A001C010"}));

    // Record times order the clips even against their names; equal times fall back to the name.
    const QDateTime t(QDate(2026, 3, 5), QTime(10, 0), QTimeZone::utc());
    SummaryCard timed = reportCard("B", "2026-03-05", {clip("B002", "", 1, {}, t), clip("B001", "", 1, {}, t.addSecs(60)),
                                                       clip("B003", "", 1, {}, t)});
    // B002 and B003 share 10:00:00 and the name puts B002 ahead; B001 is a minute later and so
    // last, although its number is the lowest.
    EXPECT_EQ(names(timed.first(), timed.last()), (QStringList{"B002", "B001"}));
    // A clock before 2000 is no record time: the card is no longer fully timed.
    SummaryCard wrongClock = reportCard("C", "2026-03-05", {clip("C001", "", 1, {}, t), clip("C002", "", 1, {}, QDateTime(QDate(1999, 1, 1), QTime(0, 0), QTimeZone::utc()))});
    EXPECT_FALSE(ClapSet::of(wrongClock).allTimed);

    // One untimed card switches the whole day to number order.
    SummaryGroup day{"2026-03-05", {timed, c}};
    // By number the day runs from A001C009 to B003. The times of the B clips are set aside, since
    // they cannot be compared with clips that have none.
    EXPECT_EQ(names(day.first(), day.last()), (QStringList{"A001C009", "B003"}));
    SummaryGroup timedDay{"2026-03-05", {timed}};
    EXPECT_EQ(names(timedDay.first(), timedDay.last()), (QStringList{"B002", "B001"}));

    // Camera proxies are never slates or clips.
    ClipEntry proxy = clip("A001C001_proxy", "", 1);
    proxy.clip.isCameraProxy = true;
    SummaryCard withProxy = reportCard("D", "2026-03-05", {proxy});
    EXPECT_EQ(withProxy.clipCount(), 0);
    EXPECT_FALSE(withProxy.first());
}

TEST(SummaryModel, DaysTotalsAndHistoryOnlyCards)
{
    SummaryCard a = reportCard("A", "2026-05-02", {clip("A1", "ALEXA Mini", 10)}, 3);
    SummaryCard b = reportCard("B", "2026-05-01", {clip("B1", "alexa mini ", 5)}, 1);
    SummaryCard h;
    h.name = "H";
    h.date = "2026-05-02";
    h.entry = historyOnly("h", true, true, false);
    SummaryModel model{{a, b, h}};
    const auto days = model.days();
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].date, "2026-05-01");
    EXPECT_EQ(days[1].cards.size(), 2);
    EXPECT_EQ(days[1].cards[1].name, "H");
    const SummaryGroup all = model.total();
    EXPECT_EQ(all.files(), 3 + 1 + 7);
    // Four report files of 1500 bytes and the entry's 7000 make 13000; clips and seconds come from
    // the reports alone, 10 + 5 = 15.
    EXPECT_EQ(all.bytes(), 4 * 1500 + 7000);
    EXPECT_EQ(all.clipCount(), 2);
    EXPECT_DOUBLE_EQ(all.seconds(), 15);
    EXPECT_EQ(all.cameras(), QStringList{"ALEXA Mini"});
    // A and B count. H does not, although its entry says verified: without a report the history's
    // word is not enough here.
    EXPECT_EQ(all.verifiedCards(), 2);
    EXPECT_EQ(all.withoutReport(), 1);
    EXPECT_FALSE(h.verified());

    const SummaryGroup empty;
    EXPECT_EQ(empty.files() + empty.clipCount() + empty.verifiedCards() + empty.withoutReport(), 0);
    EXPECT_FALSE(empty.first());

    // With copies, every copy must be verified.
    a.copies = {{"/r1", "/r1/x", true, true, ""}, {"/r2", "/r2/x", false, std::nullopt, "per the history"}};
    // The second copy's state is unknown, and unknown counts as not verified. Once both copies are
    // verified, the report's own flag, switched off below, no longer decides.
    EXPECT_FALSE(a.verified());
    a.copies[1].verified = true;
    a.record->generations[0].report.verified = false;
    EXPECT_TRUE(a.verified());
}

TEST(SummaryModel, StatesNotesAndCells)
{
    SummaryCard pending = reportCard("P", "2026-03-05", {}, 7);
    pending.record->generations[0].report.verifyPending = true;
    for (auto& f : pending.record->files) f.file.destinations = {"failed"};
    // Every file is marked failed, yet a pending verification wins: the card shows as still
    // verifying rather than failed.
    EXPECT_EQ(SummaryReport::state(pending), std::make_pair(QString("warn"), QString("VERIFYING")));

    SummaryCard one = reportCard("O", "2026-03-05", {}, 1);
    for (auto& f : one.record->files) f.file.sourceError = "card changed while paused";

    struct Case { std::optional<HistoryEntry> entry; QString cls, text; };
    // The flags after the id are success, verified and unfinished. The rows mix them to fix the
    // precedence: unfinished beats verified in the first entry, and missing success beats verified
    // in the second.
    const QList<Case> history = {
        {std::nullopt, "warn", "unknown"},
        {historyOnly("1", true, true, true), "warn", "unfinished (history)"},
        {historyOnly("2", false, true, false), "bad", "with errors (history)"},
        {historyOnly("3", true, true, false), "ok", "verified (history)"},
        {historyOnly("4", true, false, false), "warn", "not verified (history)"},
    };
    for (const Case& c : history) {
        SummaryCard card;
        card.entry = c.entry;
        EXPECT_EQ(SummaryReport::state(card), std::make_pair(c.cls, c.text));
    }

    SummaryCard none;
    none.name = "N";
    none.date = "2026-03-05";
    none.entry = historyOnly("5", true, true, false);
    // One note for each card, in the order given. P has seven failed files: the note counts all
    // seven, names five and ends in an ellipsis.
    const auto notes = SummaryReport::notes(SummaryModel{{pending, one, none}});
    ASSERT_EQ(notes.size(), 3);
    // Names in the notes are isolated (U+2068 … U+2069) only where they could turn the line: these
    // plain ones stand as they are.
    EXPECT_EQ(notes[0], (SummaryReport::Note{"P (2026-03-05)",
        "7 files failed on D (u): Clips/PC001.mov, Clips/PC002.mov, Clips/PC003.mov, Clips/PC004.mov, Clips/PC005.mov, …", true}));
    // A file the card did not give is said to be the card's, not a disk's.
    EXPECT_EQ(notes[1].text, "1 file could not be read from the card: Clips/OC001.mov");
    EXPECT_EQ(notes[2].text, "report not available — the backup disk is not connected and there is no report copy on this computer; files, size and verification per the history");

    SummaryClap clap{"A001C001", "A", "2026-03-05", std::nullopt, true, std::nullopt, "x"};
    // The second argument decides whether the date is shown. Values are escaped: the angle
    // brackets in the timecode set below come out as entities.
    EXPECT_EQ(SummaryReport::clapCell(clap, true),
              "<td class=\"nw\"><span class=\"mono\"><span class=\"muted\">no TC</span></span><div class=\"note\"><bdi>2026-03-05</bdi> · <bdi>A001C001</bdi> · time-of-day TC</div></td>");
    clap.timeOfDay = false;
    clap.timecode = "<10:00:00:00>";
    EXPECT_EQ(SummaryReport::clapCell(clap, false),
              "<td class=\"nw\"><span class=\"mono\"><bdi>&lt;10:00:00:00&gt;</bdi></span><div class=\"note\"><bdi>A001C001</bdi> · TC</div></td>");
    EXPECT_EQ(SummaryReport::clapCell(std::nullopt, false), "<td class=\"muted\">—</td>");

    // Spellings that differ in case or in blanks at the end count as one camera. The list is
    // sorted, so the camera given last comes first.
    EXPECT_EQ(SummaryReport::camerasOf({clip("1", "ALEXA Mini", 1), clip("2", "alexa mini ", 1), clip("3", "ALEXA 35", 1)}),
              (QStringList{"ALEXA 35", "ALEXA Mini"}));
    ClipEntry raw = clip("4", "", 1);
    raw.clip.format = ClipFormat::arriraw;
    // Either the format or the camera name is enough: this clip has the arriraw format but no
    // camera name, the next is known by its name, Alexa LF.
    EXPECT_TRUE(SummaryReport::timeOfDay(raw));
    EXPECT_TRUE(SummaryReport::timeOfDay(clip("5", "Alexa LF", 1)));
    EXPECT_FALSE(SummaryReport::timeOfDay(clip("6", "FX6", 1)));
    ClipEntry spaces = clip("7", "", 1, " \t ");
    EXPECT_FALSE(SummaryReport::clapOf(one, spaces).timecode);
}

TEST(SummaryModel, IdentityKeys)
{
    SummaryCard c = reportCard("A001", "2026-03-05", {});
    const QString shape = *SummaryReport::shapeOf(*c.record);
    EXPECT_EQ(shape.size(), 64);
    c.entry = historyOnly("id7", true, true, false);
    c.entry->cardName = "a001";
    c.entry->shape = shape;
    // The shape key holds the name in lower case, so A001 and a001 meet in one key; the entry's id
    // adds a second, independent one.
    EXPECT_EQ(SummaryReport::identity(c), (QSet<QString>{"shape|" + shape + "|a001", "id|id7"}));
    c.readFrom = "/Media/D/2026-03-05/A001//";
    // A folder is keyed by its path as written: one whose name differs only by case is another.
    EXPECT_TRUE(SummaryReport::identity(c).contains("path|/Media/D/2026-03-05/A001"));
    EXPECT_FALSE(SummaryReport::identity(c).contains("path|/media/d/2026-03-05/a001"));

    SummaryCard bare;
    bare.name = "X";
    bare.date = "2026-03-05";
    const auto k1 = SummaryReport::identity(bare), k2 = SummaryReport::identity(bare);
    ASSERT_EQ(k1.size(), 1);
    EXPECT_TRUE(k1.begin()->startsWith("card|X|2026-03-05|"));
    // With no shape, entry or folder to go by, the key ends in a part that changes at each call,
    // so two cards of the same name and day are not taken for one.
    EXPECT_NE(k1, k2);
}

// A disk that failed during the backup is named in the notes beside the disk that holds the card,
// with its reason in words.
TEST(SummaryModel, ADiskThatFailedIsNamedBesideTheOneThatHoldsTheCard)
{
    const QString held = "/media/u/SSD_A/2026-03-05/F", lost = "/media/u/SSD_B/2026-03-05/F";
    TarvoReport r = cardReport("F", "2026-03-05", {held, lost}, kStart, 2);
    // Position 1 in destinations and errors belongs to lost, the second destination; held has both
    // files.
    r.files[1].destinations[1] = "failed";
    r.files[1].errors[1] = "write " + lost + "/Clips/.FC002.mov.tarvo-part: Read-only file system (errno 30)";
    SummaryCard card;
    card.name = "F";
    card.date = "2026-03-05";
    CardRecord record(held);
    record.generations << CardRecord::Generation{1, r};
    for (const auto& f : r.files) record.files.insert(f.path, RecordedFile{f, 1, r});
    card.record = record;
    card.source = SummarySource::destination;

    QStringList texts;
    for (const auto& note : SummaryReport::notes(SummaryModel{{card}})) texts << note.text;
    // The reason in words; the system's own text stays in the card's report.
    EXPECT_TRUE(texts.contains("Verified on SSD_A (u); SSD_B (u) failed: the disk is read-only"))
        << texts.join("\n").toStdString();
}

// A card file that could not be read is on no disk: the disk that holds the rest is said to hold
// the card's other files, never the card.
TEST(SummaryModel, ADiskBesideACardFileThatCouldNotBeReadHoldsTheOtherFiles)
{
    const QString held = "/media/u/SSD_A/2026-03-05/F", lost = "/media/u/SSD_B/2026-03-05/F";
    TarvoReport r = cardReport("F", "2026-03-05", {held, lost}, kStart, 3);
    r.files[0].sourceError = "read: Input/output error (errno 5)";
    // The unread file failed at both places, but its sourceError puts the blame on the card. Of
    // three files SSD_A holds the other two and SSD_B only the third, since the second failed
    // there.
    r.files[0].destinations = {"failed", "failed"};
    r.files[1].destinations[1] = "failed";
    r.files[1].errors[1] = "write " + lost + "/Clips/.FC002.mov.tarvo-part: Read-only file system (errno 30)";
    SummaryCard card;
    card.name = "F";
    card.date = "2026-03-05";
    CardRecord record(held);
    record.generations << CardRecord::Generation{1, r};
    for (const auto& f : r.files) record.files.insert(f.path, RecordedFile{f, 1, r});
    card.record = record;
    card.source = SummarySource::destination;

    QStringList texts;
    for (const auto& note : SummaryReport::notes(SummaryModel{{card}})) texts << note.text;
    EXPECT_TRUE(texts.contains("The card's other files are verified on SSD_A (u); SSD_B (u) failed: the disk is read-only"))
        << texts.join("\n").toStdString();
}
