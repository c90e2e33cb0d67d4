// A card holding two names that differ only in letter case (CLIPS/A.MOV beside CLIPS/a.mov, as an
// ext4 folder card can), backed up onto a disk whose file system ignores case (exFAT, FAT, a
// folder with case folding on): that disk cannot keep both files, and both copies would go to one
// file there. It fails before anything of the card is written to it, naming the two names, and
// the other disk copies the card as usual; the card is not safe to format.

#include "JobFixture.h"

#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "copy/Manifest.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "backups/BackupVerifier.h"
#include "records/CardRecord.h"
#include "records/HTMLReport.h"
#include "reports/DayReport.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/VolumeFacts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Destination 1 stands for a disk that ignores case (or keeps it); counts how often it is asked.
class SecondDiskFolds : public CopyFaults {
public:
    explicit SecondDiskFolds(bool folds) : folds_(folds) {}
    std::atomic<int> asked{0};
    std::optional<bool> foldsCase(int dest) override
    {
        ++asked;
        return dest == 1 ? folds_ : false;
    }

private:
    bool folds_;
};

const QByteArray upperBytes = tarvotest::randomBytes(3 * kChunk + 11, 31);
const QByteArray lowerBytes = tarvotest::randomBytes(2 * kChunk + 7, 32);

// Every file and folder below folder, hidden ones too, relative to it.
QStringList everythingUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(folder.size() + 1));
    found.sort();
    return found;
}

// The job's end when destination 1 could not hold the card: the first disk holds every card file,
// read back; the second failed, naming the two names, and holds nothing of the card.
void expectSecondDiskRefused(const JobSetup& s, const TarvoJob& job)
{
    const QString reason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    const JobStatus st = job.status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    EXPECT_EQ(st.copySucceeded, std::optional<bool>(false));
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), reason.toStdString());

    const QString first = s.cardPaths()[0];
    EXPECT_EQ(tarvotest::readFile(first + "/CLIPS/A.MOV"), upperBytes);
    EXPECT_EQ(tarvotest::readFile(first + "/CLIPS/a.mov"), lowerBytes);
    const std::optional<TarvoReport> report = job.report();
    ASSERT_TRUE(report);
    for (const TarvoReport::FileEntry& f : report->files)
        EXPECT_TRUE(CopyStates::goodOn(f, 0, report->verified)) << f.path.toStdString();

    // The reference tool finds both names in the first disk's history, and both copies good.
    if (const auto tool = tarvotest::ascMhlVerify(first))
        EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
    else
        std::cout << tarvotest::ascMhlMissing << "\n";

    // The refused disk holds nothing of the card: no card folder, no report, no generation, no
    // checksum list, nor the file that asked it.
    EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[1])) << everythingUnder(s.cardPaths()[1]).join(' ').toStdString();
    for (const QString& name : everythingUnder(s.roots[1]))
        EXPECT_FALSE(name.contains("tarvo-case")) << name.toStdString();

    // The first disk's records name the refusal for the day reports, not every file as failed.
    EXPECT_EQ(CopyStates::failedLines(CardRecord::load(first), first, false),
              QStringList{VolumeFacts::diskNameFromPath(s.roots[1]) + " failed: " + reason});

    // The card's line says it in the system's own words, naming both disks.
    const QList<DiskResult> disks = DiskVerdict::of(*report, {"d1", "d2"});
    const std::optional<QString> text = DiskVerdict::text(disks, true);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toStdString(), "Verified on d1; d2 failed: its file system ignores letter case and cannot keep "
                                   "both CLIPS/A.MOV and CLIPS/a.mov, names on the card that differ only by case");

    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_FALSE(entries.isEmpty());
    const HistoryEntry& e = entries.last();
    ASSERT_EQ(e.destinations.size(), 2);
    EXPECT_FALSE(e.destinations[0].failure);
    EXPECT_EQ(e.destinations[1].failure.value_or("").toStdString(), reason.toStdString());
}

} // namespace

TEST(JobCaseFoldingDisk, ADiskThatIgnoresCaseFailsBeforeTheCopyAndTheOtherHoldsTheCard)
{
    const struct {
        const char* what;
        bool verifyLater; // the read-back left to the job's own verification
    } cases[] = {{"read back by the copy", false}, {"read back by the verification after it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
        tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = c.verifyLater;
        auto faults = std::make_shared<SecondDiskFolds>(true);
        job->engine().setFaults(faults);
        job->run();
        EXPECT_EQ(faults->asked.load(), 2);
        expectSecondDiskRefused(s, *job);
    }
}

// Without such names no disk is asked, and a disk that keeps case holds both names.
TEST(JobCaseFoldingDisk, OnlyACardWithSuchNamesAsksAndADiskThatKeepsCaseHoldsBoth)
{
    const struct {
        const char* what;
        bool pair;
        int asked;
    } cases[] = {{"no two names alike", false, 0}, {"two names alike, disks that keep case", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobSetup s;
        tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
        if (c.pair)
            tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
        JobConfig config = s.config();
        config.analyzeClips = false;
        auto job = s.job(config);
        job->deferVerifyOverride = false;
        auto faults = std::make_shared<SecondDiskFolds>(!c.pair);
        job->engine().setFaults(faults);
        job->run();
        EXPECT_EQ(faults->asked.load(), c.asked);
        const JobStatus st = job->status();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        EXPECT_TRUE(st.diskFailures.isEmpty());
        if (c.pair)
            for (const QString& path : s.cardPaths())
                EXPECT_EQ(tarvotest::readFile(path + "/CLIPS/a.mov"), lowerBytes);
    }
}

// An append whose new file differs only in case from a file the backup holds: the whole card is
// what the disk would have to keep, so the disk that ignores case fails before the new file is
// written there (it would land on the earlier copy's name), and the other disk takes it.
TEST(JobCaseFoldingDisk, AnAppendOfSuchANameFailsTheDiskThatIgnoresCase)
{
    JobSetup s;
    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    JobConfig first = s.config();
    first.analyzeClips = false;
    {
        auto job = s.job(first);
        job->deferVerifyOverride = false;
        job->engine().setFaults(std::make_shared<SecondDiskFolds>(true));
        job->run();
        ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
    }
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    JobConfig c = first;
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->deferVerifyOverride = false;
    auto faults = std::make_shared<SecondDiskFolds>(true);
    append->engine().setFaults(faults);
    append->run();
    EXPECT_EQ(faults->asked.load(), 2);
    const JobStatus st = append->status();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov").toStdString());
    EXPECT_EQ(tarvotest::readFile(s.cardPaths()[0] + "/CLIPS/a.mov"), lowerBytes);
    EXPECT_EQ(tarvotest::readFile(s.cardPaths()[1] + "/CLIPS/A.MOV"), upperBytes);
    EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[1] + "/CLIPS/a.mov"));
    EXPECT_TRUE(partFilesUnder(s.cardPaths()[1]).isEmpty());
}

// The same on a real exFAT disk (a loop device mounted through FUSE; skipped where that is not
// permitted): the disk itself is asked whether it ignores case.
TEST(JobCaseFoldingDisk, AnExFatDiskFailsBeforeTheCopy)
{
    tarvotest::ExfatFuseVolume disk(256 << 20);
    if (!disk.ready())
        GTEST_SKIP() << disk.why().toStdString();
    JobSetup s;
    s.roots[1] = disk.file("DEST");
    ASSERT_TRUE(QDir().mkpath(s.roots[1]));
    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    JobConfig config = s.config();
    config.analyzeClips = false;
    auto job = s.job(config);
    job->deferVerifyOverride = false;
    job->run();
    expectSecondDiskRefused(s, *job);
}

namespace {

// Kills the run while the question to a disk stands in its folder, and says where that was.
class KilledDuringTheCaseCheck : public CopyFaults {
public:
    QString folder;
    void whileCaseProbe(int, const QString& in) override
    {
        folder = in;
        throw SimulatedCrash();
    }
};

// Verify backup and the reference tool on a card folder: every file matches, nothing is extra.
void expectClean(const QString& cardPath)
{
    SCOPED_TRACE(cardPath.toStdString());
    const VerifyResult r = BackupVerifier::verify(cardPath, kChunk, {}, [] { return false; });
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(r.extra.isEmpty()) << r.extra.join(' ').toStdString();
    if (const auto tool = tarvotest::ascMhlVerify(cardPath))
        EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
    else
        std::cout << tarvotest::ascMhlMissing << "\n";
}

} // namespace

// A run killed while it asks a disk whether it ignores case leaves the file it asked with where
// no backup sees it: beside the card folder, not in it. The append done again afterwards, Verify
// backup and the reference tool find every card folder clean.
TEST(JobCaseFoldingDisk, AKillDuringTheCaseCheckLeavesNothingInTheCardFolder)
{
    JobSetup s;
    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    JobConfig first = s.config();
    first.analyzeClips = false;
    {
        auto job = s.job(first);
        job->deferVerifyOverride = false;
        job->run();
        ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
    }
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    JobConfig c = first;
    c.appendInto = s.cardPaths();
    {
        auto killed = s.job(c);
        killed->deferVerifyOverride = false;
        auto faults = std::make_shared<KilledDuringTheCaseCheck>();
        killed->engine().setFaults(faults);
        killed->run();
        EXPECT_EQ(killed->status().error.value_or("").toStdString(), "simulated crash");
        // The question's file stays, as a kill leaves it: beside the card folder.
        EXPECT_EQ(faults->folder, QFileInfo(s.cardPaths()[0]).path());
        QStringList left = QDir(faults->folder).entryList({".tarvo-case-probe-*"}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(left.size(), 1);
    }
    for (const QString& path : s.cardPaths())
        for (const QString& name : everythingUnder(path))
            EXPECT_FALSE(name.contains("tarvo-case")) << name.toStdString();

    auto again = s.job(c);
    again->deferVerifyOverride = false;
    again->run();
    const JobStatus st = again->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    for (const QString& path : s.cardPaths()) {
        EXPECT_EQ(tarvotest::readFile(path + "/CLIPS/a.mov"), lowerBytes);
        expectClean(path);
    }
}

// An append whose new file differs only in case from one the backup holds on a real exFAT disk:
// the disk finds the earlier copy at the new name, which is no file that "no report knows" but
// the two names it cannot keep. The disk fails for that, in the fresh run's words, and keeps its
// backup as it was; the other disk takes the new file.
TEST(JobCaseFoldingDisk, AnAppendOfSuchANameOntoAnExFatDiskSaysWhy)
{
    tarvotest::ExfatFuseVolume disk(256 << 20);
    if (!disk.ready())
        GTEST_SKIP() << disk.why().toStdString();
    JobSetup s;
    s.roots[1] = disk.file("DEST");
    ASSERT_TRUE(QDir().mkpath(s.roots[1]));
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    JobConfig first = s.config();
    first.analyzeClips = false;
    {
        auto job = s.job(first);
        job->deferVerifyOverride = false;
        job->run();
        ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
    }
    QMap<QString, QByteArray> before;
    for (const QString& name : everythingUnder(s.cardPaths()[1]))
        before.insert(name, QFileInfo(s.cardPaths()[1] + "/" + name).isFile() ? tarvotest::readFile(s.cardPaths()[1] + "/" + name)
                                                                             : QByteArray("folder"));

    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    JobConfig c = first;
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->deferVerifyOverride = false;
    append->run();
    const JobStatus st = append->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov").toStdString());
    EXPECT_EQ(tarvotest::readFile(s.cardPaths()[0] + "/CLIPS/A.MOV"), upperBytes);
    expectClean(s.cardPaths()[0]);

    // The exFAT disk keeps its backup as it was: no new file, report or generation.
    QMap<QString, QByteArray> after;
    for (const QString& name : everythingUnder(s.cardPaths()[1]))
        after.insert(name, QFileInfo(s.cardPaths()[1] + "/" + name).isFile() ? tarvotest::readFile(s.cardPaths()[1] + "/" + name)
                                                                            : QByteArray("folder"));
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_TRUE(after == before);
    expectClean(s.cardPaths()[1]);
}

namespace {

// The day report the job wrote on the refused disk: it names the card and why, from the record
// kept in that disk's day folder, and never calls the day all verified. atAppend: the disk holds
// the card as it was before an append it was refused.
void expectRefusedDaysReport(const QString& refusedRoot, const QString& reason, bool atAppend)
{
    const QString day = refusedRoot + "/2024-05-01";
    const QString page = day + "/_REPORT/" + DayReport::htmlName("2024-05-01");
    ASSERT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    const QString html = QString::fromUtf8(tarvotest::readFile(page));
    const DayModel model = DayReport::load(day);
    const QList<DayReport::Problem> problems = DayReport::problems(model);
    ASSERT_EQ(problems.size(), 1) << html.toStdString();
    EXPECT_EQ(problems[0].card, "A001");
    EXPECT_TRUE(problems[0].bad);
    const QString line = atAppend ? Msg::appendRefusedOnThisDisk(reason, problems[0].text.section(' ', 4, 5))
                                  : Msg::cardRefusedOnThisDisk(reason);
    EXPECT_EQ(problems[0].text.toStdString(), line.toStdString());
    EXPECT_TRUE(html.contains(HTMLReport::esc(line))) << html.toStdString();
    EXPECT_TRUE(html.contains(atAppend ? DayReport::appendRefusedState : DayReport::refusedHereState)) << html.toStdString();
    EXPECT_FALSE(html.contains("ALL VERIFIED"));
    EXPECT_FALSE(html.contains(">verified<")) << html.toStdString();
    const DayTally tally = model.tally();
    EXPECT_EQ(tally.cards, 1);
    EXPECT_EQ(tally.withErrors, 1) << tally.summary().toStdString();
    EXPECT_EQ(tally.verified, 0) << tally.summary().toStdString();
}

// A card of two names that differ only by case backed up with day reports, the second disk refused
// for it; the configuration of that backup.
JobConfig backUpWithTheSecondDiskRefused(JobSetup& s)
{
    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    JobConfig first = s.config();
    first.analyzeClips = false;
    first.dayReport = true;
    auto job = s.job(first);
    job->deferVerifyOverride = false;
    job->engine().setFaults(std::make_shared<SecondDiskFolds>(true));
    job->run();
    expectSecondDiskRefused(s, *job);
    return first;
}

// The card as the window inspects it before the append: its new files are offered for the earlier
// backup, with the refused disk neither holding a folder of it nor needed.
void expectAppendOffered(const JobSetup& s)
{
    ASSERT_EQ(s.historyEntries().size(), 1);
    const CardInsight insight = s.examinedAsACard();
    ASSERT_FALSE(insight.error) << insight.error->toStdString();
    ASSERT_TRUE(insight.match);
    EXPECT_EQ(insight.match->kind, HistoryMatchKind::newFiles);
    EXPECT_TRUE(insight.appendReachable);
    EXPECT_TRUE(AppendRules::offer(insight)) << "no append is offered";
}

} // namespace

// An append after the backup refused a disk for letter case: that disk holds no card folder of
// the backup, by design, and is connected all along. The card's new files are offered for the
// backup; the append says in its words that the refused disk is left out, not as a backup that
// is "not available" on a drive to connect; the other disk takes the new file, and the card
// history still names the refusal, so that the next append says the same. A card file added
// later with nothing new for the other disk ends the same way. The refused disk's day report
// names the card and why.
TEST(JobCaseFoldingDisk, AnAppendAfterADiskWasRefusedGoesToTheOtherDisk)
{
    JobSetup s;
    const QString caseReason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    const JobConfig first = backUpWithTheSecondDiskRefused(s);
    expectRefusedDaysReport(s.roots[1], caseReason, false);
    const QString words = Msg::appendDiskRefusedForCase(VolumeFacts::diskNameFromPath(s.roots[1]), caseReason, 1);

    const QByteArray newBytes = tarvotest::randomBytes(kChunk + 5, 33);
    tarvotest::writeFile(s.card + "/CLIPS/B.MOV", newBytes);
    expectAppendOffered(s);
    const struct {
        const char* what;
        bool newFile;
    } cases[] = {{"a new file on the card", true}, {"nothing new on the card", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobConfig config = first;
        config.appendInto = s.cardPaths(); // as the window takes them from the card history
        auto append = s.job(config);
        append->deferVerifyOverride = false;
        auto faults = std::make_shared<SecondDiskFolds>(true);
        append->engine().setFaults(faults);
        append->run();
        const JobStatus st = append->status();
        EXPECT_NE(st.phase, P::failed) << st.error.value_or("").toStdString();
        EXPECT_FALSE(st.error) << st.error->toStdString();
        EXPECT_EQ(st.warning.value_or("").toStdString(), words.toStdString());
        EXPECT_FALSE(st.safeToFormat);
        ASSERT_EQ(st.diskFailures.size(), 2);
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_EQ(st.diskFailures[1].toStdString(), caseReason.toStdString());
        if (c.newFile)
            EXPECT_EQ(st.phase, P::done);
        else
            EXPECT_NE(st.note.value_or(""), "Nothing new \u2014 the backup is complete.");

        EXPECT_EQ(tarvotest::readFile(s.cardPaths()[0] + "/CLIPS/B.MOV"), newBytes);
        if (const auto tool = tarvotest::ascMhlVerify(s.cardPaths()[0]))
            EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[1]));
        expectRefusedDaysReport(s.roots[1], caseReason, false);

        const QList<HistoryEntry> entries = s.historyEntries();
        ASSERT_EQ(entries.size(), 1);
        ASSERT_EQ(entries[0].destinations.size(), 2);
        EXPECT_FALSE(entries[0].destinations[0].failure);
        EXPECT_EQ(entries[0].destinations[1].failure.value_or("").toStdString(), caseReason.toStdString());
        EXPECT_FALSE(entries[0].verified);
    }
}

// On a real exFAT disk: the backup whole on both disks, then an append of a name that differs
// only by case from one the backup holds refuses the exFAT disk, which keeps the backup as it
// was (one generation, the other disk two). A later append of a new clip is offered, leaves the
// exFAT disk out in words, and copies and verifies the clip on the other disk, whose ASC MHL
// history stays valid; the exFAT disk keeps its backup as it was, and its day report names the
// card and why instead of calling it verified.
TEST(JobCaseFoldingDisk, AnAppendAfterAnAppendRefusedTheExFatDiskGoesToTheOtherDisk)
{
    tarvotest::ExfatFuseVolume disk(256 << 20);
    if (!disk.ready())
        GTEST_SKIP() << disk.why().toStdString();
    JobSetup s;
    s.roots[1] = disk.file("DEST");
    ASSERT_TRUE(QDir().mkpath(s.roots[1]));
    tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
    JobConfig first = s.config();
    first.analyzeClips = false;
    first.dayReport = true;
    {
        auto job = s.job(first);
        job->deferVerifyOverride = false;
        job->run();
        ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
    }
    const QString caseReason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    JobConfig config = first;
    config.appendInto = s.cardPaths();
    tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
    {
        auto append = s.job(config);
        append->deferVerifyOverride = false;
        append->run();
        const JobStatus st = append->status();
        ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2);
        ASSERT_EQ(st.diskFailures[1].toStdString(), caseReason.toStdString());
    }
    expectRefusedDaysReport(s.roots[1], caseReason, true);
    QMap<QString, QByteArray> before;
    for (const QString& name : everythingUnder(s.cardPaths()[1]))
        before.insert(name, QFileInfo(s.cardPaths()[1] + "/" + name).isFile() ? tarvotest::readFile(s.cardPaths()[1] + "/" + name)
                                                                             : QByteArray("folder"));

    const QByteArray newBytes = tarvotest::randomBytes(kChunk + 5, 33);
    tarvotest::writeFile(s.card + "/CLIPS/B.MOV", newBytes);
    expectAppendOffered(s);
    auto append = s.job(config);
    append->deferVerifyOverride = false;
    append->run();
    const JobStatus st = append->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.error) << st.error.value_or("").toStdString();
    EXPECT_EQ(st.warning.value_or("").toStdString(),
              Msg::appendDiskRefusedForCase(VolumeFacts::diskNameFromPath(s.roots[1]), caseReason, 1).toStdString());
    EXPECT_FALSE(st.safeToFormat);
    EXPECT_EQ(st.copySucceeded, std::optional<bool>(true));
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), caseReason.toStdString());

    // The other disk holds the new clip, read back, in a third generation of a valid history.
    const QString good = s.cardPaths()[0];
    EXPECT_EQ(tarvotest::readFile(good + "/CLIPS/B.MOV"), newBytes);
    const std::optional<TarvoReport> report = append->report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->verified);
    for (const TarvoReport::FileEntry& f : report->files)
        EXPECT_TRUE(CopyStates::goodOn(f, 0, report->verified)) << f.path.toStdString();
    const VerifyResult v = BackupVerifier::verify(good, kChunk, {}, [] { return false; });
    EXPECT_TRUE(v.success());
    EXPECT_EQ(v.generations, 3);
    EXPECT_TRUE(v.extra.isEmpty()) << v.extra.join(' ').toStdString();
    if (const auto tool = tarvotest::ascMhlVerify(good))
        EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
    else
        std::cout << tarvotest::ascMhlMissing << "\n";
    if (tarvotest::hasTool("xmllint")) {
        const QString xsd = tarvotest::ascMhlDir() + "/ASCMHL.xsd";
        const QStringList generations = QDir(good + "/ascmhl").entryList({"*.mhl"}, QDir::Files);
        EXPECT_EQ(generations.size(), 3);
        for (const QString& name : generations) {
            const auto lint = tarvotest::run("xmllint", {"--noout", "--nonet", "--schema", xsd, good + "/ascmhl/" + name});
            EXPECT_EQ(lint.exitCode, 0) << name.toStdString() << "\n" << lint.err.toStdString();
        }
    }

    // The exFAT disk keeps its backup as it was: no new file, report or generation; its day
    // report still names the card and why.
    QMap<QString, QByteArray> after;
    for (const QString& name : everythingUnder(s.cardPaths()[1]))
        after.insert(name, QFileInfo(s.cardPaths()[1] + "/" + name).isFile() ? tarvotest::readFile(s.cardPaths()[1] + "/" + name)
                                                                            : QByteArray("folder"));
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_TRUE(after == before);
    expectClean(s.cardPaths()[1]);
    expectRefusedDaysReport(s.roots[1], caseReason, true);

    const QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_EQ(entries[0].destinations.size(), 2);
    EXPECT_FALSE(entries[0].destinations[0].failure);
    EXPECT_EQ(entries[0].destinations[1].failure.value_or("").toStdString(), caseReason.toStdString());
}

namespace {

// Every file of a card folder's _REPORT of generation `g` that tells the run: the text, the JSON,
// the HTML and the page printed to PDF (the test's printer writes the page it is given).
struct RunRecords {
    QString text, html, pdf;
    QJsonObject json;
};

RunRecords recordsOf(const QString& cardPath, int g)
{
    const QString dir = cardPath + "/_REPORT/";
    RunRecords r;
    r.text = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::textName(g)));
    r.html = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::htmlName("A001", g)));
    r.pdf = QString::fromUtf8(tarvotest::readFile(dir + TarvoReport::pdfName("A001", g)));
    r.json = QJsonDocument::fromJson(tarvotest::readFile(dir + TarvoReport::jsonName(g))).object();
    return r;
}

// The window's line of a finished job with a failed disk: the status's failures by the disks as
// the job was given them (JobCardState::diskText).
std::optional<QString> windowText(const JobStatus& st, const JobConfig& config, bool verified)
{
    QList<DiskResult> disks;
    for (qsizetype i = 0; i < st.diskFailures.size(); ++i)
        disks.append(DiskResult{QFileInfo(config.destRoots.value(i)).fileName(), st.diskFailures[i].isEmpty(),
                                st.diskFailures[i].isEmpty() ? std::nullopt : std::optional(st.diskFailures[i])});
    return DiskVerdict::text(disks, verified);
}

} // namespace

// Appends onto an ext4 disk and a real exFAT disk, with either listed first: the first append
// refuses the exFAT disk for letter case, the next leaves it out. Each append's records on the
// ext4 disk tell the run as it was, as the window tells it: the ext4 disk holds the files, read
// back; the exFAT disk failed for letter case (refused by this run, or named as left out of it);
// one verdict, "do not format the card", and no time the card became safe to format. The day
// report on the ext4 disk names the exFAT disk, not the ext4 disk, as failed.
TEST(JobCaseFoldingDisk, TheGoodDisksRecordsOfAnAppendThatLeftTheExFatDiskOutTellTheRun)
{
    for (const bool exFatFirst : {true, false}) {
        SCOPED_TRACE(exFatFirst ? "the exFAT disk listed first" : "the exFAT disk listed second");
        JobSetup s;
        tarvotest::ExfatFuseVolume disk(256 << 20);
        if (!disk.ready())
            GTEST_SKIP() << disk.why().toStdString();
        const QString good = s.tmp.file("FLOWDST1");
        const QString folding = disk.file("FLOWDST2");
        ASSERT_TRUE(QDir().mkpath(good));
        ASSERT_TRUE(QDir().mkpath(folding));
        s.roots = exFatFirst ? QStringList{folding, good} : QStringList{good, folding};
        const int g = exFatFirst ? 1 : 0;
        const QString goodPath = s.cardPaths()[g];
        const QString foldingPath = s.cardPaths()[1 - g];
        tarvotest::writeFile(s.card + "/CLIPS/A.MOV", upperBytes);
        JobConfig first = s.config();
        first.analyzeClips = false;
        first.dayReport = true;
        {
            auto job = s.job(first);
            job->deferVerifyOverride = false;
            job->run();
            ASSERT_TRUE(job->status().safeToFormat) << job->status().warning.value_or("").toStdString();
        }
        const QString reason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
        const QString verdict = "Verified on FLOWDST1; FLOWDST2 failed: " + Msg::diskFailureInWords(reason);
        JobConfig config = first;
        config.appendInto = s.cardPaths();
        // Generation 2 refuses the exFAT disk; generation 3 leaves it out.
        tarvotest::writeFile(s.card + "/CLIPS/a.mov", lowerBytes);
        for (const int generation : {2, 3}) {
            SCOPED_TRACE(generation == 2 ? "the append that refuses the disk" : "the append that leaves it out");
            if (generation == 3)
                tarvotest::writeFile(s.card + "/CLIPS/B.MOV", tarvotest::randomBytes(kChunk + 5, 33));
            auto append = s.job(config);
            append->deferVerifyOverride = false;
            append->run();
            const JobStatus st = append->status();
            ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
            EXPECT_FALSE(st.safeToFormat);
            ASSERT_EQ(st.diskFailures.size(), 2);
            EXPECT_TRUE(st.diskFailures[g].isEmpty()) << st.diskFailures[g].toStdString();
            EXPECT_EQ(st.diskFailures[1 - g].toStdString(), reason.toStdString());
            EXPECT_EQ(windowText(st, config, true).value_or("").toStdString(), verdict.toStdString());

            const RunRecords r = recordsOf(goodPath, generation);
            ASSERT_FALSE(r.text.isEmpty());
            EXPECT_TRUE(r.text.startsWith(QString::fromUtf8("OFFLOAD REPORT — FAILED\n"))) << r.text.toStdString();
            EXPECT_EQ(r.text.count("\nDisks:"), 1) << r.text.toStdString();
            EXPECT_TRUE(r.text.contains("\nDisks:       " + verdict + QString::fromUtf8(" — do not format the card.\n")))
                << r.text.toStdString();
            EXPECT_FALSE(r.text.contains("Safe to format after")) << r.text.toStdString();
            EXPECT_FALSE(r.text.contains("UNFINISHED")) << r.text.toStdString();
            const QRegularExpression goodLine("\nDestination: " + QRegularExpression::escape(goodPath) +
                                              " \\[[^\\]]+\\]  ok [1-9][0-9]*  failed 0  verify: read-back\n");
            EXPECT_TRUE(r.text.contains(goodLine)) << r.text.toStdString();
            const QString outLine = generation == 2
                ? "\nDestination: " + foldingPath + " ["
                : "\nDestination: " + foldingPath + "  " + Msg::diskLeftOutOfAppend(reason) + "\n";
            EXPECT_TRUE(r.text.contains(outLine)) << r.text.toStdString();
            if (generation == 2)
                EXPECT_TRUE(r.text.contains("]  FAILED: " + Msg::diskFailureInWords(reason) + "\n")) << r.text.toStdString();
            // The exFAT disk is called failed once, in the one word its verdict uses, whether the
            // run failed it or left it out.
            EXPECT_EQ(r.text.count("FAILED: "), 1) << r.text.toStdString();
            EXPECT_FALSE(r.text.contains("REFUSED")) << r.text.toStdString();

            // The JSON: the ext4 disk holds its copies and carries no failure; the exFAT disk is
            // failed, or left out, for letter case.
            bool goodSeen = false;
            for (const QJsonValue& v : r.json["destinations"].toArray()) {
                const QJsonObject d = v.toObject();
                if (d["cardPath"].toString() == goodPath) {
                    goodSeen = true;
                    EXPECT_FALSE(d.contains("failure")) << d["failure"].toString().toStdString();
                    EXPECT_GE(d["filesOK"].toInt(), 1);
                    EXPECT_EQ(d["filesFailed"].toInt(), 0);
                } else {
                    EXPECT_EQ(d["failure"].toString().toStdString(), reason.toStdString());
                }
            }
            EXPECT_TRUE(goodSeen);
            EXPECT_FALSE(r.json.contains("safeToFormatSeconds"));
            const QJsonArray out = r.json["leftOut"].toArray();
            if (generation == 3) {
                ASSERT_EQ(out.size(), 1);
                EXPECT_EQ(out[0].toObject()["cardPath"].toString(), foldingPath);
                EXPECT_EQ(out[0].toObject()["reason"].toString(), reason);
                // The disk left out stands among the destinations as well, marked as left out,
                // every file pending there: read by the format's own keys the backup is not whole.
                const QJsonArray dests = r.json["destinations"].toArray();
                ASSERT_EQ(dests.size(), 2);
                EXPECT_EQ(dests[1].toObject()["cardPath"].toString(), foldingPath);
                EXPECT_TRUE(dests[1].toObject()["leftOut"].toBool());
                for (const QJsonValue& f : r.json["files"].toArray())
                    EXPECT_EQ(f.toObject()["destinations"].toArray().last().toString(), "pending");
            } else {
                EXPECT_TRUE(out.isEmpty());
            }

            // The HTML and the page printed to PDF: the same verdict, the ext4 disk's row its
            // count, the exFAT disk's row why.
            for (const QString& page : {r.html, r.pdf}) {
                EXPECT_TRUE(page.contains("<span class=\"badge bad\">FAILED</span>")) << page.toStdString();
                EXPECT_TRUE(page.contains(HTMLReport::esc(verdict + QString::fromUtf8(" — do not format the card."))))
                    << page.toStdString();
                EXPECT_FALSE(page.contains("safe to format after")) << page.toStdString();
                const qsizetype row = page.indexOf("<tr><td><bdi>FLOWDST2</bdi></td>");
                ASSERT_GE(row, 0) << page.toStdString();
                const QString cells = page.mid(row, page.indexOf("</tr>", row) - row);
                EXPECT_TRUE(cells.contains(generation == 2 ? HTMLReport::esc("FAILED: " + Msg::diskFailureInWords(reason))
                                                           : HTMLReport::esc(Msg::diskLeftOutOfAppend(reason))))
                    << cells.toStdString();
                const qsizetype goodRow = page.indexOf("<tr><td><bdi>FLOWDST1</bdi></td>");
                ASSERT_GE(goodRow, 0) << page.toStdString();
                EXPECT_FALSE(page.mid(goodRow, page.indexOf("</tr>", goodRow) - goodRow).contains("FAILED"));
            }

            // The ext4 disk's day report: the card with errors, the exFAT disk named as failed.
            const DayModel day = DayReport::load(QFileInfo(goodPath).path());
            const QList<DayReport::Problem> problems = DayReport::problems(day);
            QStringList texts;
            for (const DayReport::Problem& p : problems)
                texts << p.card + ": " + p.text;
            EXPECT_TRUE(texts.contains("A001: " + verdict + QString::fromUtf8(" — do not format the card")))
                << texts.join('\n').toStdString();
            for (const QString& t : texts)
                EXPECT_FALSE(t.contains("FLOWDST1 failed")) << t.toStdString();
            EXPECT_EQ(day.tally().withErrors, 1) << day.tally().summary().toStdString();
        }
        if (const auto tool = tarvotest::ascMhlVerify(goodPath))
            EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
        else
            std::cout << tarvotest::ascMhlMissing << "\n";
    }
}

// The child: an append that leaves the refused disk out, stopped once its PDF report is written.
TEST(JobCaseFoldingKilledChild, StopsOnceTheAppendsPDFReportIsWritten)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the JobCaseFoldingDisk tests";
    const QString folder = QFile::decodeName(base);
    JobConfig c(folder + "/card", {folder + "/d1", folder + "/d2"});
    c.cardName = "A001";
    c.date = "2024-05-01";
    c.historyFolder = folder + "/history";
    c.dayReport = true;
    c.analyzeClips = false;
    c.appendInto = QStringList{folder + "/d1/2024-05-01/A001", folder + "/d2/2024-05-01/A001"};
    TarvoOptions o = TarvoJob::optionsFor(c);
    o.chunkSize = kChunk;
    o.bufferCount = 4;
    o.allowSameDevice = true;
    o.allowSourceVolume = true;
    auto job = TarvoJob::make(c, o);
    job->onVerifySession = [](const std::shared_ptr<VerifySession>& session) {
        session->setFaults(std::make_shared<OwnDisks>());
    };
    FakePrinter printer;
    job->printer = &printer;
    job->deferVerifyOverride = false;
    job->engine().setFaults(std::make_shared<SecondDiskFolds>(true));
    job->afterPDFReport = [&folder](const QString&) { stopForTheKill(folder); };
    job->run();
    ADD_FAILURE() << "the job was to be killed";
}

// An append that left the disk refused for letter case out, killed once its PDF report was
// written: its copies on the other disk are proven, its end record written, its history's end
// not. Finish is offered; it
// says, in a finish's words, that the refused disk is left out, and ends the run on the other
// disk: its end record, its PDF report, its day report naming the card. Nothing is left to
// finish then, and Finish is not offered again.
TEST(JobCaseFoldingDisk, AFinishOfAnAppendKilledInItsReportsEndsItOnTheOtherDisk)
{
    JobSetup s;
    const JobConfig first = backUpWithTheSecondDiskRefused(s);
    tarvotest::writeFile(s.card + "/CLIPS/B.MOV", tarvotest::randomBytes(kChunk + 5, 33));
    ASSERT_TRUE(killJobChild(s, "JobCaseFoldingKilledChild.*", "pdf"));

    const QString good = s.cardPaths()[0];
    const QString pdf = good + "/_REPORT/" + TarvoReport::pdfName("A001", 2);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    // The end record comes before the PDF report: a PDF report is written only once the verdict
    // is final.
    ASSERT_TRUE(ManifestFile::closes(ManifestFile::read(good), 2));
    {
        const QList<HistoryEntry> history = s.historyEntries();
        ASSERT_EQ(history.size(), 1);
        EXPECT_TRUE(history[0].reportsUnfinished);
        const HistoryStore store(s.history, 5, 5000);
        const CardInsight insight = CardExaminer::inspect(s.card, store, history);
        ASSERT_TRUE(AppendRules::offer(insight));
        ASSERT_TRUE(AppendRules::isResume(*insight.match));
    }
    // The day report on the good disk does not list the card yet: the killed run wrote none.
    const QString dayPath = QFileInfo(good).path();
    ASSERT_TRUE(DayReport::load(dayPath).cards().isEmpty() ||
                DayReport::load(dayPath).cards().constFirst().name() == "A001");

    const QString caseReason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    JobConfig config = first;
    config.appendInto = s.cardPaths();
    auto finish = s.job(config);
    finish->deferVerifyOverride = false;
    finish->engine().setFaults(std::make_shared<SecondDiskFolds>(true));
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.error) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    EXPECT_EQ(st.warning.value_or("").toStdString(),
              Msg::finishDiskRefusedForCase(VolumeFacts::diskNameFromPath(s.roots[1]), caseReason, 1).toStdString());
    ASSERT_EQ(st.diskFailures.size(), 2);
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_EQ(st.diskFailures[1].toStdString(), caseReason.toStdString());

    // The run ended on the good disk: its end record, and its day report names the card.
    EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(good), 2));
    QStringList names;
    for (const DayCard& card : DayReport::load(dayPath).cards())
        names << card.name();
    EXPECT_EQ(names, QStringList{"A001"}) << dayPath.toStdString();
    EXPECT_FALSE(QFileInfo::exists(s.cardPaths()[1]));
    expectRefusedDaysReport(s.roots[1], caseReason, false);

    // Nothing is left to finish: Finish is not offered again.
    const QList<HistoryEntry> after = s.historyEntries();
    ASSERT_EQ(after.size(), 1);
    EXPECT_FALSE(after[0].reportsUnfinished);
    EXPECT_FALSE(after[0].unfinished);
    ASSERT_EQ(after[0].destinations.size(), 2);
    EXPECT_EQ(after[0].destinations[1].failure.value_or("").toStdString(), caseReason.toStdString());
    const HistoryStore store(s.history, 5, 5000);
    const CardInsight done = CardExaminer::inspect(s.card, store, after);
    EXPECT_FALSE(done.match && AppendRules::offer(done) && AppendRules::isResume(*done.match));
}
