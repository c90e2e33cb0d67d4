// A card whose backup died in the middle (as after a crash or kill -9) shows "Finish" on its tile
// in the window; pressing it and starting finishes the backup into the same card folders, and the
// card is then safe to format with copies equal to the card.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "backups/AppendPlanner.h"
#include "foundation/Errors.h"
#include "job/Job.h"
#include "model/setup/CardListModel.h"
#include "platform/CardIdentity.h"
#include "platform/ExfatFuseVolume.h"
#include "foundation/IO.h"
#include "texts/JobCardState.h"
#include "texts/SetupTexts.h"
#include "support/HeldFolder.h"

#include <QAccessible>
#include <QFont>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

const QStringList cardFiles{"DCIM/C0001.MP4", "DCIM/C0002.MP4", "DCIM/C0003.MP4"};

} // namespace

TEST(JobsFinishTile, AKilledBackupIsFinishedFromItsTileIntoTheSameFolders)
{
    tarvotest::ExfatFuseVolume fuse;
    if (!fuse.ready()) GTEST_SKIP() << fuse.why().toStdString();
    JobsHarness h;
    const QString card = fuse.file("").chopped(1);
    for (int i = 0; i < cardFiles.size(); ++i)
        tarvotest::writeFile(fuse.file(cardFiles[i]), tarvotest::randomBytes(3 * 1024 * 1024 + 11 * i, 40 + i));
    const QStringList roots{h.dest("d1"), h.dest("d2")};
    if (h.mounts.size() < 2) GTEST_SKIP() << "mounting tmpfs destinations is refused here";

    // The backup that dies: its start record is all the history has of it.
    interruptedBackup(card, QStringLiteral("A001"), QStringLiteral("2026-12-13"), roots, h.tmp.file("support"));
    if (HasFatalFailure()) return;
    const QStringList cardPaths{roots[0] + "/2026-12-13/A001", roots[1] + "/2026-12-13/A001"};

    AppModel& m = h.make();
    tarvo::AppSettings st = m.settings();
    st.destRoots = roots;
    m.setSettings(st);
    // The volume list names the card by the identity the inspection reads from it, as on a desktop.
    h.volumes->set({volume(card, QStringLiteral("A001"), true, 64000000000, 16000000000, tarvo::CardIdentity::of(card))});
    ASSERT_TRUE(waitForSignal(m, &AppModel::volumesApplied, [&] { m.refreshVolumes(); }));
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(card) && !m.isInspecting(card); }));
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->first.endsWith("; it can be finished")) << line->first.toStdString();
    EXPECT_TRUE(m.appendIsResume(card));

    AppModel* model = &m;
    uitest::WindowHarness ui(model, [model] { return model->shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(ui.load(&error)) << error.toStdString();
    ui.settle();
    QQuickItem* button = ui.item(QStringLiteral("appendButton"));
    ASSERT_TRUE(button) << "the tile shows no Finish button";
    EXPECT_EQ(button->property("text").toString(), "Finish");
    // Its label is small and semibold; a screen reader hears a toggle, not chosen yet.
    QQuickItem* label = uitest::findItem(button, QStringLiteral("buttonLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("font").value<QFont>().pixelSize(), 12);
    EXPECT_EQ(label->property("font").value<QFont>().weight(), QFont::DemiBold);
    const auto heard = [&] {
        QQuickItem* b = ui.item(QStringLiteral("appendButton"));
        QAccessibleInterface* iface = b ? QAccessible::queryAccessibleInterface(b) : nullptr;
        return iface ? std::pair<bool, bool>(iface->state().checkable, iface->state().checked) : std::pair<bool, bool>();
    };
    EXPECT_EQ(heard(), std::make_pair(true, false));
    // The card unticked: pressing Finish is choosing to back it up, and ticks it with the choice
    // (before, the button lit and the start bar still read "Pick a card", Start greyed).
    m.setTicked(card, false);
    ui.settle();
    ASSERT_FALSE(m.selectedSources().contains(card));
    EXPECT_EQ(ui.item(QStringLiteral("startCounts"))->property("text").toString(), StartBar::pickACard);
    QTest::mouseClick(ui.window(), Qt::LeftButton, {}, button->mapToScene(QPointF(8, button->height() / 2)).toPoint());
    ui.settle();
    ASSERT_TRUE(m.appendChosen(card));
    EXPECT_TRUE(m.selectedSources().contains(card)) << "Finish lit beside a card left unticked";
    EXPECT_TRUE(ui.item(QStringLiteral("cardTick"))->property("checked").toBool());
    EXPECT_NE(ui.item(QStringLiteral("startCounts"))->property("text").toString(), StartBar::pickACard);
    EXPECT_TRUE(ui.item(QStringLiteral("startButton"))->isEnabled()) << m.startProblemText().toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        ui.window()->grabWindow().save(QString::fromLocal8Bit(dir) + "/finish-ticks-the-card.png");
    EXPECT_EQ(heard(), std::make_pair(true, true)) << "the reader hears the choice taken";
    EXPECT_EQ(m.appendFolderText(card).value_or(""), "Folder: 2026-12-13/A001 on 2 destinations");
    // The window's space check counts for each disk what the finish will still write there, as
    // the job does (the history's list knows every card file, so its new files count nothing).
    const QList<int64_t> lacking = tarvo::AppendPlanner::cardBytesPerDestination(card, tarvotest::hereDisks(cardPaths));
    ASSERT_EQ(lacking.size(), 2);
    EXPECT_GT(lacking[0], 0);
    QList<int64_t> estimated;
    for (const tarvo::TargetDemand& d : m.demands(card)) estimated << d.first.need.card;
    EXPECT_EQ(estimated, lacking);
    // Each part of the window says what the start will do: the tile and the history line that the
    // run died in its copy and how much is left, the start bar that much (not the whole card),
    // and the path the folder it finishes.
    const QList<int64_t> toCopy = tarvo::AppendPlanner::estimate(card, tarvotest::hereDisks(cardPaths)).bytesToWrite();
    ASSERT_EQ(toCopy.size(), 2);
    const int64_t left = *std::max_element(toCopy.cbegin(), toCopy.cend());
    EXPECT_GT(left, 0);
    EXPECT_EQ(m.appendText(card).value_or(""),
              "Finish interrupted backup (copies the remaining " + tarvo::formatBytesShort(left) + ")");
    EXPECT_TRUE(m.historyLine(card)->first.contains(" — the copy was interrupted; it can be finished"))
        << m.historyLine(card)->first.toStdString();
    EXPECT_EQ(m.startSize(), StartBar::sizePiece(left));
    EXPECT_EQ(m.pathPreview(), QString::fromUtf8("\u2026/2026-12-13/A001/"));
    ui.settle();
    QQuickItem* preview = ui.item(QStringLiteral("pathPreview"));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->property("text").toString(), m.pathPreview());

    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    m.start();
    ASSERT_TRUE(h.until([&] { return m.jobItems().size() == 1 && m.jobItems()[0]->isFinished(); }));
    const auto& item = m.jobItems()[0];
    EXPECT_EQ(item->job->config().appendInto, std::optional<QStringList>(cardPaths));
    // The card of the job says it finished the backup, not that it appended to it.
    EXPECT_EQ(JobCardState::make(m.jobView(*item)).name, QString::fromUtf8("A001 \u00b7 finish"));
    EXPECT_EQ(item->estimatedBytes, std::optional<int64_t>(left));
    const tarvo::JobStatus done = item->job->status();
    EXPECT_EQ(done.phase, tarvo::JobStatus::Phase::done) << done.error.value_or("").toStdString();
    EXPECT_TRUE(done.safeToFormat) << done.warning.value_or("").toStdString();
    for (const QString& path : cardPaths)
        for (const QString& file : cardFiles)
            EXPECT_TRUE(tarvotest::readFile(path + "/" + file) == tarvotest::readFile(fuse.file(file)))
                << path.toStdString() << " " << file.toStdString();
    for (const QString& root : roots)
        EXPECT_EQ(QDir(root + "/2026-12-13").entryList({"A001*"}, QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"A001"});
}
