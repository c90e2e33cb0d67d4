// No record says the card is safe before the run's end. A backup killed at any point of the steps
// after its copy (its reports written by the copy run, its clip pass, its end records, its first
// PDF report) leaves no JSON, text, HTML or PDF report on any disk that says the copies are
// verified and the card safe to format, unless the disk's copy manifest holds the run's end
// record: a record written before it says the run is not finished. The card is offered Finish, and
// the Finish ends the run: every disk's records then tell the verdict, "safe to format".

#include "JobFixture.h"

#include "cards/CardRules.h"
#include "copy/Manifest.h"
#include "foundation/Texts.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

QString reportFile(const QString& cardPath, const QString& name) { return cardPath + "/_REPORT/" + name; }

bool closes(const QString& cardPath) { return ManifestFile::closes(ManifestFile::read(cardPath), 1); }

// The records of generation 1 in the card folder that say the copies are verified and the card
// safe to format (or when it became so), by file name.
QStringList recordsSayingSafe(const QString& cardPath)
{
    QStringList saying;
    const QString json = reportFile(cardPath, TarvoReport::jsonName(1));
    if (QFileInfo::exists(json)) {
        const TarvoReport r = TarvoReport::read(json);
        if (r.verified && !r.unfinished.value_or(false) && !r.failedDisk() && r.failedFiles().isEmpty())
            saying << TarvoReport::jsonName(1);
    }
    const QString text = reportFile(cardPath, TarvoReport::textName(1));
    if (QFileInfo::exists(text)) {
        const QByteArray t = tarvotest::readFile(text);
        if (t.contains(QString::fromUtf8("OFFLOAD REPORT \u2014 OK").toUtf8()) || t.contains("Safe to format after"))
            saying << TarvoReport::textName(1);
    }
    // The FakePrinter's "PDF" is the printed page's HTML.
    for (const QString& name : {TarvoReport::htmlName("A001", 1), TarvoReport::pdfName("A001", 1)}) {
        const QString path = reportFile(cardPath, name);
        if (!QFileInfo::exists(path))
            continue;
        const QString page = QString::fromUtf8(tarvotest::readFile(path));
        if (page.contains(Texts::safeToFormat(2)) || page.contains("\">VERIFIED</span>") ||
            page.contains("safe to format after"))
            saying << name;
    }
    return saying;
}

} // namespace

// The child: a backup with its verification in the copy run, stopped where the parent asks.
TEST(JobRecordsUntilEndChild, StopsWhereAsked)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the JobRecordsUntilEnd tests";
    const QString folder = QFile::decodeName(base);
    const QByteArray at = qgetenv("KESTRIX_TEST_JOB_KILL_AT");
    auto job = childJob(folder, {folder + "/d1", folder + "/d2"}, at == "clips");
    job->deferVerifyOverride = false;
    FakePrinter printer;
    job->printer = &printer;
    if (at == "reports")
        stage(*job)->reportsWritten = [&folder] { stopForTheKill(folder); };
    else if (at == "clips")
        job->clipPass = [&folder](TarvoJob&, const TarvoPlan&, const TarvoReport&, const TarvoJob::LogFn&) -> TarvoReport {
            stopForTheKill(folder);
        };
    else if (at == "end-records")
        job->afterEndRecords = [&folder] { stopForTheKill(folder); };
    else if (at == "first-pdf")
        job->afterPDFReport = [&folder](const QString&) { stopForTheKill(folder); };
    job->run();
    ADD_FAILURE() << "the job was to be killed at " << at.constData();
}

TEST(JobRecordsUntilEnd, ARunKilledAnywhereAfterItsCopyLeavesNoRecordSayingSafeBeforeItsEnd)
{
    const struct {
        const char* what;
        const char* at;
    } kills[] = {
        {"killed once the copy run wrote every disk's reports", "reports"},
        {"killed in the clip pass", "clips"},
        {"killed once the end records were written", "end-records"},
        {"killed once the first disk's PDF report was written", "first-pdf"},
    };
    for (const auto& k : kills) {
        SCOPED_TRACE(k.what);
        JobSetup s;
        ASSERT_TRUE(killJobChild(s, "JobRecordsUntilEndChild.*", k.at));

        for (const QString& path : s.cardPaths()) {
            SCOPED_TRACE(path.toStdString());
            // The run's records are there, its copies proven.
            const QString json = reportFile(path, TarvoReport::jsonName(1));
            ASSERT_TRUE(QFileInfo::exists(json));
            const TarvoReport written = TarvoReport::read(json);
            EXPECT_TRUE(written.verified);
            if (closes(path))
                continue;
            EXPECT_EQ(recordsSayingSafe(path).join(", ").toStdString(), "")
                << "a record says the card is safe although the run never ended";
            EXPECT_TRUE(written.unfinished.value_or(false));
            const QByteArray text = tarvotest::readFile(reportFile(path, TarvoReport::textName(1)));
            EXPECT_TRUE(text.startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 NOT FINISHED\n").toUtf8()))
                << text.left(200).toStdString();
        }

        // The card is offered Finish, which ends the run: every record then tells the verdict.
        const QList<HistoryEntry> history = s.historyEntries();
        ASSERT_EQ(history.size(), 1);
        const HistoryStore store(s.history, 5, 5000);
        const CardInsight insight = CardExaminer::inspect(s.card, store, history);
        ASSERT_TRUE(insight.match);
        EXPECT_TRUE(AppendRules::offer(insight));
        EXPECT_TRUE(AppendRules::isResume(*insight.match));

        JobConfig c = s.config();
        c.analyzeClips = false;
        c.appendInto = s.cardPaths();
        auto finish = s.job(c);
        finish->run();
        const JobStatus st = finish->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        for (const QString& path : s.cardPaths()) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(closes(path));
            EXPECT_FALSE(TarvoReport::read(reportFile(path, TarvoReport::jsonName(1))).unfinished.has_value());
            const QStringList saying = recordsSayingSafe(path);
            for (const QString& name : {TarvoReport::jsonName(1), TarvoReport::textName(1),
                                        TarvoReport::htmlName("A001", 1), TarvoReport::pdfName("A001", 1)})
                EXPECT_TRUE(saying.contains(name)) << name.toStdString() << " does not tell the verdict";
        }
    }
}
