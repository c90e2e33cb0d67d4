// The one rule of a copy's state: what the backup found on the disk first (a file that failed there
// makes the copy failed, whatever the verification as a whole says), then a later Verify backup
// that found the copy damaged, and a card that is verified only when every copy is and every card
// file could be read. Also the later findings a disk holds itself: the verification reports in the
// card folder.

#include "cards/CopyState.h"
#include "cards/LaterFinding.h"

#include "foundation/CardFolder.h"
#include "foundation/Json.h"
#include "records/CardRecord.h"
#include "records/VerificationRecord.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;
using Kind = CopyState::Kind;

namespace {

const QDateTime kFinished(QDate(2026, 3, 5), QTime(9, 30, 0), QTimeZone::utc());
const QString kA = "/data/DEST_A/2026-03-05/A001";
const QString kH = "/data/DEST_H/2026-03-05/A001";

// A record of one generation over the disks DEST_A and DEST_H, no serials (folders found by path):
// every file with the given states on the two disks.
CardRecord record(bool verified, const QList<QStringList>& states, bool sourceError = false,
                  const QString& firstPath = {})
{
    TarvoReport r;
    r.cardName = "A001";
    r.verified = verified;
    r.finished = kFinished;
    r.destinations = {TarvoReport::Destination("/data/DEST_A", kA, "ext4", 0, 0),
                      TarvoReport::Destination("/data/DEST_H", kH, "ext4", 0, 0)};
    for (qsizetype i = 0; i < states.size(); ++i) {
        TarvoReport::FileEntry f;
        f.path = i == 0 && !firstPath.isEmpty() ? firstPath : QString("Clips/A001C00%1.mov").arg(i + 1);
        f.destinations = states[i];
        for (const QString& s : states[i]) f.errors << (s == "failed" ? std::optional<QString>(kH + "/" + f.path + ": HASH MISMATCH") : std::nullopt);
        if (sourceError && i == 0) f.sourceError = "read: Input/output error";
        r.files << f;
    }
    CardRecord c(kA);
    c.generations << CardRecord::Generation{1, r};
    for (const auto& f : r.files) c.files.insert(f.path, RecordedFile{f, 1, r});
    return c;
}

} // namespace

TEST(CopyState, OfARecordTheDiskFirstThenTheLaterFinding)
{
    const HistoryCheck damaged(kH, kFinished.addSecs(3600), false, 1);
    struct Case {
        const char* what;
        CardRecord record;
        QString folder;
        std::optional<HistoryCheck> later;
        Kind kind;
        std::optional<QString> failure;
    };
    const QStringList ok{"verified", "verified"}, bad{"verified", "failed"};
    const QList<Case> cases{
        {"both disks proved", record(true, {ok, ok}), kA, std::nullopt, Kind::verified, std::nullopt},
        // The file failed on DEST_H: the copy there is no verified copy, though the backup ran its
        // verification (the reports call that a "failed" state in a verified report).
        {"the healthy disk", record(true, {ok, bad}), kA, std::nullopt, Kind::verified, std::nullopt},
        {"the failed disk", record(true, {ok, bad}), kH, std::nullopt, Kind::failed, "Clips/A001C002.mov: HASH MISMATCH"},
        // A file the card did not give is no disk's fault: the copies of the rest stand.
        {"a card file unreadable", record(true, {{"failed", "failed"}, ok}, true), kH, std::nullopt, Kind::verified, std::nullopt},
        {"copied, never read back", record(false, {{"written", "written"}}), kA, std::nullopt, Kind::written, std::nullopt},
        {"not copied, never read back", record(false, {{"written", "pending"}}), kH, std::nullopt, Kind::failed,
         "Clips/A001C001.mov was not copied"},
        {"found damaged later", record(true, {ok}), kH, damaged, Kind::damagedLater, std::nullopt},
        // What failed at the backup stays the first word.
        {"failed, and found damaged later", record(true, {bad}), kH, damaged, Kind::failed, "Clips/A001C001.mov: HASH MISMATCH"},
        {"no report", CardRecord(kA), kA, std::nullopt, Kind::open, std::nullopt},
    };
    for (const Case& c : cases) {
        const CopyState s = CopyStates::ofRecord(c.record, c.folder, std::nullopt, c.later);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        EXPECT_EQ(s.failure, c.failure) << c.what;
        EXPECT_EQ(s.verified(), c.kind == Kind::verified) << c.what;
    }
    CardRecord pending = record(true, {ok});
    pending.generations[0].report.verifyPending = true;
    for (auto& f : pending.files) f.report.verifyPending = true;
    EXPECT_EQ(CopyStates::ofRecord(pending, kA, std::nullopt, std::nullopt).kind, Kind::open);
}

TEST(CopyState, OfAHistoryEntry)
{
    const auto entry = [](bool success, bool verified, std::optional<QString> failureOnH) {
        HistoryEntry e("e1", "/media/u/CARD", "A001", "2026-03-05", kFinished);
        e.success = success;
        e.verified = verified;
        e.destinations = {HistoryDestination("/data/DEST_A", kA), HistoryDestination("/data/DEST_H", kH)};
        e.destinations[1].failure = failureOnH;
        return e;
    };
    struct Case {
        const char* what;
        HistoryEntry entry;
        int disk;
        Kind kind;
    };
    HistoryEntry unfinished = entry(true, false, std::nullopt);
    unfinished.unfinished = true;
    HistoryEntry later = entry(true, true, std::nullopt);
    later.laterChecks << HistoryCheck(kH, kFinished.addSecs(60), false, 2);
    const QList<Case> cases{
        {"verified", entry(true, true, std::nullopt), 1, Kind::verified},
        {"not read back", entry(true, false, std::nullopt), 0, Kind::written},
        {"the disk that failed", entry(false, true, "HASH MISMATCH"), 1, Kind::failed},
        {"the disk that holds the card", entry(false, true, "HASH MISMATCH"), 0, Kind::verified},
        // Failed files and no disk named (an entry of an older version): no copy is called whole.
        {"failed, disk not named", entry(false, true, std::nullopt), 0, Kind::failed},
        {"unfinished", unfinished, 0, Kind::open},
        {"found damaged later", later, 1, Kind::damagedLater},
        {"the other disk of a later finding", later, 0, Kind::verified},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopyStates::ofEntry(c.entry, c.entry.destinations[c.disk]).kind, c.kind) << c.what;
}

TEST(CopyState, ACardIsVerifiedOnlyWhenEveryCopyIsAndNoCardFileFailed)
{
    CopyState v, f;
    v.kind = Kind::verified;
    f.kind = Kind::failed;
    EXPECT_TRUE(CopyStates::cardVerified({v, v}, false));
    EXPECT_FALSE(CopyStates::cardVerified({v, f}, false));
    EXPECT_FALSE(CopyStates::cardVerified({v, v}, true)) << "verified, with errors";
    EXPECT_FALSE(CopyStates::cardVerified({}, false));
}

TEST(CopyState, FailedLinesSayWhereEachFileFailed)
{
    // Seen from the healthy disk: the file failed on the other one, whose name is its folder's.
    const CardRecord r = record(true, {{"failed", "failed"}, {"verified", "failed"}}, true);
    EXPECT_EQ(CopyStates::failedLines(r, kA, false),
              (QStringList{"1 file could not be read from the card: Clips/A001C001.mov",
                           "1 file failed on DEST_H (its copy on this disk is good): Clips/A001C002.mov"}));
    EXPECT_EQ(CopyStates::failedLines(r, kH, false),
              (QStringList{"1 file could not be read from the card: Clips/A001C001.mov",
                           "1 file failed on this disk: Clips/A001C002.mov"}));
    // By default a name stands between the isolates only where it could turn the line: a plain
    // one stays as it is, so that a path copied from the line names the file.
    EXPECT_EQ(CopyStates::failedLines(record(true, {{"verified", "failed"}}), {}),
              (QStringList{"1 file failed on DEST_H: Clips/A001C001.mov"}));
    // A name of right-to-left letters could turn the words after it: it is isolated.
    const CardRecord hebrew = record(true, {{"verified", "failed"}}, false, QString::fromUtf8("Clips/\u05d0\u05d1.mov"));
    EXPECT_EQ(CopyStates::failedLines(hebrew, {}),
              (QStringList{QString::fromUtf8("1 file failed on DEST_H: \u2068Clips/\u05d0\u05d1.mov\u2069")}));
}

TEST(CopyState, TheDiskHoldsItsOwnLaterFindings)
{
    tarvotest::TempDir dir;
    const QString card = dir.file("DEST_H/2026-03-05/A001");
    QDir().mkpath(card + "/_REPORT");
    EXPECT_FALSE(LaterFinding::onDisk(CardFolder::openCard(card)));
    // A document as Verify backup writes it, by the shared keys (the writer's own round trip is in
    // the tests of the verification report).
    namespace Key = VerificationRecord::Key;
    const auto leave = [&](const QString& file, const QDateTime& finished, bool success, int changed) {
        QJsonArray list;
        for (int i = 0; i < changed; ++i) list.append(QString("Clips/x%1.mov").arg(i));
        const QJsonObject o{{Key::finished, Json::isoDate(finished)}, {Key::success, success}, {Key::changed, list},
                            {Key::missing, QJsonArray()}, {Key::unreadable, QJsonArray()},
                            {Key::cardPath, "/elsewhere/A001"}};
        tarvotest::writeFile(file, Json::pretty(o));
    };
    leave(card + "/_REPORT/" + VerificationRecord::jsonName("A001", "2026-03-05_100000", true), kFinished.addSecs(1800),
          false, 2);
    auto check = LaterFinding::onDisk(CardFolder::openCard(card));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->cardPath, card) << "named as the folder is found now, not where it was checked";
    EXPECT_FALSE(check->proved);
    EXPECT_EQ(check->damaged, 2);
    EXPECT_TRUE(LaterFinding::damagedOnDisk(CardFolder::openCard(card), kFinished));
    // A backup record written after the check (a repair) outweighs it.
    EXPECT_FALSE(LaterFinding::damagedOnDisk(CardFolder::openCard(card), kFinished.addSecs(3600)));
    // The newest check counts: one that proved the folder since ends the finding.
    leave(card + "/_REPORT/" + VerificationRecord::jsonName("A001", "2026-03-05_110000", true), kFinished.addSecs(3600),
          true, 0);
    EXPECT_FALSE(LaterFinding::damagedOnDisk(CardFolder::openCard(card), kFinished));
    // Something that is not a report of ours is passed over.
    tarvotest::writeFile(card + "/_REPORT/tarvo_verify_2026-03-06_000000Z.json", "{ not json");
    EXPECT_EQ(LaterFinding::onDisk(CardFolder::openCard(card))->checked, kFinished.addSecs(3600));
    // A check written beside the folder, when its hash records leave the report folder out.
    const QString other = dir.file("DEST_H/2026-03-05/B001");
    QDir().mkpath(other);
    leave(dir.file("DEST_H/2026-03-05/_REPORT/") + VerificationRecord::jsonName("B001", "2026-03-05_100000", false),
          kFinished.addSecs(60), false, 1);
    EXPECT_TRUE(LaterFinding::damagedOnDisk(CardFolder::openCard(other), kFinished));
    EXPECT_EQ(LaterFinding::onDisk(CardFolder::openCard(card))->checked, kFinished.addSecs(3600)) << "not B001's";
}

// The findings are read through the card folder held: a link put in its place since, or a report
// folder or report that is a link to another card's findings, says nothing of this card.
TEST(CopyState, ALaterFindingIsReadOnlyThroughTheCardFolderHeld)
{
    tarvotest::TempDir dir;
    const QString day = dir.file("DEST_H/2026-03-05");
    namespace Key = VerificationRecord::Key;
    const auto leave = [&](const QString& file) {
        const QJsonObject o{{Key::finished, Json::isoDate(kFinished.addSecs(1800))}, {Key::success, false},
                            {Key::changed, QJsonArray{"Clips/x.mov"}}, {Key::missing, QJsonArray()},
                            {Key::unreadable, QJsonArray()}};
        tarvotest::writeFile(file, Json::pretty(o));
    };
    // B001 was found damaged; A001 has no finding of its own.
    const QString b = day + "/B001";
    leave(b + "/_REPORT/" + VerificationRecord::jsonName("A001", "2026-03-05_100000", true));
    leave(b + "/_REPORT/" + VerificationRecord::jsonName("B001", "2026-03-05_100000", true));
    ASSERT_TRUE(LaterFinding::damagedOnDisk(CardFolder::openCard(b), kFinished));

    const QString a = day + "/A001";
    QDir().mkpath(a + "/_REPORT");
    const CardFolder held = CardFolder::openCard(a);
    // The folder moved away and a link to B001 put at its name: the folder held is still A001.
    ASSERT_TRUE(QDir().rename(a, day + "/A001_moved"));
    ASSERT_TRUE(QFile::link(b, a));
    EXPECT_FALSE(LaterFinding::onDisk(held)) << "B001's finding read as A001's";

    // A report folder, or a report, that is a link to B001's.
    const QString c = day + "/C001";
    QDir().mkpath(c);
    ASSERT_TRUE(QFile::link(b + "/_REPORT", c + "/_REPORT"));
    EXPECT_FALSE(LaterFinding::onDisk(CardFolder::openCard(c)));
    const QString d = day + "/D001";
    QDir().mkpath(d + "/_REPORT");
    const QString name = VerificationRecord::jsonName("D001", "2026-03-05_100000", true);
    leave(b + "/_REPORT/" + name);
    ASSERT_TRUE(QFile::link(b + "/_REPORT/" + name, d + "/_REPORT/" + name));
    EXPECT_FALSE(LaterFinding::onDisk(CardFolder::openCard(d)));
}
