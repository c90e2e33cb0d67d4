// "Verify backup" of a folder that a cancelled or failed backup left: the files that are there
// may all match, yet the verdict says what the folder's own reports say of the backup (cancelled
// or failed, and how many of the card's files the folder holds), never "Verified".

#include "BackupFixture.h"

#include "backups/BackupVerifier.h"
#include "backups/VerifyJob.h"
#include "backups/VerifyReport.h"

#include <QJsonDocument>

#include <cerrno>
#include <memory>

using namespace tarvo;
using namespace backuptest;

namespace {

// Cancels the run before the card's last file (TOP.XML, the third in the scan's order) begins.
struct CancelBeforeLast : CopyFaults {
    TarvoEngine* engine = nullptr;
    void beforeFileCopy(int file) override
    {
        if (file == 2) engine->cancel();
    }
};

// The second destination refuses every write of the first file.
struct SecondDiskFailsFirstFile : CopyFaults {
    int writeError(int dest, int file) override { return dest == 1 && file == 0 ? EIO : 0; }
};

} // namespace

TEST(CutShortBackup, TheVerdictSaysWhatTheFolderHoldsOfTheCard)
{
    struct Case {
        const char* what;
        std::function<void(TarvoEngine&)> stage;
        int dest;
        QString ended;
        int held;
        QString verdict;
        CardTone tone;
        QString status;
    };
    auto cancelFault = std::make_shared<CancelBeforeLast>();
    const QList<Case> cases{
        {"cancelled before the last file",
         [&](TarvoEngine& e) {
             cancelFault->engine = &e;
             e.setFaults(cancelFault);
         },
         0, "cancelled", 2,
         "The backup of this folder was cancelled: the folder holds 2 of the card's 3 files. The 2 files it holds "
         "match (ASC MHL, 1 generation, xxHash64) \u2014 the card is not fully backed up in this folder.",
         CardTone::warning, "Incomplete backup"},
        {"a disk that failed a file",
         [](TarvoEngine& e) { e.setFaults(std::make_shared<SecondDiskFailsFirstFile>()); }, 1, "failed", 2,
         "The backup of this folder failed: the folder holds 2 of the card's 3 files. Cannot verify: 1 file already "
         "failed during the copy",
         CardTone::error, "Problems"},
        {"a whole backup", [](TarvoEngine&) {}, 0, "", 3, "Verified: all 3 files match (ASC MHL, 1 generation, xxHash64).",
         CardTone::ok, "Verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Earlier s;
        standardCard(s);
        {
            TarvoEngine engine(options());
            c.stage(engine);
            const SourceScan scan = Scanner::scan(s.card);
            try {
                engine.run(TarvoPlan(s.card, scan, s.date, s.name, s.roots));
            } catch (const TarvoError&) {
                // A failed disk fails the run; its reports are written all the same.
            }
        }
        const QString cp = s.cardPath(c.dest);
        VerifyJob job(cp, false);
        job.run();
        const VerifyJob::Status status = job.currentStatus();
        ASSERT_TRUE(status.result) << status.error.value_or(QString()).toStdString();
        const VerifyResult& r = *status.result;
        EXPECT_EQ(r.backup.endedWord(), c.ended);
        EXPECT_EQ(r.backup.cardFiles, 3);
        EXPECT_EQ(r.backup.heldFiles, c.held);
        const auto [verdict, tone] = VerifyReport::summary(r);
        EXPECT_TRUE(verdict.startsWith(c.verdict)) << verdict.toStdString();
        EXPECT_EQ(tone, c.tone) << verdict.toStdString();
        EXPECT_EQ(VerifyJobView::statusText(status), c.status);
        EXPECT_EQ(VerifyJobView::tone(status), c.tone);
        // The saved report says the same, badge and document alike.
        const QString page = VerifyReport::html(r, false);
        EXPECT_TRUE(page.contains(c.tone == CardTone::ok ? "VERIFIED" : c.tone == CardTone::error ? "PROBLEMS FOUND"
                                                                                                : "INCOMPLETE BACKUP"));
        const QJsonObject json = QJsonDocument::fromJson(VerifyReport::jsonData(r)).object();
        EXPECT_EQ(json.value("heldFiles").toInt(), c.held);
        EXPECT_EQ(json.value("cardFiles").toInt(), 3);
        EXPECT_EQ(json.value("backupEnded").toString(), c.ended);
        const QString cli = VerifyReport::cliSummary(r, 1.0);
        EXPECT_EQ(cli.contains("all OK"), c.tone == CardTone::ok) << cli.toStdString();
    }
}
