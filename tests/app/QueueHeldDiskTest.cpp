// A backup through the model to two disks, one of which answers its first looks and then holds one
// call for good (the FUSE gate in its `count` mode: every call reaches it and is logged, the call
// numbered k waits until the gate is released). A clean backup is counted first; then the backup
// runs again with one call of it held, chosen by what it is: the job ends by itself (a watchdog
// lets the disk answer only minutes later, and says whether it had to), the good disk holds the
// verified card, the held disk is failed in words, and once the held call returns, after the job
// and its day report ended, no call of that job follows it but the held call's own, the taking
// back of what the job left, and a change of a folder the job asked before it gave the disk up,
// which waited in the kernel behind the held call for that folder's lock (the kernel shows the
// thread that asked it inside that very call from before the give-up on, not run since).
// One row runs as a fresh user does: the model's own default settings (clip analysis and the day
// report on) and a card of real clips, which the good disk's report must describe and show.

#include "JobsHarness.h"

#include "backups/ResumePlanner.h"
#include "cards/CopyState.h"
#include "job/QueueRules.h"
#include "platform/DiskDoor.h"
#include "records/Report.h"
#include "support/DeadDisk.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using tarvotest::GateCall;
using tarvotest::gateCalls;

namespace {

// Far beyond every bound of the job (the stall time of a copy, the day report's bound) on a busy
// machine: only a job that waits on the held disk reaches it.
constexpr int heldFor = 8 * 60 * 1000;
constexpr int files = 4;

// Which call of the clean backup's log is held: its number, or 0 when the log has none such.
using Pick = int (*)(const QList<GateCall>&);

// The first write of the third clip's copy: the disk stops in the middle of the copy.
int midCopy(const QList<GateCall>& calls)
{
    for (const GateCall& c : calls)
        if (c.op == QStringLiteral("write") && c.path.contains(clipName(3)) && c.path.contains(QStringLiteral(".tarvo-part")))
            return c.n;
    return 0;
}

// The first call of the card's records (its report folder) once its clips are copied.
int records(const QList<GateCall>& calls)
{
    bool copied = false;
    for (const GateCall& c : calls) {
        if (c.path.contains(QStringLiteral(".tarvo-part"))) copied = true;
        else if (copied && c.path.contains(QStringLiteral("/_REPORT/"))) return c.n;
    }
    return 0;
}

// The index of the call that put the card's checksum list in place, the last of the records the
// job writes before its clip pass; -1 when none.
int checksumsWritten(const QList<GateCall>& calls)
{
    for (int i = 0; i < calls.size(); ++i)
        if (calls[i].op == QStringLiteral("rename") && calls[i].path.contains(QStringLiteral(".xxh64."))) return i;
    return -1;
}

// The first call once those records are whole (and their folder synced): the clip pass's first
// look at the disk.
int clipPass(const QList<GateCall>& calls)
{
    const int from = checksumsWritten(calls);
    for (int i = from + 1; from >= 0 && i < calls.size(); ++i)
        if (!QStringList {"release", "releasedir", "flush", "opendir", "fsyncdir"}.contains(calls[i].op))
            return calls[i].n;
    return 0;
}

// The clip pass reading a clip's copy on the disk (the first open of one once the records are
// whole): the disk holds the tools' reads.
int clipRead(const QList<GateCall>& calls)
{
    const int from = checksumsWritten(calls);
    for (int i = from + 1; from >= 0 && i < calls.size(); ++i)
        if (calls[i].op == QStringLiteral("open") && calls[i].path.contains(QStringLiteral("/DCIM/"))) return calls[i].n;
    return 0;
}

// The card's report as the copy makes it first, in its report step once every copy is read back
// and before the clip pass.
int copysReport(const QList<GateCall>& calls)
{
    for (const GateCall& c : calls)
        if (c.op == QStringLiteral("create") && c.path.contains(QStringLiteral("/.tarvo_report.json."))) return c.n;
    return 0;
}

// The card's report written again with its clips described (the second time it is made).
int clipsReport(const QList<GateCall>& calls)
{
    int made = 0;
    for (const GateCall& c : calls)
        if (c.op == QStringLiteral("create") && c.path.contains(QStringLiteral("/.tarvo_report.json.")) && ++made == 2)
            return c.n;
    return 0;
}

// What a clean run shows of the call a row holds: the call its pick chose, every call of that run,
// and the name of the thread that asked each (by the call's number).
struct Picked {
    GateCall call;
    QList<GateCall> clean;
    QStringList threads;
    QString threadOf(const GateCall& c) const { return threads.value(c.n - 1).section(QLatin1Char(' '), 2); }
};

// What a row holds instead of the call numbered k: the first call from number 1 on that is such
// (the gate's "OP PATH" form); `heldAt` is the index of the held disk.
using Kind = QString (*)(const Picked& picked, int heldAt);

// That very call by what it is (its operation and path), not by its number: where the calls of
// other files interleave with it from run to run (a copy's writes beside the kernel's own
// requests), the same number is another call, one nothing waits for.
QString sameCall(const Picked& picked, int)
{
    return picked.call.op + " =" + picked.call.path;
}

// That very call as the disk's door makes it: the numbers shift by tens of calls from run to run,
// and a number may be a child's look that nothing waits for; the copy's read-back opens the same
// file on a thread of its own, and the door opens a clip's copy only in the clip pass.
QString sameCallOfTheDoor(const Picked& picked, int)
{
    return sameCall(picked, 0) + " %tarvo.door";
}

// That very call by what it is, who asks it and how many such calls that thread made before it:
// its operation, its path (a temporary file's random part left out: the same file has another name
// in every run), the name of the thread that asked it, and the how-manieth such call it was in the
// clean run. The numbers of one thread's calls shift by tens from run to run as other threads'
// calls interleave with them; what one thread asks, in its order, does not.
QString sameCallOfItsThread(const Picked& picked, int)
{
    static const QRegularExpression temporary(QStringLiteral("^(.*\\.)[0-9a-f]{8,}\\.tmp$"));
    const QRegularExpressionMatch m = temporary.match(picked.call.path);
    const QString path = m.hasMatch() ? m.captured(1) : QStringLiteral("=") + picked.call.path;
    const QString thread = picked.threadOf(picked.call);
    const auto same = [&](const GateCall& c) {
        return c.op == picked.call.op && (m.hasMatch() ? c.path.startsWith(path) : c.path == picked.call.path)
               && picked.threadOf(c).startsWith(thread);
    };
    int nth = 0;
    for (const GateCall& c : picked.clean)
        if (c.n <= picked.call.n && same(c)) ++nth;
    return picked.call.op + " " + path + " %" + thread + " #" + QString::number(nth);
}

// The read-back's look at its card folder (the lookup the kernel asks on the way to the folder
// when the read-back walks its path to make sure its copies are still where they are looked
// for), as that disk's read-back thread asks it.
QString readBackLook(const Picked& picked, int heldAt)
{
    return "getattr =" + picked.call.path.section(QLatin1Char('/'), 0, 2) + " %tarvo.dest" + QString::number(heldAt) + ".rb";
}

struct HeldCase {
    const char* name;
    Settings settings;
    Pick pick;
    // The held disk is the first destination (the one the clip pass reads first), not the second.
    bool heldFirst = false;
    // Held by its kind instead of its number; none: by number.
    Kind kind = nullptr;
    // The step the card's step bar shows under way while it says it waits for the held disk;
    // none: not looked at.
    const char* stepWhileHeld = nullptr;
};

const HeldCase heldCases[] = {
    {"MadeUpFilesHeldMidCopy", Settings::madeUp, midCopy, false, sameCall},
    {"DefaultsHeldMidCopy", Settings::defaults, midCopy, false, sameCall},
    {"DefaultsCardFolderHeldAtTheReadBack", Settings::defaults, midCopy, false, readBackLook},
    {"DefaultsHeldAtTheRecords", Settings::defaults, records, false, sameCallOfItsThread},
    // The copy's report step, before the clip pass: the step bar shows the report step waiting.
    {"DefaultsHeldAtTheCopysReport", Settings::defaults, copysReport, false, sameCallOfItsThread, "Report"},
    {"DefaultsHeldInTheClipPass", Settings::defaults, clipPass, false, sameCallOfItsThread},
    {"DefaultsHeldAtTheClipsReport", Settings::defaults, clipsReport, false, sameCallOfItsThread},
    {"DefaultsFirstDiskHeldInTheClipsRead", Settings::defaults, clipRead, true, sameCallOfTheDoor},
};

// The steps under way on the item's card in the window, when its card says it waits for a disk;
// nothing while it does not.
QStringList activeWhileWaiting(AppModel& m, const JobItem& item)
{
    const QVariantMap card = m.jobCard(item.id.toString(QUuid::WithoutBraces));
    if (!card.value("brake").toString().startsWith("Waiting for disk")) return {};
    QStringList active;
    for (const QVariant& step : card.value("steps").toList())
        if (step.toMap().value("state").toString() == "active") active << step.toMap().value("label").toString();
    return active.isEmpty() ? QStringList {"none"} : active;
}

class JobsHeldDisk : public testing::TestWithParam<HeldCase> {
protected:
    // One backup of a fresh card "A001" to "disk1" (a tmpfs) and "held" (the gate holding call
    // `held`, 0: none): the job, ended with its day report, or null (with the test skipped or
    // failed). `waited`: the watchdog had to let the disk answer. `whileAsked`: the threads of this
    // process in a system call, as last seen before the job gave the held disk up. `stepsWhileHeld`:
    // each different set of steps the card showed under way while it said it waited for a disk.
    std::shared_ptr<JobItem> run(JobsHarness& h, int held, tarvotest::GateCard*& gate, bool& waited,
                                 QMap<int, tarvotest::KernelWait>* whileAsked = nullptr, const QString& kind = {},
                                 QStringList* stepsWhileHeld = nullptr)
    {
        const HeldCase& c = GetParam();
        AppModel& m = h.make(c.settings);
        const QString card = c.settings == Settings::defaults ? h.clipCard("A001", files)
                                                              : h.card("A001", files, 256 * 1024);
        const QString good = h.dest("disk1");
        QString why;
        gate = h.countedDest("held", held, &why, kind);
        if (!gate) {
            ADD_FAILURE() << why.toStdString();
            return nullptr;
        }
        h.ready(card, c.heldFirst ? QStringList {h.tmp.file("held"), good} : QStringList {good, h.tmp.file("held")});
        if (IsSkipped() || HasFatalFailure()) return nullptr;
        deaddisk::Watchdog watchdog(*gate, heldFor);
        tarvotest::WaitsWhileAsked asked(h.tmp.file("held"));
        m.start();
        if (!waitFor([&] { return m.jobItems().size() == 1u; })) {
            ADD_FAILURE() << "the backup did not join the queue";
            return nullptr;
        }
        const auto item = m.jobItems().front();
        const bool ended = h.until(
            [&] {
                if (stepsWhileHeld) {
                    const QString active = activeWhileWaiting(m, *item).join('+');
                    if (!active.isEmpty() && !stepsWhileHeld->contains(active)) *stepsWhileHeld << active;
                }
                return (item->ended && m.dayReportsRunning() == 0) || watchdog.fired();
            },
            heldFor + 10 * 60 * 1000);
        waited = watchdog.fired();
        watchdog.stop();
        asked.stop();
        if (whileAsked) *whileAsked = asked.last();
        EXPECT_TRUE(ended) << "the job did not end";
        return item;
    }
};

} // namespace

TEST_P(JobsHeldDisk, TheGoodDiskIsVerifiedTheHeldOneFailedAndNothingFollowsTheRelease)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const HeldCase& c = GetParam();
    if (c.settings == Settings::defaults && !tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";

    // A clean backup, counted.
    QList<GateCall> clean;
    QStringList cleanThreads;
    {
        JobsHarness h;
        tarvotest::GateCard* gate = nullptr;
        bool waited = false;
        const auto item = run(h, 0, gate, waited);
        if (!item) return;
        const tarvo::JobStatus st = item->status();
        ASSERT_EQ(st.phase, tarvo::JobStatus::Phase::done) << st.error.value_or("").toStdString();
        ASSERT_TRUE(st.diskFailures.join("").isEmpty()) << st.diskFailures.join("; ").toStdString();
        clean = gateCalls(gate->calls());
        cleanThreads = gate->callers();
        if (qEnvironmentVariableIsSet("KESTRIX_SHOW_CALLS")) {
            const QStringList who = gate->callers();
            for (const GateCall& call : clean)
                std::fprintf(stderr, "%d %s %s [%s]\n", call.n, qPrintable(call.op), qPrintable(call.path), qPrintable(who.value(call.n - 1)));
        }
    }
    const int k = c.pick(clean);
    ASSERT_GT(k, 0) << "the clean backup made no such call on the disk";
    const GateCall picked = clean.value(k - 1);
    SCOPED_TRACE("call " + std::to_string(k) + " of the clean run: " + picked.op.toStdString() + " " +
                 picked.path.toStdString());

    JobsHarness h;
    tarvotest::GateCard* gate = nullptr;
    bool waited = false;
    QMap<int, tarvotest::KernelWait> whileAsked;
    const int goodAt = c.heldFirst ? 1 : 0, heldAt = 1 - goodAt;
    const QString kind = c.kind ? c.kind(Picked {picked, clean, cleanThreads}, heldAt) : QString();
    SCOPED_TRACE("held by its kind: " + kind.toStdString());
    QStringList stepsWhileHeld;
    const auto item = run(h, c.kind ? 1 : k, gate, waited, &whileAsked, kind, &stepsWhileHeld);
    ASSERT_TRUE(item);
    EXPECT_FALSE(waited) << "the job waited on the held disk until it was made to answer";
    // While the card says it waits for the held disk, its step bar shows the step that waits.
    if (c.stepWhileHeld) {
        EXPECT_EQ(stepsWhileHeld, QStringList {c.stepWhileHeld});
    }
    if (!gate->waitStalled(0)) {
        // What this run made of the picked call's file instead, and who asked it.
        const QStringList who = gate->callers();
        std::string made;
        for (const GateCall& call : gateCalls(gate->calls()))
            if (call.path == picked.path && call.op == picked.op)
                made += "\n  " + std::to_string(call.n) + " " + call.op.toStdString() + " [" + who.value(call.n - 1).toStdString() + "]";
        FAIL() << "the held call was never made; this run's calls like it:" << made;
    }
    // The call of this run the gate held, as the gate names it: the calls of a copy come in
    // another order from run to run, and the same number may be another call here.
    const GateCall heldCall = tarvotest::gateCall(gate->heldCall());
    SCOPED_TRACE("held: " + gate->heldCall().toStdString());
    if (qEnvironmentVariableIsSet("KESTRIX_SHOW_CALLS"))
        std::fprintf(stderr, "HELD %s [%s]\n", qPrintable(gate->heldCall()), qPrintable(gate->callers().value(heldCall.n - 1)));

    // The verdict: the good disk verified, the held one failed in words.
    const tarvo::JobStatus st = item->status();
    EXPECT_EQ(st.phase, tarvo::JobStatus::Phase::done) << st.error.value_or("").toStdString();
    if (st.diskFailures.size() == 2) {
        EXPECT_TRUE(st.diskFailures[goodAt].isEmpty()) << st.diskFailures[goodAt].toStdString();
        EXPECT_FALSE(st.diskFailures[heldAt].trimmed().isEmpty()) << "the held disk is not failed";
    } else {
        ADD_FAILURE() << "the held disk is not failed: " << st.diskFailures.join("; ").toStdString();
    }
    EXPECT_FALSE(st.safeToFormat) << "safe to format while a disk holds the job's call";
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    const QString onGood = plan->cardPaths().value(goodAt);
    std::optional<tarvo::TarvoReport> report;
    try {
        report = tarvo::TarvoReport::read(tarvo::ResumePlanner::reportPath(onGood, 1));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no report on the good disk: " << e.what();
    }
    if (report) {
        EXPECT_EQ(report->files.size(), files);
        for (const tarvo::TarvoReport::FileEntry& f : report->files)
            EXPECT_TRUE(tarvo::CopyStates::goodOn(f, goodAt, true)) << f.path.toStdString();
        // The clips are described from the good disk's copies, and shown.
        if (c.settings == Settings::defaults) expectClipsDescribed(onGood, plan->cardName, files);
    }

    // The held call returns: nothing of the job follows it but its own end and what it takes back.
    const QString held = h.tmp.file("held");
    const QMap<int, tarvotest::KernelWait> atRelease = tarvotest::kernelWaits();
    gate->release();
    ASSERT_TRUE(waitFor([&] { return gate->calls().contains(QStringLiteral("released")); }, 60000));
    EXPECT_TRUE(waitFor([&] { return !tarvo::DiskDoor::heldAt(held); }, 60000)) << "the door stayed held";
    // Whatever the kernel still sends for calls that were out settles within moments; the log is
    // read once nothing new has come for a while. The model is not ticked meanwhile: its own
    // looks at the destinations it lists are no call of the job.
    int before = -1;
    waitFor(
        [&] {
            const int now = int(gate->calls().size());
            const bool still = now == before;
            before = now;
            return still;
        },
        60000);
    int releasedAt = 0;
    const QList<GateCall> calls = gateCalls(gate->calls(), &releasedAt);
    // The rest of the held call's own file may follow it, as it does anywhere.
    const QString heldPath = heldCall.path;
    // Looks that change nothing (a statfs among them: the check of the card folder's disk that
    // ends the held step's own write or look), what the kernel sends after a close, and the
    // taking back of what the job left.
    static const QStringList cleanup {"getattr", "access", "statfs", "release", "releasedir", "flush",
                                      "opendir", "readdir", "fsync",  "fsyncdir", "rmdir",      "unlink", "lock"};
    QList<int> behind;
    for (qsizetype i = releasedAt; i < calls.size(); ++i) {
        const GateCall& call = calls[i];
        if (call.path == heldPath || cleanup.contains(call.op)) continue;
        if (tarvotest::askedBeforeGiveUp(call, whileAsked, atRelease, behind)) {
            if (qEnvironmentVariableIsSet("KESTRIX_SHOW_CALLS"))
                std::fprintf(stderr, "asked before the give-up: %d %d %s %s (%s)\n", call.n, call.tid,
                             qPrintable(call.op), qPrintable(call.path), qPrintable(whileAsked[call.tid].line));
            continue;
        }
        // A part file removed while still open is hidden by the kernel under a name of its own
        // (the gate logs that rename as the removal it is), then released and removed: the
        // removal, not a write.
        if (call.path.contains(QStringLiteral(".fuse_hidden"))) continue;
        ADD_FAILURE() << "after the release: " << call.n << " " << call.op.toStdString() << " " << call.path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EachHeldCall, JobsHeldDisk, testing::ValuesIn(heldCases),
                         [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });
