// The report and verify commands on a destination whose disk has stopped answering after its
// backup (a FUSE disk whose daemon hangs, a dead share): each asks the disk from a child process
// first, passes over the destination that does not answer or says that it does not, and never
// leaves its thread (or the day-report queue behind it) waiting on that disk for good.
// Each runs twice: over a card of made-up files with the clip pass off, and as a fresh user does,
// with the model's own default settings (clip analysis and the day report on) over a card of real
// clips, whose report on the disk that answers must describe and show them.

#include "JobsHarness.h"

#include "model/AppModel.h"

#include "foundation/Messages.h"
#include "backups/ResumePlanner.h"
#include "job/QueueRules.h"
#include "platform/ChildStat.h"
#include "records/Report.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

constexpr int files = 2;

class ReportDiskAnswers : public ::testing::TestWithParam<Settings> {
protected:
    // A card backed up to two destinations, the first of which then stops answering: its files
    // are copied under the gate, which is mounted in its place.
    void SetUp() override
    {
        if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        const bool defaults = GetParam() == Settings::defaults;
        if (defaults && !tarvotest::haveFfmpeg())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
        h.make(GetParam());
        const QString card = defaults ? h.clipCard("A001", files) : h.card("A001", files, 1000);
        item = h.startOnTwoDisks(card);
        if (!item) {
            ASSERT_TRUE(IsSkipped()) << "the backup could not be started";
            return;
        }
        AppModel& m = *h.model;
        ASSERT_TRUE(h.until([&] { return item->ended && m.dayReportsRunning() == 0 && !m.anyBusy(); }));
        ASSERT_EQ(item->status().phase, tarvo::JobStatus::Phase::done) << item->status().error.value_or("").toStdString();
        ASSERT_TRUE(waitFor([&] { return m.history() && !m.history()->isEmpty(); }));
        const auto plan = item->job->plan();
        ASSERT_TRUE(plan);
        cardPaths = plan->cardPaths();
        cardName = plan->cardName;
        ASSERT_EQ(cardPaths.size(), 2);
        if (defaults) expectClipsDescribed(cardPaths[1], cardName, files);
        const QString disk = h.tmp.file("disk1");
        ASSERT_TRUE(cardPaths[0].startsWith(disk + "/"));
        QDir().mkpath(h.tmp.file("disk1-files"));
        ASSERT_EQ(tarvotest::run("cp", {"-a", disk + "/.", h.tmp.file("disk1-files")}).exitCode, 0);
        // The gate mounts only on an empty folder: the disk's own mount goes first. A look of the
        // window's may hold a path of it for a moment (a walk to its door): the unmount waits for
        // that, and names what of this process still holds it if it never goes.
        ASSERT_TRUE(waitFor([&] { return tarvotest::run("umount", {disk}).exitCode == 0; }, 60000)) << [&] {
            QStringList held;
            for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
                if (fd.symLinkTarget().startsWith(disk)) held << fd.symLinkTarget();
            return "the disk stayed busy: " + held.join(", ").toStdString();
        }();
        h.mounts.removeAll(disk);
        ASSERT_TRUE(QDir(disk).isEmpty());
        gate = std::make_unique<tarvotest::GateCard>(h.tmp.file("disk1-files"), disk, h.tmp.file("hold"),
                                                     tarvotest::GateCard::Stall::stat);
        ASSERT_TRUE(gate->waitMounted(60000)) << gate->log().toStdString();
        dog = std::make_unique<deaddisk::Watchdog>(*gate, deaddisk::watchdogMs);
    }

    void TearDown() override
    {
        if (dog) {
            EXPECT_FALSE(dog->fired()) << "a command waited on the disk that does not answer";
        }
        if (gate) {
            EXPECT_TRUE(QFile::exists(h.tmp.file("hold"))) << "the disk answered before the commands did";
        }
        dog.reset();
    }

    QString silent(const QString& path) const
    {
        return tarvo::Msg::diskNotAnswering(path, tarvo::ChildStat::answerLimit);
    }

    bool answered(AppModel& m) { return waitFor([&] { return m.hasMessage(); }, 60000); }

    // The harness first: the gate over its first disk goes before the disk does.
    JobsHarness h;
    std::shared_ptr<JobItem> item;
    QStringList cardPaths;
    QString cardName;
    std::unique_ptr<tarvotest::GateCard> gate;
    std::unique_ptr<deaddisk::Watchdog> dog;
};

} // namespace

TEST_P(ReportDiskAnswers, TheReportOpensFromTheNextDestinationOrTheMessageNamesTheDiskThatDoesNotAnswer)
{
    AppModel& m = *h.model;
    m.openReport(item);
    ASSERT_TRUE(waitFor([&] { return !h.files->opened.isEmpty() || m.hasMessage(); }, 60000));
    ASSERT_FALSE(h.files->opened.isEmpty()) << m.messageText().toStdString();
    EXPECT_EQ(h.files->opened.last(), tarvo::QueueRules::reportPath(cardPaths[1], cardName));

    // Without the report on the destination that answers: both are named, the first as not answering.
    ASSERT_TRUE(QFile::remove(tarvo::QueueRules::reportPath(cardPaths[1], cardName)));
    const qsizetype opened = h.files->opened.size();
    m.openReport(item);
    ASSERT_TRUE(answered(m));
    EXPECT_EQ(h.files->opened.size(), opened);
    EXPECT_EQ(m.messageText(), QStringLiteral("Report not found on any destination:\n") +
                                   tarvo::QueueRules::reportPath(cardPaths[0], cardName) +
                                   QStringLiteral(" \u2014 its disk does not answer\n") +
                                   tarvo::QueueRules::reportPath(cardPaths[1], cardName));
}

TEST_P(ReportDiskAnswers, VerifyBackupOfAFolderOnADiskThatDoesNotAnswerSaysSo)
{
    AppModel& m = *h.model;
    h.pickers->folders.push_back(cardPaths[0]);
    m.verifyBackup();
    ASSERT_TRUE(answered(m));
    EXPECT_EQ(m.messageText(), silent(cardPaths[0]));
    EXPECT_TRUE(m.verifyItems().empty());
}

TEST_P(ReportDiskAnswers, TheDayReportOfADayFolderOnADiskThatDoesNotAnswerSaysSo)
{
    AppModel& m = *h.model;
    const QString day = QFileInfo(cardPaths[0]).path();
    h.pickers->folders.push_back(day);
    m.dayReportOnRequest();
    ASSERT_TRUE(waitFor([&] { return m.dayReportsRunning() == 0; }, 60000));
    EXPECT_EQ(m.messageText(), QStringLiteral("Could not create the day report: ") + silent(day));
    EXPECT_TRUE(h.files->opened.isEmpty());
}

TEST_P(ReportDiskAnswers, TheSummaryReportIsMadeFromTheDisksThatAnswer)
{
    AppModel& m = *h.model;
    ASSERT_TRUE(m.history() && !m.history()->isEmpty());
    m.setInSummary(m.history()->first().id, true);
    h.alerts->answers = {0}; // "No": this computer only
    m.makeSummaryReport();
    ASSERT_TRUE(waitFor([&] { return !m.makingSummary(); }, 60000)) << "the summary waits on the disk";
    EXPECT_TRUE(m.messageText().isEmpty()) << m.messageText().toStdString();
    ASSERT_FALSE(h.files->opened.isEmpty());
    // The card is read from the destination that answers.
    const QString html = tarvotest::readFile(h.files->opened.last());
    EXPECT_TRUE(html.contains(cardName)) << "the card is missing from the summary";
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, ReportDiskAnswers, testing::Values(Settings::madeUp, Settings::defaults),
                         [](const testing::TestParamInfo<Settings>& info) {
                             return info.param == Settings::defaults ? "DefaultsRealClips" : "MadeUpFiles";
                         });
