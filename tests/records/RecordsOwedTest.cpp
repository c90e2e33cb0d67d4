// The verdict a disk is owed in its records, kept on this computer while the disk is out of reach:
// the next job that reaches the disk writes the card folder's reports again from it, but only into
// the folder whose own report proves it the backup's (the same generation and start); a folder
// holding another backup, or one that is gone, takes nothing, and nothing stays owed either way.
// What is owed on one root is not read for another.

#include "ReportFixtures.h"

#include "records/RecordsOwed.h"
#include "support/HeldFolder.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace reportfixtures;

namespace {

// The report of a backup onto two disks both verified, as the run wrote it before its end.
TarvoReport asWrittenBefore()
{
    DiskOutCase c{"", false, false};
    TarvoReport r = reportWithDiskOut(c);
    r.destinations[1].failure.reset();
    r.destinations[1].verifyNote.reset();
    r.destinations[1].filesOK = 1;
    r.destinations[1].filesFailed = 0;
    for (TarvoReport::FileEntry& f : r.files) {
        f.destinations = QStringList{"verified", "verified"};
        f.errors = {std::nullopt, std::nullopt};
    }
    r.verifyIncomplete.reset();
    return r;
}

} // namespace

TEST(RecordsOwed, TheNextJobWritesTheVerdictIntoTheFolderThatHoldsThatBackupOnly)
{
    struct Case {
        const char* what;
        bool sameRun;      // the folder holds the backup's own report of that generation
        bool folderThere;
    };
    for (const Case& c : {Case{"the folder holds the backup's report", true, true},
                          Case{"the folder holds another backup's report (another start)", false, true},
                          Case{"the folder is gone", false, false}}) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir tmp;
        const QString records = tmp.file("support");
        const QString root = tmp.file("DEST_G");
        const QString cardPath = root + "/2024-05-01/FLOWN";
        const TarvoReport before = asWrittenBefore();
        ASSERT_TRUE(before.safeToFormat());
        const TarvoReport verdict = reportWithDiskOut(DiskOutCase{"", false, false});
        ASSERT_FALSE(verdict.safeToFormat());
        if (c.folderThere) {
            TarvoReport there = before;
            if (!c.sameRun) there.started = there.started.addSecs(-3600);
            there.writeReports(tarvotest::heldFolder(cardPath), false);
        }
        const QString dir = cardPath + "/_REPORT/";
            const QByteArray jsonBefore = c.folderThere ? tarvotest::readFile(dir + TarvoReport::jsonName(1)) : QByteArray();

        RecordsOwed::note(records, root, cardPath, verdict);
        // Owed on that root only.
        EXPECT_TRUE(RecordsOwed::at(records, tmp.file("DEST_A")).isEmpty());
        const QList<RecordsOwed::Owed> owed = RecordsOwed::at(records, root);
        ASSERT_EQ(owed.size(), 1);
        EXPECT_EQ(owed[0].report, verdict);
        EXPECT_EQ(owed[0].cardPath, cardPath);

        const bool wrote = RecordsOwed::pay(owed[0], QByteArray("%PDF the verdict"));
        EXPECT_EQ(wrote, c.sameRun);
        EXPECT_TRUE(RecordsOwed::at(records, root).isEmpty()) << "still owed after the disk was reached";
        if (c.sameRun) {
            EXPECT_EQ(TarvoReport::read(dir + TarvoReport::jsonName(1)), verdict);
            const QString text = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(1)));
            EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED"))) << text.toStdString();
            EXPECT_TRUE(QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::htmlName(verdict.cardName, 1))).contains("FAILED"));
            EXPECT_EQ(tarvotest::readFile(dir + TarvoReport::pdfName(verdict.cardName, 1)), QByteArray("%PDF the verdict"));
        } else {
            if (c.folderThere) EXPECT_EQ(tarvotest::readFile(dir + TarvoReport::jsonName(1)), jsonBefore);
            EXPECT_FALSE(QFileInfo::exists(dir + TarvoReport::pdfName(verdict.cardName, 1)));
            if (!c.folderThere) EXPECT_FALSE(QFileInfo::exists(cardPath));
        }
    }
}

// A later verdict of the same folder and generation replaces what was owed before.
TEST(RecordsOwed, ALaterVerdictOfTheSameFolderReplacesTheOneOwed)
{
    tarvotest::TempDir tmp;
    const QString records = tmp.file("support");
    const QString root = tmp.file("DEST_G");
    const QString cardPath = root + "/2024-05-01/FLOWN";
    RecordsOwed::note(records, root, cardPath, asWrittenBefore());
    const TarvoReport verdict = reportWithDiskOut(DiskOutCase{"", false, false});
    RecordsOwed::note(records, root, cardPath, verdict);
    const QList<RecordsOwed::Owed> owed = RecordsOwed::at(records, root);
    ASSERT_EQ(owed.size(), 1);
    EXPECT_EQ(owed[0].report, verdict);
}
