// A backup that dies in the middle (a crash, a power cut, kill -9) leaves a history record that
// knows the card: the card is recognised afterwards, "Finish interrupted backup" is offered for
// it, and the finish completes the same card folders. A later complete backup of the card settles
// the interrupted record.

#include "JobFixture.h"

#include "cards/CardFingerprint.h"
#include "cards/CardExaminer.h"
#include "cards/CardRules.h"
#include "cards/HistoryText.h"
#include "cards/HistoryView.h"
#include "copy/Scanner.h"
#include "copy/Space.h"
#include "media/ClipDetector.h"
#include "foundation/Errors.h"
#include "backups/AppendPlanner.h"
#include "job/JobProgress.h"
#include "support/HeldFolder.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <thread>

#include <gtest/gtest.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

const QStringList cardFiles{"DCIM/100CANON/IMG_0001.CR3", "PRIVATE/M4ROOT/CLIP/C0001.MP4",
                            "PRIVATE/M4ROOT/CLIP/C0002.MP4", "ONE.BIN"};

// Where the process dies: inside the copy of the large clip, or as the read-back begins.
enum class Death { copy, verification };

// The faults of one run: each chunk read is seen by `chunkRead`, and the run dies where asked.
class DyingRun : public CopyFaults {
public:
    explicit DyingRun(Death at) : at_(at) {}
    std::function<void()> firstChunk;

    void afterChunkRead(int) override
    {
        if (++chunks_ == 1 && firstChunk)
            firstChunk();
    }
    bool crashAfterBlock(int, int64_t) override { return at_ == Death::copy && chunks_ >= 12; }
    void beforeReadBack() override
    {
        if (at_ == Death::verification)
            throw SimulatedCrash();
    }

private:
    Death at_;
    std::atomic<int> chunks_{0};
};

// The card's files sorted by path, as the history keeps them.
QList<SourceFile> sortedFiles(QList<SourceFile> files)
{
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return CardFingerprint::utf16Less(a.relPath, b.relPath); });
    return files;
}

QStringList describe(const QList<SourceFile>& files)
{
    QStringList out;
    for (const SourceFile& f : files)
        out << f.relPath + QString(" %1 %2").arg(f.size).arg(f.ticks());
    return out;
}

// Runs the setup's backup (read-back in the copy run) until it dies where asked; the history's
// entry as it was when the card's first chunk had been read.
std::optional<HistoryEntry> dieDuringBackup(JobSetup& s, Death at, std::optional<QList<SourceFile>>* listAtFirstChunk)
{
    JobConfig c = s.config();
    c.analyzeClips = false;
    auto job = s.job(c);
    job->deferVerifyOverride = false;
    auto faults = std::make_shared<DyingRun>(at);
    std::optional<HistoryEntry> seen;
    faults->firstChunk = [&] {
        const QList<HistoryEntry> entries = s.historyEntries();
        if (entries.size() == 1) {
            seen = entries[0];
            *listAtFirstChunk = HistoryStore(s.history, 5, 5000).readFileList(entries[0]);
        }
    };
    job->engine().setFaults(faults);
    job->run();
    EXPECT_EQ(job->status().phase, P::failed);
    EXPECT_EQ(job->status().error.value_or(""), "simulated crash");
    return seen;
}

QString name(Death at) { return at == Death::copy ? "killed during the copy" : "killed during the verification"; }

} // namespace

// The start record carries the card's file list and fingerprint before the first byte is copied,
// so the card of a backup that died is recognised as the one it was copying and can be finished;
// the finish completes the same card folders, and only its verification makes it safe to format.
TEST(JobInterruptedCard, AKilledBackupIsRecognisedAndFinishedInTheSameFolders)
{
    for (const Death at : {Death::copy, Death::verification}) {
        SCOPED_TRACE(name(at).toStdString());
        JobSetup s;
        const SourceScan scan = Scanner::scan(s.card);
        std::optional<QList<SourceFile>> listAtStart;
        const std::optional<HistoryEntry> atStart = dieDuringBackup(s, at, &listAtStart);

        // Before the first byte: the record, its fingerprint and its file list are on disk.
        ASSERT_TRUE(atStart) << "no start record when the copy began";
        EXPECT_TRUE(atStart->unfinished);
        EXPECT_EQ(atStart->fingerprint, CardFingerprint::compute(scan.files).fingerprint);
        ASSERT_TRUE(listAtStart) << "the start record's file list is missing";
        EXPECT_EQ(describe(*listAtStart).join('\n').toStdString(), describe(sortedFiles(scan.files)).join('\n').toStdString());

        // After the death: the one entry, still unfinished, with the same list.
        const QList<HistoryEntry> history = s.historyEntries();
        ASSERT_EQ(history.size(), 1);
        EXPECT_TRUE(history[0].unfinished);
        EXPECT_TRUE(history[0].generations.isEmpty());
        const HistoryStore store(s.history, 5, 5000);
        ASSERT_TRUE(store.readFileList(history[0]));
        EXPECT_TRUE(HistoryView::row(history[0], QTimeZone::utc()).canDismiss);

        // The card as the window inspects it: the same card, which can be finished.
        const CardInsight insight = CardExaminer::inspect(s.card, store, history);
        ASSERT_TRUE(insight.match);
        EXPECT_EQ(insight.match->kind, HistoryMatchKind::identical);
        EXPECT_TRUE(AppendRules::isResume(*insight.match));
        EXPECT_TRUE(insight.appendReachable);
        const QString line = HistoryText::line(*insight.match, true).first;
        EXPECT_TRUE(line.endsWith("; it can be finished")) << line.toStdString();
        // The card here is a plain folder: the finish the line speaks of is offered for it too.
        EXPECT_FALSE(insight.volume);
        EXPECT_TRUE(AppendRules::offer(insight));

        // The finish, into the folders the history names.
        QStringList folders;
        for (const HistoryDestination& d : insight.match->entry.destinations)
            folders << d.cardPath;
        EXPECT_EQ(folders, s.cardPaths());
        JobConfig c = s.config();
        c.analyzeClips = false;
        c.appendInto = folders;
        auto finish = s.job(c);
        finish->run();
        const JobStatus st = finish->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
        for (const QString& path : s.cardPaths()) {
            for (const QString& file : cardFiles)
                EXPECT_TRUE(tarvotest::readFile(path + "/" + file) == tarvotest::readFile(s.card + "/" + file))
                    << path.toStdString() << " " << file.toStdString();
            EXPECT_TRUE(partFilesUnder(path).isEmpty());
        }
        for (const QString& root : s.roots)
            EXPECT_FALSE(QFileInfo::exists(root + "/2024-05-01/A001_2")) << root.toStdString();
        const QList<HistoryEntry> after = s.historyEntries();
        ASSERT_EQ(after.size(), 1);
        EXPECT_FALSE(after[0].unfinished);
        EXPECT_TRUE(after[0].verified);
    }
}

// A finish asks each disk for room only for what it still lacks there: with the first files of
// the card already whole on both destinations, it goes ahead where the whole card would not fit.
TEST(JobInterruptedCard, AFinishNeedsRoomOnlyForWhatTheDisksLack)
{
    JobSetup s;
    const SourceScan scan = Scanner::scan(s.card);
    std::optional<QList<SourceFile>> listAtStart;
    ASSERT_TRUE(dieDuringBackup(s, Death::copy, &listAtStart));

    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    // What the whole card would need on the two destinations, which share one volume here.
    const SpaceExtra extra = SpaceEstimator::extra(ClipDetector::detect(scan.files), c.proxy, c.tools.resolved());
    int64_t wholeCard = 0;
    for (int d = 0; d < s.roots.size(); ++d)
        wholeCard += extra.forDestination(d, SpaceEstimator::cardBytes(scan.totalBytes(), scan.files.size())).total();

    auto finish = s.job(c);
    stage(*finish)->free = wholeCard - 1;
    finish->run();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    for (const QString& path : s.cardPaths())
        for (const QString& file : cardFiles)
            EXPECT_TRUE(tarvotest::readFile(path + "/" + file) == tarvotest::readFile(s.card + "/" + file))
                << path.toStdString() << " " << file.toStdString();
}

// A new full backup of the card, instead of the finish, holds every file the interrupted one knew:
// the interrupted entry is settled by it and no longer reads "unfinished" in the history's lists.
// A backup of another card settles nothing.
TEST(JobInterruptedCard, ALaterCompleteBackupOfTheCardSettlesTheInterruptedOne)
{
    JobSetup s;
    std::optional<QList<SourceFile>> unused;
    dieDuringBackup(s, Death::copy, &unused);
    ASSERT_EQ(s.historyEntries().size(), 1);
    const QString interrupted = s.historyEntries()[0].id;

    // Another card into the same destinations first: the interrupted entry stays open.
    {
        JobSetup other;
        JobConfig c = s.config();
        c.source = other.card + "/DCIM";
        c.cardName = QStringLiteral("B001");
        c.analyzeClips = false;
        auto job = s.job(c);
        job->run();
        ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    }
    QList<HistoryEntry> entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 2);
    for (const HistoryEntry& e : entries) {
        if (e.id == interrupted) {
            EXPECT_TRUE(e.isOpenUnfinished());
        }
    }

    JobConfig c = s.config();
    c.analyzeClips = false;
    auto again = s.job(c);
    again->run();
    ASSERT_EQ(again->status().phase, P::done) << again->status().error.value_or("").toStdString();
    ASSERT_TRUE(again->status().safeToFormat);

    entries = s.historyEntries();
    ASSERT_EQ(entries.size(), 3);
    std::optional<HistoryEntry> old, complete;
    for (const HistoryEntry& e : entries) {
        if (e.id == interrupted)
            old = e;
        else if (e.cardName == "A001_2")
            complete = e;
    }
    ASSERT_TRUE(old && complete);
    EXPECT_EQ(old->supersededBy, std::optional<QString>(complete->id));
    EXPECT_FALSE(old->isOpenUnfinished());
    const QList<HistoryDay> days = HistoryView::days(entries, QDateTime::currentDateTimeUtc(), QTimeZone::systemTimeZone());
    for (const HistoryDay& d : days) {
        EXPECT_FALSE(d.summary.contains("unfinished")) << d.summary.toStdString();
        for (const HistoryRow& r : d.rows)
            EXPECT_NE(r.status, "! unfinished") << r.cardName.toStdString();
    }
}

// What the interrupted run left decides the words: killed during the copy, a finish still copies
// part of the card; killed during the read-back, everything is copied and only the verification
// is left, though the history recorded no generation in either case.
TEST(JobInterruptedCard, TheFinishIsOfferedInTheWordsOfWhatTheRunLeft)
{
    for (const Death at : {Death::copy, Death::verification}) {
        SCOPED_TRACE(name(at).toStdString());
        JobSetup s;
        std::optional<QList<SourceFile>> listAtStart;
        dieDuringBackup(s, at, &listAtStart);
        const QList<HistoryEntry> history = s.historyEntries();
        ASSERT_EQ(history.size(), 1);
        const HistoryStore store(s.history, 5, 5000);
        const CardInsight insight = CardExaminer::inspect(s.card, store, history);
        ASSERT_TRUE(insight.match);
        const QList<int64_t> lacking = AppendPlanner::estimate(s.card, tarvotest::hereDisks(s.cardPaths()), kChunk).bytesToWrite();
        ASSERT_EQ(lacking.size(), 2);
        const int64_t left = *std::max_element(lacking.cbegin(), lacking.cend());
        const bool copied = left == 0;
        EXPECT_EQ(copied, at == Death::verification);
        const QString box = AppendRules::checkboxText(*insight.match, left);
        const QString line = HistoryText::line(*insight.match, true, {}, true, copied).first;
        if (at == Death::copy) {
            EXPECT_TRUE(box.startsWith("Finish interrupted backup (copies the remaining ")) << box.toStdString();
            EXPECT_TRUE(line.contains(" — the copy was interrupted; it can be finished")) << line.toStdString();
        } else {
            EXPECT_EQ(box, "Finish interrupted backup (finishes the verification)");
            EXPECT_TRUE(line.contains(" — copied, but the verification was interrupted; it can be finished"))
                << line.toStdString();
        }
    }
}

// Before a finish copies it checks the card against the interrupted run's records (it lists the
// card, compares its files, reads again in full those it takes from the records). Meanwhile the
// job is in a step of its own, not "waiting" and not a copy at 0 %. The card is read through a gate
// that stops answering while the step lists it: the step is seen while it lasts, whatever the
// machine's speed. (The files and bytes the step reports are proven with the planner.)
TEST(JobInterruptedCard, TheFinishShowsItsCheckAsAStepOfItsOwn)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    JobSetup s;
    std::optional<QList<SourceFile>> listAtStart;
    dieDuringBackup(s, Death::copy, &listAtStart);
    if (HasFatalFailure()) return;

    tarvotest::GateCard gate(s.card, s.tmp.file("gated"), s.tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    deaddisk::Watchdog dog(gate, deaddisk::watchdogMs);

    JobConfig c = s.config();
    c.source = s.tmp.file("gated");
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    bool copied = false;
    std::thread run([&] { copied = finish->runCopy(); });
    const bool held = gate.waitStalled(120000);
    const JobStatus during = finish->status();
    gate.release();
    run.join();
    dog.stop();
    ASSERT_TRUE(held) << gate.log().toStdString();
    EXPECT_FALSE(dog.fired());

    EXPECT_EQ(during.phase, P::checking);
    EXPECT_FALSE(during.paused);
    JobProgress progress(QDateTime::currentDateTimeUtc());
    progress.update(during, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(progress.isRunning());
    EXPECT_EQ(progress.detailText(), "Checking the earlier backup\u2026");

    if (copied) finish->runPost();
    const JobStatus st = finish->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    EXPECT_FALSE(st.check);
    EXPECT_TRUE(st.finishesInterrupted);
    for (const QString& path : s.cardPaths())
        for (const QString& file : cardFiles)
            EXPECT_TRUE(tarvotest::readFile(path + "/" + file) == tarvotest::readFile(s.card + "/" + file))
                << path.toStdString() << " " << file.toStdString();
}

// A finish after a kill in the copy reads back, on each disk, the copies it wrote there, each
// from its first byte: its figure counts those bytes and ends full, never the plan's bytes times
// the disks (which no sum of the files gives, and the read-back never reaches).
TEST(JobInterruptedCard, AFinishCountsTheCopiesEachDiskReadsBack)
{
    JobSetup s;
    std::optional<QList<SourceFile>> listAtStart;
    dieDuringBackup(s, Death::copy, &listAtStart);
    if (HasFatalFailure()) return;

    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    auto finish = s.job(c);
    finish->deferVerifyOverride = false;
    finish->run();
    const JobStatus st = finish->status();
    ASSERT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.safeToFormat) << st.warning.value_or("").toStdString();
    ASSERT_TRUE(st.copy);
    const ProgressSnapshot& c2 = *st.copy;
    ASSERT_EQ(c2.verifyBytes.size(), 2);
    // Each disk read back exactly what it said it reads, and that is a sum of whole files.
    const SourceScan scan = Scanner::scan(s.card);
    QList<int64_t> sizes;
    for (const SourceFile& f : scan.files) sizes << f.size;
    for (qsizetype d = 0; d < 2; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(c2.verifiedBytes.value(d), c2.verifyBytes.value(d));
        bool isSum = false;
        for (int mask = 0; mask < (1 << sizes.size()) && !isSum; ++mask) {
            int64_t sum = 0;
            for (int k = 0; k < sizes.size(); ++k)
                if (mask & (1 << k)) sum += sizes[k];
            isSum = sum == c2.verifyBytes.value(d);
        }
        EXPECT_TRUE(isSum) << c2.verifyBytes.value(d) << " is no sum of the card's files";
    }
    EXPECT_EQ(c2.verifyDone(), c2.verifyTotal());
    JobProgress progress(QDateTime::currentDateTimeUtc());
    JobStatus verifying = st;
    verifying.phase = P::verifying;
    progress.update(verifying, QDateTime::currentDateTimeUtc());
    EXPECT_DOUBLE_EQ(progress.phaseProgress(), 1.0);
}
