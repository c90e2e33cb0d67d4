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

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tarvoapp;
using namespace modeltest;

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
                                    "folder (e.g. " + date + "/U001_2)?"))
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

namespace {

// The question as the desktop shows it (a message box over the window), the asking recorded;
// `drive` acts on the box once it is shown and must end it.
class BoxAlerts : public RecordingAlerts {
public:
    std::function<void(QMessageBox*)> drive;
    int askFollowingFocus(const QString& message, const QString& detail, const QStringList& choices,
                          const std::function<void(int)>& focused) override
    {
        asked << message;
        details << detail;
        buttons << choices;
        QMessageBox* driven = nullptr;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == driven) return;
            driven = box;
            poll.stop();
            drive(box);
        });
        poll.start();
        return DesktopAlerts().askFollowingFocus(message, detail, choices, focused);
    }
};

QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

} // namespace

// A card backed up twice today, the second backup interrupted: V001 holds a finished backup and
// V001_2 the unfinished one. The question names V001_2 for Finish and V001_3 (never V001) for a
// copy in full, and the path preview behind it follows the focused answer as the keys move it.
TEST(JobsUnfinishedPrompt, ThePreviewBehindTheQuestionNamesTheFolderOfTheFocusedAnswer)
{
    JobsHarness h;
    auto box = std::make_shared<BoxAlerts>();
    h.alerts = box;
    AppModel& m = h.make();
    const QString card = h.card("V001", 3, 3 * 1024 * 1024);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    const QStringList roots{h.dest("disk1"), h.dest("disk2")};
    const QString date = m.dateString();
    for (const QString& root : roots) QDir().mkpath(root + "/" + date + "/V001");
    interruptedBackup(card, "V001_2", date, roots, h.tmp.file("support"));
    if (::testing::Test::HasFatalFailure()) return;
    m.loadHistory();
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    h.ready(card, roots);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card) && m.appendIsResume(card); }));
    const QString finishing = DestinationTile::pathPreview(date, QStringLiteral("V001_2"));
    const QString fresh = DestinationTile::pathPreview(date, QStringLiteral("V001_3"));
    ASSERT_TRUE(waitFor([&] { return m.pathPreview() == fresh; })) << m.pathPreview().toStdString();

    AppModel* model = &m;
    uitest::WindowHarness w(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.settle();
    QQuickItem* preview = w.item(QStringLiteral("pathPreview"));
    ASSERT_TRUE(preview);
    const auto shown = [&] { return preview->property("text").toString(); };
    EXPECT_EQ(shown(), fresh);
    const QByteArray shots = qgetenv("KESTRIX_SHOTS");
    QStringList seen;  // the preview as each focused answer left it: Finish, Copy again in full
    QString focusedFirst;
    box->drive = [&](QMessageBox* b) {
        // The box takes the focus once the desktop has made it the active window.
        waitFor([&] { return qobject_cast<QAbstractButton*>(QApplication::focusWidget()) != nullptr; });
        if (const auto* focus = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) focusedFirst = focus->text();
        waitFor([&] { return shown() == finishing; });
        seen << shown();
        if (!shots.isEmpty()) {
            w.grab().save(QString::fromLocal8Bit(shots) + "/preview-behind-question-finish.png");
            b->grab().save(QString::fromLocal8Bit(shots) + "/question-unfinished-finish-focused.png");
        }
        // Tab moves the focus to the next answer, as a person does it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(b), Qt::Key_Tab);
        waitFor([&] { return shown() == fresh; });
        seen << shown();
        if (!shots.isEmpty()) {
            w.grab().save(QString::fromLocal8Bit(shots) + "/preview-behind-question-copy-again.png");
            b->grab().save(QString::fromLocal8Bit(shots) + "/question-unfinished-copy-again-focused.png");
        }
        if (QAbstractButton* cancel = buttonOf(b, tarvo::BackedUpPrompt::cancelText)) cancel->click();
        else b->close();
    };
    QTest::keyClick(w.window(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return box->asked.size() == 1 && !m.starting(); }));
    EXPECT_EQ(focusedFirst, tarvo::UnfinishedPrompt::finishText);
    EXPECT_EQ(seen, (QStringList{finishing, fresh}));
    EXPECT_TRUE(box->details.first().endsWith("Finish it in its folder (" + date + "/V001_2), or copy it again in full "
                                              "into a new folder (e.g. " + date + "/V001_3)?"))
        << box->details.first().toStdString();
    // Cancelled: nothing started, and the preview names again what a plain start writes.
    EXPECT_TRUE(m.jobItems().empty());
    EXPECT_TRUE(waitFor([&] { return shown() == fresh; })) << shown().toStdString();
    EXPECT_FALSE(m.appendChosen(card));
}
