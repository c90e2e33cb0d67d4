// A card whose earlier backup died in the middle, started without choosing "Finish": the start
// never decides alone between finishing that backup in its folder and copying the card again in
// full into a new folder beside it. It asks, and the card starts as answered; the path preview
// names beforehand the folder the start will write.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/CardRules.h"
#include "copy/CopyFaults.h"
#include "desktop/DesktopAlerts.h"
#include "job/Job.h"
#include "texts/SetupTexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Dies after the first block of the card's second file, as a killed process would.
class DieInTheSecondFile : public tarvo::CopyFaults {
public:
    bool crashAfterBlock(int file, int64_t) override { return file == 1; }
};

// The backup of the card that dies, into today's folder named like the card on both disks.
void interruptedBackup(const QString& card, const QString& name, const QString& date, const QStringList& roots,
                       const QString& support)
{
    tarvo::JobConfig c(card, roots);
    c.cardName = name;
    c.date = date;
    c.historyFolder = support;
    c.analyzeClips = false;
    c.dayReport = false;
    auto job = tarvo::TarvoJob::make(c);
    job->engine().setFaults(std::make_shared<DieInTheSecondFile>());
    job->run();
    ASSERT_EQ(job->status().phase, tarvo::JobStatus::Phase::failed);
}

} // namespace

TEST(JobsUnfinishedPrompt, AnUnfinishedCardIsAskedAboutAndTheCopyGoesWhereThePreviewSaid)
{
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer == 0 ? "Finish" : "Copy again in full");
        JobsHarness h;
        AppModel& m = h.make();
        const QString card = h.card("U001", 3, 3 * 1024 * 1024);
        if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
        const QStringList roots{h.dest("disk1"), h.dest("disk2")};
        const QString date = m.dateString();
        interruptedBackup(card, "U001", date, roots, h.tmp.file("support"));
        if (::testing::Test::HasFatalFailure()) return;
        const QStringList folders{roots[0] + "/" + date + "/U001", roots[1] + "/" + date + "/U001"};
        m.loadHistory();
        ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
        h.ready(card, roots);
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card) && m.appendIsResume(card); }));
        ASSERT_FALSE(m.appendChosen(card));

        // Not finishing, the start would claim a new folder beside the unfinished one: the
        // preview says so once the disks have answered, and names the old folder again when
        // Finish is chosen.
        const QString fresh = DestinationTile::pathPreview(date, QStringLiteral("U001_2"));
        EXPECT_TRUE(waitFor([&] { return m.pathPreview() == fresh; })) << m.pathPreview().toStdString();
        m.setAppend(card, true);
        EXPECT_EQ(m.pathPreview(), DestinationTile::pathPreview(date, QStringLiteral("U001")));
        m.setAppend(card, false);
        EXPECT_EQ(m.pathPreview(), fresh);

        // Cancel: nothing starts and the selection stays. Asked from the window, with its keys.
        h.alerts->answers = {2};
        {
            AppModel* model = &m;
            uitest::WindowHarness w(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
            QString error;
            ASSERT_TRUE(w.load(&error)) << error.toStdString();
            w.settle();
            QQuickItem* preview = w.item(QStringLiteral("pathPreview"));
            ASSERT_TRUE(preview);
            EXPECT_EQ(preview->property("text").toString(), fresh);
            const QByteArray shots = qgetenv("KESTRIX_SHOTS");
            if (!shots.isEmpty() && answer == 0) w.grab().save(QString::fromLocal8Bit(shots) + "/path-preview-unfinished-card.png");
            QTest::keyClick(w.window(), Qt::Key_Return, Qt::ControlModifier);
            ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1 && !m.starting(); }));
            // The question as the desktop shows it.
            if (!shots.isEmpty() && answer == 0) {
                QTimer closer;
                QObject::connect(&closer, &QTimer::timeout, [&] {
                    QWidget* box = QApplication::activeModalWidget();
                    if (!box || !box->isVisible()) return;
                    box->grab().save(QString::fromLocal8Bit(shots) + "/question-unfinished-card.png");
                    box->close();
                });
                closer.start(200);
                EXPECT_EQ(DesktopAlerts().ask(h.alerts->asked.first(), h.alerts->details.first(),
                                              h.alerts->buttons.first()),
                          2);
            }
        }
        EXPECT_EQ(h.alerts->asked.first(), "Backup not finished");
        EXPECT_EQ(h.alerts->buttons.first(),
                  (QStringList{tarvo::UnfinishedPrompt::finishText, tarvo::BackedUpPrompt::copyAgainText,
                               tarvo::BackedUpPrompt::cancelText}));
        const QString detail = h.alerts->details.first();
        EXPECT_TRUE(detail.contains("U001 \u2014 ")) << detail.toStdString();
        EXPECT_TRUE(detail.contains(", not finished\n\n")) << detail.toStdString();
        EXPECT_TRUE(detail.endsWith("Finish it in its folder (" + date + "/U001), or copy it again in full into a new "
                                    "folder (e.g. U001_2)?"))
            << detail.toStdString();
        EXPECT_TRUE(m.jobItems().empty());
        EXPECT_TRUE(m.selectedSources().contains(card));

        // The answer decides.
        h.alerts->answers = {answer};
        m.start();
        ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        EXPECT_EQ(h.alerts->asked.size(), 2);
        const auto item = m.jobItems().front();
        ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
        const tarvo::JobStatus done = item->job->status();
        EXPECT_EQ(done.phase, tarvo::JobStatus::Phase::done) << done.error.value_or("").toStdString();
        EXPECT_TRUE(done.safeToFormat) << done.warning.value_or("").toStdString();
        const auto plan = item->job->plan();
        ASSERT_TRUE(plan);
        if (answer == 0) {
            EXPECT_EQ(item->job->config().appendInto, std::optional<QStringList>(folders));
            EXPECT_EQ(plan->cardPaths(), folders);
            for (const QString& root : roots)
                EXPECT_EQ(QDir(root + "/" + date).entryList({"U001*"}, QDir::Dirs | QDir::NoDotAndDotDot),
                          QStringList{"U001"});
        } else {
            EXPECT_FALSE(item->job->config().appendInto);
            // Where the preview said the copy would go.
            EXPECT_EQ(plan->cardPaths(), QStringList({roots[0] + "/" + date + "/U001_2", roots[1] + "/" + date + "/U001_2"}));
        }
        for (const QString& path : plan->cardPaths())
            EXPECT_TRUE(tarvotest::readFile(path + "/DCIM/C0002.MP4") == tarvotest::readFile(card + "/DCIM/C0002.MP4"))
                << path.toStdString();
    }
}
