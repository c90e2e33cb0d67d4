// Backups started through the model on a folder card and two destination folders: the whole run
// to "safe to format", pause and resume, cancel (waiting and copying), quitting during a copy,
// verify backup after a flipped byte, the history and the report commands.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "support/TestSupport.h"
#include "backups/VerifyJob.h"
#include "backups/VerifyReport.h"
#include "job/QueueRules.h"
#include "foundation/Layout.h"
#include "reports/PDFReport.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

// One model carries the test from start to end, and the order of the parts matters. The copies are
// compared with the card first, then the reports are opened, and only after that is a byte in one
// copy changed for the verification. Moving the damage earlier would break the comparison of the
// files.
TEST(JobsQueue, AFolderCardIsBackedUpToSafeToFormatOnTwoDestinations)
{
    JobsHarness h;
    // The printer is handed over before the model is made; this test later expects a PDF beside
    // the HTML day report.
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    // Three files of 300000 bytes each, named C0001 to C0003, so the offset 1000 used for the
    // damage further down lies well inside C0002.
    const QString card = h.card("A001", 3, 300000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    // A skip or a fatal failure inside a helper only returns from that helper. The test has to
    // read the flags itself and leave, or it would go on with a card that was never made ready.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    EXPECT_FALSE(m.selectedSources().contains(card)) << "a started card leaves the selection";
    const auto item = m.jobItems().front();
    // The end of the copy is not enough: day reports may still be running and the model may still
    // be busy, and the checks below read the files these leave on the disks.
    ASSERT_TRUE(h.until([&] { return item->isFinished() && m.dayReportsRunning() == 0 && !m.anyBusy(); }));

    const JobCardState s = m.cardState(*item);
    EXPECT_EQ(s.kind, JobCardState::Kind::done) << s.text.toStdString();
    EXPECT_TRUE(s.title.endsWith(QString::fromUtf8(" \u2014 safe to format"))) << s.title.toStdString();
    EXPECT_EQ(s.text, "All 3 files are on both disks and verified (xxHash64).");
    EXPECT_TRUE(s.hasReport);
    EXPECT_EQ(s.summary.size(), 4);
    EXPECT_TRUE(item->startedAt && item->finishedAt);
    EXPECT_FALSE(s.showEject) << "a folder card is never ejected";

    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    // One card folder for each destination, so the loop below covers both disks.
    ASSERT_EQ(plan->cardPaths().size(), 2);
    for (const QString& cardPath : plan->cardPaths()) {
        for (int i = 1; i <= 3; ++i) {
            // The number is padded to four digits: i = 2 gives /DCIM/C0002.MP4. The same relative
            // path is read on the card and in the copy.
            const QString rel = "/DCIM/C" + QString::number(i).rightJustified(4, '0') + ".MP4";
            EXPECT_EQ(tarvotest::readFile(cardPath + rel), tarvotest::readFile(card + rel)) << rel.toStdString();
        }
        EXPECT_FALSE(QDir(cardPath + "/" + tarvo::Layout::mhlDirName).entryList({"*.mhl"}, QDir::Files).isEmpty());
        EXPECT_TRUE(QFile::exists(tarvo::QueueRules::reportPath(cardPath, plan->cardName)));
        // No partial file may stay behind once the copy has finished.
        EXPECT_TRUE(partFiles(cardPath).isEmpty());
        // The tool is optional on the machine, so this check is left out without it. With --noout
        // it prints no document and its exit code tells whether the manifest parses as XML.
        if (tarvotest::hasTool("xmllint")) {
            const QStringList mhl = QDir(cardPath + "/ascmhl").entryList({"*.mhl"}, QDir::Files);
            ASSERT_FALSE(mhl.isEmpty());
            EXPECT_EQ(tarvotest::run("xmllint", {"--noout", cardPath + "/ascmhl/" + mhl.first()}).exitCode, 0);
        }
    }
    // Sounds and attention of a good end.
    EXPECT_TRUE(h.alerts->sounds.contains(Alerts::Sound::complete));
    EXPECT_FALSE(h.alerts->sounds.contains(Alerts::Sound::error));
    EXPECT_GE(h.alerts->attention, 1);

    // The history and today's list show the backup.
    ASSERT_TRUE(waitFor([&] {
        // The history is tested for being there before it is walked, as it is optional. The entry
        // is found by its source path, which ties it to this card.
        return m.history() && std::any_of(m.history()->begin(), m.history()->end(),
                                          [&](const tarvo::HistoryEntry& e) { return e.source == card; });
    }));
    const auto today = m.today();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->rows.size(), 1);
    EXPECT_EQ(m.historyDays().size(), 1);

    // The day report was written on each destination's day folder.
    const QString dayFolder = QFileInfo(plan->cardPaths().first()).path();
    // The day folder is the parent of the card folder, here on the first disk. Only the end of the
    // name is matched, so whatever stands before it may vary.
    EXPECT_FALSE(QDir(dayFolder + "/_REPORT").entryList({"*day_report.html"}, QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(dayFolder + "/_REPORT").entryList({"*day_report.pdf"}, QDir::Files).isEmpty());

    // The report opens from the card; clearing removes the finished job.
    m.openReport(item);
    // The open request is not expected to arrive within the call, so the recorded list is waited
    // for before its last entry is read.
    ASSERT_TRUE(waitFor([&] { return !h.files->opened.isEmpty(); }));
    EXPECT_EQ(h.files->opened.last(), tarvo::QueueRules::reportPath(plan->cardPaths().first(), plan->cardName));
    m.revealProxies(item);
    ASSERT_TRUE(waitFor([&] { return !h.files->shown.isEmpty(); }));
    EXPECT_EQ(h.files->shown.last(), plan->cardPaths().first()) << "without proxies the card folder is shown";

    // Verify backup of the card folder on the first disk after one byte flipped.
    const QString backedUp = plan->cardPaths().first() + "/DCIM/C0002.MP4";
    {
        // ReadWrite opens the existing file without truncating it, so its size stays 300000 bytes
        // and only its content differs. The block closes the file, and so flushes the byte, before
        // the verification reads it.
        QFile f(backedUp);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(1000);
        char c = 0;
        f.getChar(&c);
        // Reading the byte moved the position to 1001, so it is set back to overwrite the same
        // one.
        f.seek(1000);
        // XOR with a value other than zero changes whatever byte is there: 0x00 becomes 0x5a and
        // 0x5a becomes 0x00. A fixed byte could happen to equal the old one.
        f.putChar(char(c ^ 0x5a));
    }
    // The user picks the card folder through a link of their own (a shortcut to the disk's
    // backups): the check reads the folder the link led to when it was picked.
    const QString shortcut = QFileInfo(plan->cardPaths().first()).absolutePath() + "-shortcut";
    // The link lies beside the day folder and points to it. The path picked next is the link plus
    // the card folder's name, so the link is a middle part of the path and not its end.
    ASSERT_TRUE(QFile::link(QFileInfo(plan->cardPaths().first()).absolutePath(), shortcut));
    h.pickers->folders.push_back(shortcut + "/" + QFileInfo(plan->cardPaths().first()).fileName());
    m.verifyBackup();
    ASSERT_TRUE(waitFor([&] { return m.verifyItems().size() == 1; }));
    const auto verify = m.verifyItems().front();
    ASSERT_TRUE(h.until([&] { return verify->isFinished() && !m.anyBusy(); }));
    ASSERT_TRUE(verify->status.result);
    // Exactly the damaged file is listed, by its path relative to the card folder; the two
    // untouched files must not appear.
    EXPECT_EQ(verify->status.result->changed, QStringList {"DCIM/C0002.MP4"});
    EXPECT_EQ(tarvo::VerifyJobView::tone(verify->status), tarvo::CardTone::error);
    // The end's sound comes with the model's handling of the end, which may follow the item's
    // last status by a tick: wait for it rather than read it at once.
    EXPECT_TRUE(h.until([&] { return h.alerts->sounds.contains(Alerts::Sound::error); }, 30000));

    // One call empties both lists, since the backup and the verification have both finished by
    // now.
    m.clearFinished();
    EXPECT_TRUE(m.jobItems().empty());
    EXPECT_TRUE(m.verifyItems().empty());
}

// The copy held at its card (made-up files, or real clips with the defaults: the clip pass and the
// day report then follow the copy the pause held).
class JobsQueueHeldCard : public MadeUpOrDefaults {};

// The gate keeps the copy from finishing before the pause can be seen; without it a fast disk
// could end the job first. The resumed job then has to reach the same good end as one that was
// never paused.
TEST_P(JobsQueueHeldCard, PauseHoldsTheCopyAndResumeFinishesIt)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const auto gated = h.gatedCard("B001", 1, 40 * 1024 * 1024, GetParam());
    if (!gated) return;
    const QString card = gated->path;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    // The model's commands take the job's id as text without braces, so it is formatted that way
    // once here.
    const QString id = item->id.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(h.pauseAtTheGate(item, *gated));
    EXPECT_TRUE(m.cardState(*item).paused);
    // The held job is counted in the middle place, and the other two are zero. The property read
    // next must give the same three numbers in the same order.
    EXPECT_EQ(m.queueCounts(), (AppModel::QueueCounts {0, 1, 0}));
    // What the top bar's pill reads.
    EXPECT_EQ(m.property("queueCounts").toList(), (QVariantList {0, 1, 0}));
    m.resumeJob(id);
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.cardState(*item).kind, JobCardState::Kind::done) << m.cardState(*item).text.toStdString();
    // The clip check applies to the run with the default settings alone, and expects one described
    // clip in the card folder on each disk.
    if (defaults()) {
        const auto plan = item->job->plan();
        ASSERT_TRUE(plan);
        for (const QString& cardPath : plan->cardPaths()) expectClipsDescribed(cardPath, plan->cardName, 1);
    }
}

// Two ways to cancel in one queue: the small card is cancelled while it waits behind the held
// copy, then the copy itself is cancelled. The held copy has to come first, or the small job might
// run before it can be cancelled.
TEST_P(JobsQueueHeldCard, CancelWhileCopyingLeavesNoPartFileAndAWaitingJobReadsCancelledAtOnce)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const auto gated = h.gatedCard("C001", 1, 40 * 1024 * 1024, GetParam());
    if (!gated) return;
    const QString a = gated->path;
    const QString b = h.card(GetParam(), "C002", 2, 1000);
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    if (a.isEmpty() || b.isEmpty()) GTEST_SKIP() << "mounting a tmpfs card is refused here";
    h.ready(a, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    // The path is queued before the command, because the test's picker answers from this list.
    h.pickers->folders.push_back(b);
    m.addManualSource();
    // The second card must be inspected before the start is checked, so that both cards become
    // jobs.
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(b); }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString() << " " << m.spaceProblems().size();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; })) << m.jobItems().size() << " " << m.selectedCount();
    const auto first = m.jobItems()[0];
    const auto second = m.jobItems()[1];
    // The big card is found by its source path before anything is held, so the gate is applied to
    // the right job even if the order were wrong; the order is then asserted on its own.
    const bool firstIsBig = first->job->config().source == a;
    const auto big = firstIsBig ? first : second;
    ASSERT_TRUE(h.pauseAtTheGate(big, *gated));
    ASSERT_TRUE(firstIsBig) << "the cards start in the order they were added";
    {
        // The second card waits behind the held copy; cancelling it shows at once.
        ASSERT_EQ(second->status().phase, Phase::waiting);
        m.cancelJob(second->id.toString(QUuid::WithoutBraces));
        EXPECT_EQ(m.cardState(*second).kind, JobCardState::Kind::cancelled);
        // A job cancelled while waiting gets an end time but no start time, as it never ran.
        EXPECT_TRUE(second->finishedAt);
        EXPECT_FALSE(second->startedAt);
    }
    m.cancelJob(big->id.toString(QUuid::WithoutBraces));
    const JobCardState cancelling = m.cardState(*big);
    // Cancelling is no longer offered as soon as it was asked for, even before the job has
    // finished cleaning up.
    EXPECT_FALSE(cancelling.canCancel);
    ASSERT_TRUE(h.until([&] { return big->isFinished() && !m.anyBusy(); }));
    EXPECT_EQ(m.cardState(*big).kind, JobCardState::Kind::cancelled);
    EXPECT_TRUE(partFiles(d1).isEmpty()) << partFiles(d1).join(", ").toStdString();
    EXPECT_TRUE(partFiles(d2).isEmpty());
    EXPECT_FALSE(h.alerts->sounds.contains(Alerts::Sound::complete));
    // One for the waiting job and one for the copying job, so the count is exact.
    EXPECT_EQ(h.alerts->attention, 2) << "both ends ask for attention";
}

// The quit is asked for twice during one held copy. The first answer must leave the job as it was,
// which is what lets the second question and its answer be tested on the same job.
TEST_P(JobsQueueHeldCard, QuitDuringACopyAsksKeepRunningKeepsItQuitCancelsAndEnds)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    const auto gated = h.gatedCard("D001", 1, 40 * 1024 * 1024, GetParam());
    if (!gated) return;
    const QString card = gated->path;
    const QString d1 = h.dest("disk1"), d2 = h.dest("disk2");
    h.ready(card, {d1, d2});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.pauseAtTheGate(item, *gated));

    // The reply is cancel even though the quit may go ahead later: the model holds it back while a
    // copy is open and emits terminateNow when the quit can proceed.
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    EXPECT_TRUE(m.quitAsking());
    m.answerQuit(false);
    EXPECT_FALSE(item->job->isCancelled());
    EXPECT_FALSE(m.terminating());

    bool ended = false;
    // Connected before the answer that leads to the signal, so it cannot be missed.
    QObject::connect(&m, &AppModel::terminateNow, [&] { ended = true; });
    EXPECT_EQ(m.shouldTerminate(), AppModel::TerminateReply::cancel);
    m.answerQuit(true);
    EXPECT_TRUE(item->job->isCancelled());
    // Once the quit is confirmed, no new backup may be started.
    EXPECT_FALSE(m.canStart());
    ASSERT_TRUE(h.until([&] { return ended; }, 60000)) << "the cancelled job cleans up and the quit goes ahead";
    EXPECT_EQ(m.cardState(*item).kind, JobCardState::Kind::cancelled);
    EXPECT_TRUE(partFiles(d1).isEmpty());
    EXPECT_TRUE(partFiles(d2).isEmpty());
    // While quitting, no sound and no attention.
    EXPECT_TRUE(h.alerts->sounds.isEmpty());
    EXPECT_EQ(h.alerts->attention, 0);
}

TEST(JobsQueue, ACardSwappedInTheReaderDoesNotInheritTheEarlierCardsMatch)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("E001", 2, 1000);
    const QString d1 = h.dest("disk1");
    h.ready(card, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 1u; }));
    ASSERT_TRUE(h.until([&] { return m.jobItems().front()->isFinished() && !m.anyBusy(); }));
    // The history now knows the card: a new inspection matches it.
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    // Starting took the card out of the selection, so it is ticked again before it is inspected.
    m.setTicked(card, true);
    m.inspect(card);
    ASSERT_TRUE(waitFor([&] { return m.insights().contains(card) && m.insights().value(card).match.has_value(); }));
    // Same card path, but the reader now holds another volume.
    h.volumes->set({volume(card, "E001", true, 64000000000, 16000000000, QString("uuid:other-card"))});
    m.refreshVolumes();
    ASSERT_TRUE(waitFor([&] { return m.rescansPending() == 0; }));
    m.setTicked(card, true);
    EXPECT_FALSE(m.startInsight(card)) << "the inspected card is not the one in the reader";
    // The card in the reader is read afresh; its size, not the earlier card's, counts for the start.
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card) && m.insights().contains(card); }));
    ASSERT_TRUE(m.canStart()) << m.startProblemText().toStdString();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }, 30000));
    EXPECT_TRUE(h.alerts->asked.isEmpty()) << "no already-backed-up question for another card";
    const auto second = m.jobItems()[1];
    // Unset means the second job does not continue in the folder of the earlier backup.
    EXPECT_FALSE(second->job->config().appendInto);
    ASSERT_TRUE(h.until([&] { return second->isFinished() && !m.anyBusy(); }));
}

TEST(JobsQueue, AnAlreadyBackedUpCardIsAskedAboutAndCancelStartsNothing)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("F001", 2, 1000);
    const QString d1 = h.dest("disk1");
    h.ready(card, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(h.until([&] { return m.jobItems().front()->isFinished() && !m.anyBusy(); }));
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
    m.setTicked(card, true);
    m.inspect(card);
    ASSERT_TRUE(waitFor([&] { return !m.isInspecting(card) && m.insights().value(card).match.has_value(); }));
    // The scripted answer is the index of the chosen button: 2 cancels the question here, and 0
    // further down goes ahead with the backup.
    h.alerts->answers = {2};
    m.start();
    // The question is worded off the GUI thread and asked when its wording is back.
    ASSERT_TRUE(waitFor([&] { return h.alerts->asked.size() == 1 && !m.starting(); }));
    EXPECT_EQ(h.alerts->asked.first(), "Card already backed up");
    EXPECT_EQ(m.jobItems().size(), 1u);
    // The cancelled start keeps the card ticked, so the next start needs no new selection.
    EXPECT_TRUE(m.selectedSources().contains(card));
    h.alerts->answers = {0};
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.jobItems().size() == 2u; }));
    ASSERT_TRUE(h.until([&] { return m.jobItems().back()->isFinished() && !m.anyBusy(); }));
}

TEST(JobsReports, SummaryAndDayReportCommandsWriteTheirFiles)
{
    JobsHarness h;
    h.printer = &tarvo::PDFReport::shared();
    AppModel& m = h.make();
    const QString card = h.card("G001", 2, 1000);
    const QString d1 = h.dest("disk1");
    h.ready(card, {d1});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));

    EXPECT_EQ(m.summaryButtonText(), QString::fromUtf8("Summary report\u2026"));
    m.makeSummaryReport();
    EXPECT_EQ(m.messageText(), "Select at least one backup.");
    m.dismissMessage();
    m.setInSummary(m.history()->first().id, true);
    // An id that the history does not hold still counts on the button, which shows 2, while the
    // question below speaks of 1 card, as only one of the two ids has an entry.
    m.setInSummary("gone", true);
    EXPECT_EQ(m.summaryButtonText(), QString::fromUtf8("Summary report (2)\u2026"));
    h.alerts->answers = {0};   // "No": this computer only
    m.makeSummaryReport();
    ASSERT_EQ(h.alerts->asked.size(), 1);
    EXPECT_EQ(h.alerts->asked.first(), "Also save the summary report (1 card) to a disk of your choice?");
    EXPECT_TRUE(m.makingSummary());
    EXPECT_EQ(m.summaryButtonText(), QString::fromUtf8("Making summary report\u2026"));
    ASSERT_TRUE(waitFor([&] { return !m.makingSummary(); }, 120000));
    EXPECT_TRUE(m.messageText().isEmpty()) << m.messageText().toStdString();
    ASSERT_FALSE(h.files->opened.isEmpty());
    const QString html = h.files->opened.last();
    EXPECT_TRUE(html.startsWith(h.tmp.file("summaries"))) << html.toStdString();
    EXPECT_TRUE(QFile::exists(html));
    // Taking off the five characters of ".html" gives the shared base name: day.html becomes
    // day.pdf.
    const QString pdf = html.chopped(5) + ".pdf";
    // The summary's PDF is checked only if it exists, whereas the day report's PDF further down is
    // required.
    if (QFile::exists(pdf)) EXPECT_TRUE(tarvotest::readFile(pdf).startsWith("%PDF-"));

    // The day report on request.
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    // The parent of the card folder is the day folder, which is what the day report command is
    // given.
    h.pickers->folders.push_back(QFileInfo(plan->cardPaths().first()).path());
    m.dayReportOnRequest();
    EXPECT_EQ(m.dayReportsRunning(), 1);
    ASSERT_TRUE(waitFor([&] { return m.dayReportsRunning() == 0; }, 120000));
    EXPECT_TRUE(m.messageText().isEmpty()) << m.messageText().toStdString();
    const QString day = h.files->opened.last();
    EXPECT_TRUE(day.endsWith("day_report.html")) << day.toStdString();
    EXPECT_TRUE(QFile::exists(day));
    const QString dayPdf = day.chopped(5) + ".pdf";
    EXPECT_TRUE(QFile::exists(dayPdf));
    if (QFile::exists(dayPdf)) EXPECT_TRUE(tarvotest::readFile(dayPdf).startsWith("%PDF-"));

    // A cancelled picker makes no report.
    m.dayReportOnRequest();
    // No folder was queued for the picker this time. The count is read straight after the call,
    // where the request above had already raised it to 1.
    EXPECT_EQ(m.dayReportsRunning(), 0);
}

// Each of the three TEST_P bodies runs once with the made-up files and once with the defaults, six
// runs in all; the plain TEST cases are not affected.
INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, JobsQueueHeldCard, testing::Values(Settings::madeUp, Settings::defaults),
                         settingsName);
