// The problem card's decisions from its record (colour set and symbol by kind, which parts show,
// the summary line), and a backup refused by its checks before copying, started through the real
// model, whose record says why in the engine's own words.

#include "VerifyCardHarness.h"

#include "texts/JobCardState.h"
#include "texts/QueueCardText.h"

#include "foundation/Messages.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using Kind = JobCardState::Kind;
using Phase = tarvo::JobStatus::Phase;


// The colours are compared as names of palette roles, not as colour values, so the test holds
// whichever palette is in use.
TEST(ProblemCardLook, ColoursAndSymbolByKind)
{
    struct Case {
        QString kind;
        // The order matters: the test builds its list from the returned map in this same order and
        // compares the two as whole lists.
        QStringList roles;  // bg, border, fill, onFill, text2
        QString icon;
    };
    // A "done" record that lands on this card looks the same as a "problem" one. Only "cancelled"
    // uses the neutral roles, with text2 both on the fill and as the text colour.
    const Case cases[] = {
        {"cancelled", {"bgHeader", "lineSoft", "chip", "text2", "text2"}, "stop.circle"},
        {"failed", {"dangerBg", "dangerCardBorder", "danger", "onWarn", "dangerText"}, "xmark.octagon"},
        {"problem", {"warnBg", "warnBorder", "warnFill", "onWarn", "warnText2"}, "exclamationmark.triangle"},
        {"done", {"warnBg", "warnBorder", "warnFill", "onWarn", "warnText2"}, "exclamationmark.triangle"},
    };
    for (const Case& c : cases) {
        const QVariantMap m = QueueCardText::problemColors(c.kind);
        EXPECT_EQ((QStringList {m["bg"].toString(), m["border"].toString(), m["fill"].toString(), m["onFill"].toString(),
                                m["text2"].toString()}),
                  c.roles)
            << c.kind.toStdString();
        EXPECT_EQ(m["icon"].toString(), c.icon);
    }
}

TEST(ProblemCardLook, SummaryLine)
{
    // An empty summary gives an empty string, with no stray separator.
    EXPECT_EQ(QueueCardText::summaryLine({}), "");
    // Label and value are joined by a space and the entries by a middle dot, so A/1 and B/2 read
    // "A 1 · B 2".
    EXPECT_EQ(QueueCardText::summaryLine({QVariantMap {{"label", "A"}, {"value", "1"}}, QVariantMap {{"label", "B"}, {"value", "2"}}}),
              QString::fromUtf8("A 1 \u00b7 B 2"));
}

TEST(ProblemCardLook, WhichPartsShow)
{
    const QVariantList summary {QVariantMap {{"label", "Copy"}, {"value", "410 MB/s"}}};
    const QVariantList failed {QVariantMap {{"id", 0}, {"path", "DCIM/C0001.MP4"}, {"disks", QVariantList {}}}};
    // The state is a partial record: a key left out reads as an invalid QVariant, which turns into
    // false or an empty list. The flags are filled by position, so a new one has to be added at
    // the same place in every row.
    struct Case {
        const char* name;
        QVariantMap state;
        bool chips, failedList, more, defects, confirm, summaryLine, buttons;
    };
    // The rows pin down what each part depends on. The failed list and its "more" line need failed
    // rows, the confirmation needs both defects and canConfirmContent, and the button row needs a
    // report or proxies, a path not being enough. A failed card drops its chips and summary, while
    // a cancelled one drops only the summary.
    const Case cases[] = {
        {"failed hides chips and summary",
         {{"kind", "failed"}, {"summary", summary}, {"hasReport", false}},
         false, false, false, false, false, false, false},
        {"cancelled shows chips, no summary",
         {{"kind", "cancelled"}, {"summary", summary}},
         true, false, false, false, false, false, false},
        {"problem with everything",
         {{"kind", "problem"}, {"summary", summary}, {"failed", failed}, {"moreFailed", "… and 1 more file in the report"},
          {"defects", QStringList {"A001C003 — corrupted data at ?"}}, {"canConfirmContent", true}, {"hasReport", true}},
         true, true, true, true, true, true, true},
        {"a more line without rows is not shown",
         {{"kind", "problem"}, {"moreFailed", "… and 1 more file in the report"}},
         true, false, false, false, false, false, false},
        {"defects without the confirmation",
         {{"kind", "problem"}, {"defects", QStringList {"A001C003 — corrupted data at ?"}}, {"canConfirmContent", false}},
         true, false, false, true, false, false, false},
        {"the confirmation needs defects",
         {{"kind", "problem"}, {"canConfirmContent", true}},
         true, false, false, false, false, false, false},
        {"proxies alone give the button row", {{"kind", "problem"}, {"hasProxies", true}},
         true, false, false, false, false, false, true},
        {"a path alone gives no button row", {{"kind", "problem"}, {"path", "…/2026-12-13/A001/"}},
         true, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks below are the same lines for every
        // row.
        SCOPED_TRACE(c.name);
        const QVariantMap m = QueueCardText::problemCard(c.state);
        EXPECT_EQ(m["chips"].toBool(), c.chips);
        EXPECT_EQ(m["failed"].toBool(), c.failedList);
        EXPECT_EQ(m["moreFailed"].toBool(), c.more);
        EXPECT_EQ(m["defects"].toBool(), c.defects);
        EXPECT_EQ(m["confirm"].toBool(), c.confirm);
        EXPECT_EQ(m["summary"].toBool(), c.summaryLine);
        EXPECT_EQ(m["buttons"].toBool(), c.buttons);
    }
}

// Refusals of the checks before a copy: the card of the job names the card and says why, in the
// engine's words, on the failed card.
TEST(ProblemCardRefused, RecordTable)
{
    const QString refusals[] = {
        tarvo::Msg::sameVolumeAsSource("/media/card/backup"),
        tarvo::Msg::destinationNotWritable("/media/disk1"),
        tarvo::Msg::sharedVolume("/media/disk2"),
    };
    for (const QString& why : refusals) {
        // Neither a plan nor a report is set, as for a job refused before it copied anything, so
        // the title has to come from sourceName and the text from status.error alone.
        JobView v;
        v.sourceName = "A001";
        v.destNames = {"disk1"};
        v.status.phase = Phase::failed;
        v.status.error = why;
        const JobCardState s = JobCardState::make(v);
        EXPECT_EQ(s.kind, Kind::failed) << why.toStdString();
        EXPECT_EQ(s.title, QString::fromUtf8("A001 \u2014 offload failed"));
        // The engine's message is passed on word for word, with nothing put before or after it.
        EXPECT_EQ(s.text, why);
        EXPECT_FALSE(s.hasReport);
        EXPECT_TRUE(s.failed.isEmpty());
    }
}

// The backup goes through the real model from start to record. The destination is a sibling folder
// of the card's own, inside the same mount, so the refusal comes from comparing volumes and not
// from a missing or read-only folder.
TEST(ProblemCardRefused, ABackupOntoTheCardsOwnDriveEndsOnAFailedCardThatSaysWhy)
{
    modeltest::JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("R001", 2, 4096);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    // A destination folder on the card's own file system.
    const QString onCard = QFileInfo(card).path() + "/backup";
    QDir().mkpath(onCard);
    // The space check keeps a margin beside what a card needs: room enough on the card's drive.
    h.ready(card, {onCard});
    // A skip or a fatal failure inside the helper returns only from the helper, so the test has to
    // look for it and leave by itself; otherwise it would start a backup that was never made
    // ready.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    // The job may be listed some time after start() returns, and front() on an empty list is
    // undefined, so the item is taken only once exactly one is there.
    ASSERT_TRUE(modeltest::waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    // Waits for the model to be idle as well as for the item to finish, so the record is read when
    // nothing is still running.
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    // The model looks the card up by the id written without braces; the default form of toString()
    // would add them.
    const QString id = item->id.toString(QUuid::WithoutBraces);
    const QVariantMap rec = m.jobCard(id);
    EXPECT_EQ(rec["kind"].toString(), "failed");
    EXPECT_EQ(rec["title"].toString(), QString::fromUtf8("R001 \u2014 offload failed"));
    EXPECT_EQ(rec["text"].toString(), tarvo::Msg::sameVolumeAsSource(onCard)) << rec["text"].toString().toStdString();
}

// Here the destination is a file system of its own, so the same-volume check has nothing to object
// to and the refusal has to come from the disk being read-only.
TEST(ProblemCardRefused, ABackupOntoAReadOnlyDiskEndsOnAFailedCardThatSaysWhy)
{
    modeltest::JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("R002", 2, 4096);
    const QString disk = h.tmp.file("readonly");
    QDir().mkpath(disk);
    // The order of the two conditions matters: with no card the second is not evaluated, so
    // nothing is mounted for a test about to be skipped. The tmpfs is read-only from the moment it
    // is mounted, and 256 MB is far more than the small card asks for.
    if (card.isEmpty() || tarvotest::run("mount", {"-t", "tmpfs", "-o", "ro,size=256m", "tmpfs", disk}).exitCode != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    // Added only after the mount has succeeded, so the harness's list never holds a folder that
    // was not mounted here.
    h.mounts << disk;
    h.ready(card, {disk});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(modeltest::waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    const QVariantMap rec = m.jobCard(item->id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(rec["kind"].toString(), "failed");
    // The message is built from the mount point itself, so the card has to name the very disk that
    // was chosen, not just give the kind of refusal.
    EXPECT_EQ(rec["text"].toString(), tarvo::Msg::destinationNotWritable(disk)) << rec["text"].toString().toStdString();
}

