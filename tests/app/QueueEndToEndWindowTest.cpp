// A backup run end to end in the real window over the real model, driven the way a person drives
// it: the running card's own Pause, Resume and Cancel buttons are clicked where they lie, and
// what the card says is read through the accessible tree.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "foundation/Layout.h"
#include "job/JobProgress.h"
#include "job/QueueRules.h"
#include "texts/JobCardText.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using uitest::shownItems;
using uitest::readNames;
using uitest::buttonNamed;
using uitest::clickItem;

namespace {

// A card whose last clip is held at the gate: the copy is still under way when its running card
// is used, on any machine. Made-up files with the clip pass off, or real clips with the program's
// defaults (clip analysis, the day report), as a fresh user runs it.
constexpr int cardFiles = 2;
constexpr int64_t cardFileSize = 40 * 1024 * 1024;

struct WindowRun {
    JobsHarness h;
    std::unique_ptr<GatedCard> gated;
    QString card, d1, d2;
    std::unique_ptr<uitest::WindowHarness> w;
    std::shared_ptr<JobItem> item;

    // Starts the card onto two destinations in the window and waits until its copy, held at the
    // gate, shows its running card; false (with a skip) when this machine cannot mount the card.
    bool startAndWaitForRunningCard(const QString& name, Settings settings)
    {
        AppModel& m = h.make(settings);
        gated = std::make_unique<GatedCard>(h.tmp, name, cardFiles, settings == Settings::defaults ? 0 : cardFileSize);
        if (!gated->why.isEmpty()) {
            [why = gated->why]() { GTEST_SKIP() << why.toStdString(); }();
            return false;
        }
        card = gated->path;
        d1 = h.dest("disk1");
        d2 = h.dest("disk2");
        h.ready(card, {d1, d2});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return false;
        w = std::make_unique<uitest::WindowHarness>(&m);
        QString error;
        EXPECT_TRUE(w->load(&error)) << error.toStdString();
        if (!error.isEmpty()) return false;
        m.start();
        EXPECT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
        if (m.jobItems().size() != 1u) return false;
        item = m.jobItems().front();
        // Pause acts on a copy that runs; wait for the copy, its card's button, and the card's read
        // held at the gate (before it, a cancel may wind the copy down between two reads).
        EXPECT_TRUE(h.until([&] {
            w->settle();
            return (item->progress.isRunning() && buttonNamed(*w, "pauseButton", JobCardText::pauseTitle)
                    && gated->gate->waitStalled(0))
                || item->isFinished();
        }));
        if (item->isFinished()) {
            ADD_FAILURE() << "the copy ended while its card was held at the gate";
            return false;
        }
        return !::testing::Test::HasFatalFailure();
    }
};

} // namespace

class JobsEndToEndWindow : public testing::TestWithParam<Settings> {};

TEST_P(JobsEndToEndWindow, PauseAndResumeFromTheCardEndOnSafeToFormatWithEverythingOnBothDisks)
{
    WindowRun r;
    if (!r.startAndWaitForRunningCard("P001", GetParam())) return;
    AppModel& m = *r.h.model;
    uitest::WindowHarness& w = *r.w;

    ASSERT_TRUE(clickItem(w, buttonNamed(w, "pauseButton", JobCardText::pauseTitle)))
        << "the running card's Pause lies in the window";
    // The read in flight ends before the copy stands still.
    r.gated->release();
    ASSERT_TRUE(r.h.until([&] { return r.item->status().pauseHeld || r.item->isFinished(); }));
    ASSERT_FALSE(r.item->isFinished()) << "the pause did not hold the copy";
    m.tick();
    w.settle();
    const JobCardState paused = m.cardState(*r.item);
    ASSERT_TRUE(paused.paused);
    ASSERT_TRUE(paused.pauseText.has_value());
    {
        const QStringList n = readNames(w);
        EXPECT_TRUE(n.contains(*paused.pauseText)) << paused.pauseText->toStdString() << "\n"
                                                   << n.join(" | ").toStdString();
        EXPECT_TRUE(n.contains(JobCardText::resumeTitle)) << "Pause became Resume";
        EXPECT_FALSE(n.contains(JobCardText::pauseTitle));
    }
    // Held means held: the job does not end while paused.
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(100);
        m.tick();
    }
    EXPECT_FALSE(r.item->isFinished());
    EXPECT_TRUE(r.item->status().pauseHeld);

    ASSERT_TRUE(clickItem(w, buttonNamed(w, "pauseButton", JobCardText::resumeTitle)))
        << "the paused card's Resume lies in the window";
    ASSERT_TRUE(r.h.until([&] { return r.item->isFinished() && m.dayReportsRunning() == 0 && !m.anyBusy(); }));
    m.tick();
    w.settle();

    const JobCardState done = m.cardState(*r.item);
    ASSERT_EQ(done.kind, JobCardState::Kind::done) << done.text.toStdString();
    ASSERT_EQ(shownItems(w.window()->contentItem(), "doneCard").size(), 1u) << readNames(w).join(" | ").toStdString();
    EXPECT_TRUE(shownItems(w.window()->contentItem(), "runningCard").empty());
    {
        const QStringList n = readNames(w);
        EXPECT_TRUE(n.contains(done.title)) << done.title.toStdString() << "\n" << n.join(" | ").toStdString();
        EXPECT_TRUE(done.title.endsWith(QString::fromUtf8(" \u2014 safe to format"))) << done.title.toStdString();
        EXPECT_TRUE(n.contains(done.text)) << done.text.toStdString();
    }

    // The files, the report folder and the ASC MHL history are on both destinations.
    const auto plan = r.item->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 2);
    QStringList roots;
    for (const QString& cardPath : plan->cardPaths()) {
        roots << (cardPath.startsWith(r.d1) ? r.d1 : cardPath.startsWith(r.d2) ? r.d2 : QString());
        for (int i = 1; i <= cardFiles; ++i) {
            const QString rel = "/DCIM/C" + QString::number(i).rightJustified(4, '0') + ".MP4";
            EXPECT_EQ(tarvotest::readFile(cardPath + rel), tarvotest::readFile(r.card + rel)) << rel.toStdString();
        }
        EXPECT_TRUE(QFile::exists(tarvo::QueueRules::reportPath(cardPath, plan->cardName))) << cardPath.toStdString();
        EXPECT_FALSE(QDir(cardPath + "/_REPORT").entryList(QDir::Files).isEmpty());
        const QString mhlDir = cardPath + "/" + tarvo::Layout::mhlDirName;
        const QStringList mhl = QDir(mhlDir).entryList({"*.mhl"}, QDir::Files);
        ASSERT_FALSE(mhl.isEmpty()) << mhlDir.toStdString();
        if (tarvotest::hasTool("xmllint")) {
            EXPECT_EQ(tarvotest::run("xmllint", {"--noout", mhlDir + "/" + mhl.first()}).exitCode, 0);
        }
        EXPECT_TRUE(partFiles(cardPath).isEmpty()) << partFiles(cardPath).join(", ").toStdString();
    }
    roots.sort();
    EXPECT_EQ(roots, (QStringList {r.d1, r.d2})) << "one copy on each destination";
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

TEST_P(JobsEndToEndWindow, CancelFromTheCardShowsCancellingThenTheCancelledCardAndLeavesNoPartFile)
{
    WindowRun r;
    if (!r.startAndWaitForRunningCard("Q001", GetParam())) return;
    AppModel& m = *r.h.model;
    uitest::WindowHarness& w = *r.w;

    ASSERT_TRUE(clickItem(w, buttonNamed(w, "cancelButton", JobCardText::cancelTitle), false))
        << "the running card's Cancel lies in the window";
    {
        // At once, before the engine has wound down (the window is read before any other event
        // runs): the card says it is cancelling and offers Cancel no more.
        const JobCardState cancelling = m.cardState(*r.item);
        ASSERT_EQ(cancelling.kind, JobCardState::Kind::running) << "a copy cannot have wound down yet";
        ASSERT_TRUE(cancelling.pauseText.has_value());
        EXPECT_EQ(*cancelling.pauseText, tarvo::JobProgress::cancellingText(cancelling.phase));
        EXPECT_FALSE(cancelling.canCancel);
        // The cancel ends the job whatever was left to copy: no time left is promised meanwhile.
        EXPECT_FALSE(cancelling.remaining) << cancelling.remaining->toStdString();
        const QStringList n = readNames(w);
        EXPECT_TRUE(n.contains(*cancelling.pauseText)) << n.join(" | ").toStdString();
        EXPECT_FALSE(n.contains(JobCardText::cancelTitle)) << "Cancel is not offered twice";
    }
    // The copy winds down once the card's read in flight comes back.
    r.gated->release();
    ASSERT_TRUE(r.h.until([&] { return r.item->isFinished() && !m.anyBusy(); }));
    m.tick();
    w.settle();
    const JobCardState cancelled = m.cardState(*r.item);
    ASSERT_EQ(cancelled.kind, JobCardState::Kind::cancelled) << cancelled.text.toStdString();
    EXPECT_TRUE(shownItems(w.window()->contentItem(), "runningCard").empty());
    ASSERT_EQ(shownItems(w.window()->contentItem(), "problemCard").size(), 1u) << readNames(w).join(" | ").toStdString();
    {
        const QStringList n = readNames(w);
        EXPECT_TRUE(n.contains(cancelled.title)) << cancelled.title.toStdString() << "\n" << n.join(" | ").toStdString();
        EXPECT_TRUE(n.contains(cancelled.text)) << cancelled.text.toStdString();
    }
    for (const QString& root : {r.d1, r.d2})
        EXPECT_TRUE(partFiles(root).isEmpty()) << partFiles(root).join(", ").toStdString();
    // The card ticked again: its next backup goes to a folder beside the one the cancelled backup
    // took, and the path shown says so.
    m.setSelectedSources({r.card});
    // What stands on the disks is looked at through their doors, and answered a moment later.
    EXPECT_TRUE(waitFor([&] {
        w.settle();
        return m.pathPreview().endsWith("/Q001_2/");
    })) << m.pathPreview().toStdString();
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, JobsEndToEndWindow, testing::Values(Settings::madeUp, Settings::defaults),
                         [](const testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::defaults ? "DefaultsRealClips" : "MadeUpFiles";
                         });
