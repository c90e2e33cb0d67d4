// The reads of a backup's earlier records by a Finish, an append and a Verify backup, with one call
// on one disk held for good (the FUSE gate counting each call, one gate per destination, holding
// one call by its kind, its path and the thread that asks). Each disk's readers read that disk
// alone: a held open of one disk's report is that disk's silence, named as that disk, and the other
// disk's work goes on and ends (an append appends to it, a Verify backup of it verifies it). A held
// look ends the job within its bounds in words that name the held disk; when the disk answers
// again, nothing of the job is left to fail, and the program goes on.

#include "JobFixture.h"

#include "backups/VerifyJob.h"
#include "cards/CopyState.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "foundation/Messages.h"
#include "platform/DiskDoor.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Far beyond every bound of the jobs below on a busy machine (a reader's stall time, a minute, is
// the longest): only a job that waits on the held disk reaches it.
constexpr int heldFor = 4 * 60 * 1000;
// The bound a disk has to answer a step in. The disk that answers must answer within it on a
// busy machine too (its FUSE daemon and the door's child both starved of the processor): at 2 s
// the healthy DEST_1 was once given up in the report step on two busy cores, and the job failed
// whole.
constexpr double stallTime = 10;

const QString cardFolder = QStringLiteral("/2024-05-01/A001");
const QString newClip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0003.MP4");

// Two destinations, each a FUSE gate over a folder of its own (a disk whose folders no inode
// proves, as a FUSE disk's are not: an append reads every copy back before it adds to them).
struct TwoGates {
    JobSetup s;
    QString d1 = s.tmp.file("DEST_1");
    QString d2 = s.tmp.file("DEST_2");
    std::optional<tarvotest::GateCard> g1, g2;

    bool mount()
    {
        QDir().mkpath(s.tmp.file("backing1"));
        QDir().mkpath(s.tmp.file("backing2"));
        g1.emplace(s.tmp.file("backing1"), d1, s.tmp.file("hold1"), tarvotest::GateCard::Stall::count, QString(), 0, false);
        g2.emplace(s.tmp.file("backing2"), d2, s.tmp.file("hold2"), tarvotest::GateCard::Stall::count, QString(), 0, false);
        return g1->waitMounted(60000) && g2->waitMounted(60000);
    }

    JobConfig config(bool later) const
    {
        JobConfig c = s.config();
        c.destRoots = {d1, d2};
        if (later) c.appendInto = {d1 + cardFolder, d2 + cardFolder};
        return c;
    }

    std::shared_ptr<TarvoJob> job(bool later)
    {
        auto j = s.job(config(later));
        j->engine().options.stallTimeout = stallTime;
        return j;
    }

    // A backup of the card through both gates, unheld.
    bool backUp()
    {
        auto earlier = job(false);
        earlier->run();
        const JobStatus st = earlier->status();
        if (st.phase == P::done && st.diskFailures.isEmpty()) return true;
        ADD_FAILURE() << "the backup before failed: " << st.error.value_or("").toStdString() << " "
                      << st.diskFailures.join("; ").toStdString();
        return false;
    }

    // What a run stopped after its records and before its end leaves on both disks: no PDF report,
    // and a manifest that does not close its generation (its Finish reads every copy back).
    void stopInItsEnd() const
    {
        for (const QString& root : {d1, d2}) {
            const QString card = root + cardFolder;
            QFile::remove(card + "/_REPORT/" + TarvoReport::pdfName("A001", 1));
            const QString manifest = card + "/_REPORT/tarvo-manifest.jsonl";
            QByteArray kept;
            for (const QByteArray& line : tarvotest::readFile(manifest).split('\n'))
                if (!line.isEmpty() && !line.contains("\"kind\":\"end\"")) kept += line + '\n';
            tarvotest::writeFile(manifest, kept);
        }
    }

    // Holds, on DEST_2, the first call of `kind` ("OP PATH [%THREAD]") from now on.
    bool hold(const QString& kind)
    {
        g1->settle();
        g2->settle();
        g2->hold();
        return g2->arm(1, kind);
    }

    // Runs the job to its end on a thread of its own; `waited`: the disk had to be made to answer.
    void runToEnd(const std::shared_ptr<TarvoJob>& j, bool& waited)
    {
        deaddisk::Watchdog watchdog(*g2, heldFor);
        std::thread runner([j] { j->run(); });
        const bool ended =
            tarvotest::pollUntil([&] { return JobStatus::isFinished(j->status().phase); }, heldFor + 10 * 60 * 1000);
        runner.join();
        waited = watchdog.fired();
        watchdog.stop();
        EXPECT_TRUE(ended);
    }

    // The held call returns; the door of DEST_2 opens again and the program is still there to say so.
    void release()
    {
        g2->release();
        EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(d2); }, 60000)) << "DEST_2 stayed held";
        g2->settle();
    }

    // The calls on DEST_2 made by a thread whose name starts with `name`.
    QStringList callsOnD2By(const QString& name) const
    {
        const QStringList calls = g2->calls();
        QHash<int, QString> who;
        for (const QString& line : g2->callers()) {
            const QStringList f = line.split(' ');
            if (f.size() >= 3) who.insert(f[0].toInt(), f.mid(2).join(' '));
        }
        QStringList out;
        for (const tarvotest::GateCall& c : tarvotest::gateCalls(calls))
            if (who.value(c.n).startsWith(name)) out << c.op + " " + c.path;
        return out;
    }
};

const QString reportOpen = QStringLiteral("open =") + cardFolder + QStringLiteral("/_REPORT/tarvo_report.json");

// What a row holds on DEST_2, and whether the job meets it: a call that DEST_2's own work makes is
// DEST_2's silence, and one that only a thread of DEST_1 would make must never be made at all.
struct Held {
    const char* what;
    QString kind;
    bool met;
};

// The open of DEST_2's report by the reader of DEST_2's copies, and by the reader of DEST_1's.
const Held byItsOwnReader {"the open of DEST_2's report by DEST_2's reader", reportOpen + QStringLiteral(" %tarvo.read.1"), true};
const Held byTheOtherReader {"the open of DEST_2's report by DEST_1's reader", reportOpen + QStringLiteral(" %tarvo.read.0"), false};

// Every place the words of the job are kept, each with what it says: its status, the card
// history's entries, and the records on DEST_1 (its reports in every form).
QStringList wordsKept(const TwoGates& t, const JobStatus& st)
{
    QStringList out {"status: " + st.diskFailures.join(" | ") + " | " + st.warning.value_or("") + " | " +
                     st.error.value_or("") + " | " + st.note.value_or("")};
    for (const HistoryEntry& e : t.s.historyEntries())
        for (const HistoryDestination& d : e.destinations)
            if (d.failure) out << "history, " + d.root + ": " + *d.failure;
    const QDir reports(t.d1 + cardFolder + "/_REPORT");
    for (const QString& name : reports.entryList(QDir::Files | QDir::Hidden))
        out << "records, " + name + ": " + QString::fromUtf8(tarvotest::readFile(reports.filePath(name)));
    return out;
}

// A job with its call on DEST_2 held, run to its end: a call met is DEST_2's failure alone, in the
// words of a disk given up in a step, DEST_2 named by its name beside them (never DEST_1), and its
// path in none of the words the job keeps; a call not met leaves both disks whole. Either way the
// job ends by itself, and once the held call returns nothing of the job changes its words.
// `verdict`: the job's status says its verdict over the disks (a Finish does; an append that left
// a disk out says it on that disk's failure alone).
JobStatus expectHeldOnlyWhereMet(TwoGates& t, const Held& held, const std::shared_ptr<TarvoJob>& job, bool verdict = true)
{
    bool waited = false;
    t.runToEnd(job, waited);
    const bool reached = t.g2->waitStalled(0);
    EXPECT_EQ(reached, held.met) << "held: " << t.g2->heldCall().toStdString();
    EXPECT_FALSE(waited) << "the job waited on DEST_2 until it was made to answer";
    const JobStatus st = job->status();
    EXPECT_EQ(st.phase, P::done) << "the job failed whole: " << st.error.value_or("").toStdString();
    if (held.met) {
        EXPECT_FALSE(st.safeToFormat);
        EXPECT_EQ(st.diskFailures.size(), 2) << st.diskFailures.join("; ").toStdString();
        EXPECT_TRUE(st.diskFailures.value(0).isEmpty()) << "the healthy disk was blamed: " << st.diskFailures.value(0).toStdString();
        const QString failure = st.diskFailures.value(1);
        EXPECT_TRUE(failure.startsWith(Msg::diskStoppedResponding(QString()))) << failure.toStdString();
        if (verdict) {
            EXPECT_TRUE(st.warning.value_or("").contains("DEST_2 failed: " + failure)) << st.warning.value_or("").toStdString();
        }
        // The card history keeps DEST_2's failure in the same words, beside its disk.
        bool inHistory = false;
        for (const HistoryEntry& e : t.s.historyEntries())
            for (const HistoryDestination& d : e.destinations)
                inHistory = inHistory || (d.root == t.d2 && d.failure == failure);
        EXPECT_TRUE(inHistory) << wordsKept(t, st).mid(0, 3).join("\n").toStdString();
        // No word of the job names the disk by its path, as one that did not answer.
        for (const QString& kept : wordsKept(t, st))
            EXPECT_FALSE(kept.contains(t.d2 + " does not answer")) << kept.left(2000).toStdString();
    } else {
        EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
        EXPECT_TRUE(st.safeToFormat);
    }
    t.release();
    // Whatever of the job was left to the held call is over now, and nothing of it failed beyond
    // it: the job's words stand as they were.
    EXPECT_EQ(job->status().diskFailures, st.diskFailures);
    return st;
}

} // namespace

// A Finish of a run stopped in its end (it reads every copy back) whose one call on DEST_2 does
// not come back: the look at the card's hash list, or the open of DEST_2's report by the readers
// of the copies. Each disk's reader reads its own disk only.
TEST(JobHeldRecords, AFinishWithOneCallHeldEndsInWordsNamingThatDiskAndLivesOnItsAnswer)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const std::vector<Held> rows {
        {"the look at DEST_2's hash list", QStringLiteral("getattr =") + cardFolder + QStringLiteral("/_REPORT/A001.xxh64"), true},
        byItsOwnReader,
        byTheOtherReader,
    };
    for (const Held& held : rows) {
        SCOPED_TRACE(held.what);
        TwoGates t;
        ASSERT_TRUE(t.mount()) << t.g1->log().toStdString() << t.g2->log().toStdString();
        ASSERT_TRUE(t.backUp());
        t.stopInItsEnd();
        ASSERT_TRUE(t.hold(held.kind));
        expectHeldOnlyWhereMet(t, held, t.job(true));
    }
}

// A Finish of a run stopped in its end whose open of DEST_2's text report (read to tell whether its
// records are those of the committed state) does not come back: it ends by itself, in words that
// name DEST_2 and say the card is verified on DEST_1, and never calls the backup complete under
// that failure.
TEST(JobHeldRecords, AFinishWithTheOpenOfOneDisksTextReportHeldNamesThatDiskAndTheOtherVerified)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const Held held {"the open of DEST_2's text report",
                     QStringLiteral("open =") + cardFolder + QStringLiteral("/_REPORT/tarvo_report.txt"), true};
    TwoGates t;
    ASSERT_TRUE(t.mount()) << t.g1->log().toStdString() << t.g2->log().toStdString();
    ASSERT_TRUE(t.backUp());
    t.stopInItsEnd();
    ASSERT_TRUE(t.hold(held.kind));
    const JobStatus st = expectHeldOnlyWhereMet(t, held, t.job(true));
    const QString said = QStringList {st.warning.value_or(""), st.note.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
    EXPECT_NE(st.note.value_or(""), Msg::nothingNew()) << said.toStdString();
    EXPECT_FALSE(said.contains(Msg::nothingNew())) << said.toStdString();
    // The disk that answered is named as holding the card, verified.
    EXPECT_TRUE(st.warning.value_or("").contains("Verified on DEST_1")) << said.toStdString();
}

// An append of a new clip (it reads the copies of both disks back first: no inode proves a FUSE
// disk's folder) with the open of DEST_2's report held: held for DEST_2's reader, DEST_2 is left
// out in its own words and the clip goes to DEST_1, verified; DEST_1's reader never reads DEST_2.
TEST(JobHeldRecords, AnAppendWithOneDisksReportHeldAppendsToTheDiskThatAnswers)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    for (const Held& held : {byItsOwnReader, byTheOtherReader}) {
        SCOPED_TRACE(held.what);
        TwoGates t;
        ASSERT_TRUE(t.mount()) << t.g1->log().toStdString() << t.g2->log().toStdString();
        ASSERT_TRUE(t.backUp());
        tarvotest::writeFile(t.s.card + "/" + newClip, tarvotest::randomBytes(5 * kChunk + 11, 7));
        ASSERT_TRUE(t.hold(held.kind));
        const auto append = t.job(true);
        expectHeldOnlyWhereMet(t, held, append, false);
        EXPECT_EQ(tarvotest::readFile(t.d1 + cardFolder + "/" + newClip), tarvotest::readFile(t.s.card + "/" + newClip))
            << "the new clip is not on DEST_1";
        const std::optional<TarvoReport> report = append->report();
        ASSERT_TRUE(report) << "the append kept no report";
        bool reported = false;
        for (const TarvoReport::FileEntry& f : report->files)
            if (f.path == newClip) {
                reported = true;
                EXPECT_TRUE(CopyStates::goodOn(f, 0, true));
            }
        EXPECT_TRUE(reported) << "the append's report has no " << newClip.toStdString();
    }
}

// Verify backup of DEST_1 while DEST_2 holds the open of its own report: DEST_1 is verified, and
// its verification never asked DEST_2 anything on its own thread.
TEST(JobHeldRecords, VerifyBackupOfOneDiskReadsNothingOfTheOtherOnItsThread)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    TwoGates t;
    ASSERT_TRUE(t.mount()) << t.g1->log().toStdString() << t.g2->log().toStdString();
    ASSERT_TRUE(t.backUp());
    ASSERT_TRUE(t.hold(reportOpen + QStringLiteral(" %tarvo.verify")));
    deaddisk::Watchdog watchdog(*t.g2, heldFor);
    VerifyJob verify(t.d1 + cardFolder, false);
    verify.stallTimeout = 10;
    verify.run();
    const bool waited = watchdog.fired();
    watchdog.stop();
    EXPECT_FALSE(waited) << "the verification of DEST_1 waited on DEST_2 until it was made to answer";
    const VerifyJob::Status st = verify.currentStatus();
    EXPECT_EQ(st.state, VerifyJob::State::done) << st.error.value_or("").toStdString();
    ASSERT_TRUE(st.result);
    EXPECT_TRUE(st.result->success());
    EXPECT_GT(st.result->ok, 0);
    EXPECT_FALSE(t.g2->waitStalled(0)) << "held on DEST_2: " << t.g2->heldCall().toStdString();
    EXPECT_TRUE(t.callsOnD2By(QStringLiteral("tarvo.verify")).isEmpty())
        << t.callsOnD2By(QStringLiteral("tarvo.verify")).join(", ").toStdString();
    t.release();
}
