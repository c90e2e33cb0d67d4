// Every call a backup makes on a destination goes through that disk's door, bounded,
// and a job that gave the disk up asks it nothing more. Told by the calls themselves: the FUSE gate
// in its `count` mode counts every call that reaches one destination (from the program and from its
// helper processes). A clean backup with its day report is counted first; then, for the first call of
// each kind (its operation and where it lands), a run is made with that very call held: it ends by
// itself (a watchdog lets the disk answer only minutes later, and says whether it had to), the other
// disk holds the verified card, and the held disk's failure, if any, is in words. Once the held
// call returns, no call of that job follows it but the held call's own, the taking back of what
// the job left (part files, an empty card folder) and a change of a folder asked before the job
// gave the disk up, which waited in the kernel behind the held call; and a backup that gave the
// disk up before its first file leaves no card folder there. The same for an append of a new clip into the card
// folders of an earlier backup and for the finish of a backup that died in its copy: the earlier
// run is made through the same mount, unheld, and the gate is armed again for the counted job.
// A backup whose folder step is held or answered late, or that gives a disk up in its copy before
// any file landed there, leaves no empty folder of its own on that disk once it answers, and a
// later backup of the card takes the card's name again. A quit while a disk holds the claim takes
// back at once what it made on the disk that answers, and leaves for the next backup only folders
// it proves it made.

#include "JobFixture.h"

#include "cards/CopyState.h"
#include "copy/Engine.h"
#include "copy/Scanner.h"
#include "foundation/AppSupport.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"
#include "platform/DiskDoor.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

constexpr double stallTime = 2;

using Call = tarvotest::GateCall;

// What the counted job is: a backup; an append of a card backed up before to both disks, with one
// clip new on it since; the finish of a backup that died in its copy; the finish of a backup
// stopped after its records, before its PDF reports and the end records of its card folders (it
// copies nothing: it reads the records, reads the copies back, and writes what the run did not).
// An append and a finish meet the disk the earlier run met (one mount for the whole row: a mount
// made again is another disk).
enum class Run { backup, append, finish, ending };

std::string name(Run what)
{
    return what == Run::backup   ? "backup"
           : what == Run::append ? "append"
           : what == Run::finish ? "finish"
                                 : "finish of a run stopped in its end";
}

const QString newClip = QStringLiteral("PRIVATE/M4ROOT/CLIP/C0003.MP4");

// Far beyond every bound of the job on a busy machine (a reader's, a minute, is the longest):
// only a job that waits on the held disk reaches it.
int heldFor(Run)
{
    return 3 * 60 * 1000;
}

struct Row {
    JobSetup s;
    QString good = s.tmp.file("DEST_A");
    QString gated = s.tmp.file("DEST_G");
    QString backing = s.tmp.file("backing");
    Run what;
    // The clip pass on, as the program has it by default (the PDF printer is on in every row).
    bool clipPass = false;
    std::optional<tarvotest::GateCard> gate;

    explicit Row(Run w, bool clips = false) : what(w), clipPass(clips)
    {
        QDir().mkpath(good);
        QDir().mkpath(backing);
    }

    JobConfig config(bool later) const
    {
        JobConfig config = s.config();
        config.destRoots = {good, gated};
        config.analyzeClips = clipPass && JobConfig(s.card, {}).analyzeClips;
        config.dayReport = true;
        if (later) config.appendInto = {good + "/2024-05-01/A001", gated + "/2024-05-01/A001"};
        return config;
    }

    // Mounts the gate and makes what the counted job goes on from, through the gate unheld; the
    // gate then counts from the counted job's first call on, holding the call numbered k (0: none)
    // or, with `kind`, the first from k on of that kind. False (with the failure added) when the
    // row could not be set up.
    bool start(int k, const QString& kind)
    {
        const bool later = what != Run::backup;
        const bool held = k > 0;
        gate.emplace(backing, gated, s.tmp.file("hold"), tarvotest::GateCard::Stall::count, later ? QString() : kind,
                     later ? 0 : k, held && !later);
        if (!gate->waitMounted(60000)) {
            ADD_FAILURE() << "the gate did not mount: " << gate->log().toStdString();
            return false;
        }
        if (!later) return true;
        auto earlier = s.job(config(false));
        earlier->engine().options.stallTimeout = stallTime;
        if (what == Run::append) {
            earlier->run();
            if (earlier->status().phase != P::done || !earlier->status().diskFailures.isEmpty()) {
                ADD_FAILURE() << "the backup before the append failed: " << earlier->status().error.value_or("").toStdString()
                              << earlier->status().diskFailures.join("; ").toStdString();
                return false;
            }
            tarvotest::writeFile(s.card + "/" + newClip, tarvotest::randomBytes(5 * kChunk + 11, 7));
        } else if (what == Run::ending) {
            earlier->run();
            if (earlier->status().phase != P::done || !earlier->status().diskFailures.isEmpty()) {
                ADD_FAILURE() << "the backup to finish failed: " << earlier->status().error.value_or("").toStdString();
                return false;
            }
            // What a run stopped after its records leaves on both disks: no PDF report, and a
            // manifest that does not close its generation. Changed through the mount, as a
            // program writing there would.
            for (const QString& card : {good + "/2024-05-01/A001", gated + "/2024-05-01/A001"}) {
                QFile::remove(card + "/_REPORT/" + TarvoReport::pdfName("A001", 1));
                const QString manifest = card + "/_REPORT/tarvo-manifest.jsonl";
                QByteArray kept;
                for (const QByteArray& line : tarvotest::readFile(manifest).split('\n'))
                    if (!line.isEmpty() && !line.contains("\"kind\":\"end\"")) kept += line + '\n';
                tarvotest::writeFile(manifest, kept);
            }
        } else {
            // Dies in the middle of its copy, as a killed backup does: part files and an
            // unfinished history record left.
            auto faults = stage(*earlier);
            auto chunks = std::make_shared<std::atomic<int>>(0);
            faults->chunkRead = [chunks](int) { ++*chunks; };
            faults->crash = [chunks](int, int64_t) { return *chunks >= 12; };
            earlier->run();
            if (earlier->status().error.value_or("") != "simulated crash") {
                ADD_FAILURE() << "the backup to finish did not die in its copy: " << earlier->status().error.value_or("").toStdString();
                return false;
            }
        }
        // The earlier job's last closes (of the part files a dead run left open) reach the disk
        // before the count begins, not in it.
        earlier.reset();
        gate->settle();
        if (held) gate->hold();
        if (!gate->arm(k, kind)) {
            ADD_FAILURE() << "the gate did not take its new count";
            return false;
        }
        return true;
    }

    // `whileAsked`: the threads of this process in a system call, as last seen before the job gave
    // the gated disk up.
    std::shared_ptr<TarvoJob> run(bool& waited, QMap<int, tarvotest::KernelWait>* whileAsked = nullptr)
    {
        auto job = s.job(config(what != Run::backup));
        job->engine().options.stallTimeout = stallTime;
        deaddisk::Watchdog watchdog(*gate, heldFor(what));
        tarvotest::WaitsWhileAsked asked(gated);
        std::thread runner([&] { job->run(); });
        const bool ended = tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); },
                                                heldFor(what) + 10 * 60 * 1000);
        runner.join();
        waited = watchdog.fired();
        watchdog.stop();
        asked.stop();
        if (whileAsked) *whileAsked = asked.last();
        EXPECT_TRUE(ended);
        return job;
    }

    // The good disk holds what the job was for, proved: the whole card, or the new clip of an append.
    void expectGoodDiskWhole(const TarvoJob& job) const
    {
        // A finish that copies nothing ends the run with its committed report, and keeps none of
        // its own: the good disk's copies tell.
        if (what != Run::ending) {
            const std::optional<TarvoReport> report = job.report();
            ASSERT_TRUE(report);
            bool newClipReported = false;
            for (const TarvoReport::FileEntry& f : report->files) {
                EXPECT_TRUE(CopyStates::goodOn(f, 0, true)) << f.path.toStdString();
                newClipReported = newClipReported || f.path == newClip;
            }
            if (what == Run::append) EXPECT_TRUE(newClipReported) << "the append's report has no " << newClip.toStdString();
        }
        const QString card = good + "/2024-05-01/A001/";
        QStringList files {newClip};
        if (what != Run::append) {
            files.clear();
            for (const SourceFile& f : Scanner::scan(s.card).files) files << f.relPath;
        }
        for (const QString& file : files)
            EXPECT_TRUE(tarvotest::readFile(card + file) == tarvotest::readFile(s.card + "/" + file))
                << file.toStdString() << " on DEST_A is not the card's";
        if (what != Run::backup) EXPECT_TRUE(partFilesUnder(good).isEmpty()) << partFilesUnder(good).join(", ").toStdString();
    }

    // The empty card folders in the backing folder of the gated disk.
    QStringList emptyCardFolders() const
    {
        QStringList empty;
        QDirIterator days(backing, QDir::Dirs | QDir::NoDotAndDotDot);
        while (days.hasNext()) {
            QDirIterator cards(days.next(), QDir::Dirs | QDir::NoDotAndDotDot);
            while (cards.hasNext()) {
                const QString card = cards.next();
                if (QDir(card).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty())
                    empty << card;
            }
        }
        return empty;
    }
};

// Where a call lands, for its kind: the root, the date folder, the card folder, the card's files
// (copies, and their part files while copied), the card's records, its history, the day's report.
QString areaOf(const QString& path)
{
    if (path.contains(QStringLiteral(".tarvo-part"))) return QStringLiteral("part");
    if (path.contains(QStringLiteral("A001/_REPORT/")) && path.contains(QStringLiteral("_report.pdf"))) return QStringLiteral("pdf");
    if (path.contains(QStringLiteral("A001/_REPORT"))) return QStringLiteral("records");
    if (path.contains(QStringLiteral("A001/ascmhl"))) return QStringLiteral("history");
    if (path.contains(QStringLiteral("A001/"))) return QStringLiteral("files");
    if (path.endsWith(QStringLiteral("A001"))) return QStringLiteral("card");
    if (path.contains(QStringLiteral("/_REPORT"))) return QStringLiteral("day");
    if (path == QStringLiteral("/")) return QStringLiteral("root");
    return QStringLiteral("date");
}

// The calls of a job's clean run, as the gate counted them, and where its copy starts (its first
// part file; 0: none).
struct Counted {
    QList<Call> calls;
    int copyStarts = 0;
};

Counted countClean(Run what, bool clipPass = false)
{
    Counted clean;
    Row r(what, clipPass);
    if (!r.start(0, {})) return clean;
    bool waited = false;
    const auto job = r.run(waited);
    EXPECT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
    EXPECT_TRUE(job->status().diskFailures.isEmpty()) << job->status().diskFailures.join("; ").toStdString();
    clean.calls = tarvotest::gateCalls(r.gate->calls());
    for (const Call& c : clean.calls)
        if (c.path.contains(QStringLiteral(".tarvo-part"))) {
            clean.copyStarts = c.n;
            break;
        }
    return clean;
}

// Lets the held call of the row's gate return, and checks that nothing of the job follows it but
// the held call's own end and what the job takes back.
// `whileAsked`: the threads in a system call as last seen before the job gave the disk up.
void expectNothingFollowsTheRelease(Row& r, const Call& heldCall, const std::string& held,
                                    const QMap<int, tarvotest::KernelWait>& whileAsked)
{
    tarvotest::GateCard& gate = *r.gate;
    const bool reached = gate.waitStalled(0);
    const QMap<int, tarvotest::KernelWait> atRelease = tarvotest::kernelWaits();
    gate.release();
    if (!reached) return;
    EXPECT_TRUE(tarvotest::pollUntil([&] { return gate.calls().contains(QStringLiteral("released")); }, 60000));
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
    // Whatever the kernel still sends for calls that were out settles within moments; the
    // log is read once the door is open again and nothing new has come for a while.
    gate.settle();
    int releasedAt = -1;
    const QList<Call> calls = tarvotest::gateCalls(gate.calls(), &releasedAt);
    if (releasedAt < 0) return;
    QList<int> behind;
    QStringList after;
    static const QStringList cleanup {"getattr", "rmdir", "unlink", "release", "releasedir", "flush", "opendir",
                                      "readdir", "fsync", "fsyncdir", "access", "lock", "forget"};
    for (qsizetype i = releasedAt; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.path == heldCall.path || cleanup.contains(c.op)) continue;
        if (tarvotest::askedBeforeGiveUp(c, whileAsked, atRelease, behind)) continue;
        // A part file removed while still open is hidden by the kernel under a name of its
        // own (the gate logs that rename as the removal it is), and that name is then flushed
        // and removed: the removal, not a copy named.
        if (c.path.contains(QStringLiteral(".fuse_hidden"))) continue;
        after << QString::number(c.n) + QLatin1Char(' ') + c.op + QLatin1Char(' ') + c.path;
    }
    // One failure for the row, naming the first of them: a job that went on on the disk once
    // it answered makes hundreds.
    EXPECT_TRUE(after.isEmpty()) << after.size() << " calls of the job after the release (" << held
                                 << "), the first: " << after.mid(0, 12).join(", ").toStdString();
}

// A job whose read of an earlier copy on the held disk stood still: that disk failed in the words
// of a disk given up in a step (named by its name beside them, never by its path), the card not
// called safe, the other disk holding what the job was for.
void expectGivenUpAtTheReadersStall(Row& r, TarvoJob& job)
{
    const JobStatus st = job.status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_FALSE(st.safeToFormat);
    ASSERT_EQ(st.diskFailures.size(), 2) << st.diskFailures.join("; ").toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
    EXPECT_TRUE(st.diskFailures[1].startsWith(Msg::diskStoppedResponding(QString()))) << st.diskFailures[1].toStdString();
    EXPECT_FALSE(st.warning.value_or("").contains(r.gated)) << st.warning.value_or("").toStdString();
    r.expectGoodDiskWhole(job);
}

// A clean job (backup, append or finish) with its day report, counted; then, for the first call
// of each kind (before the copy's first part file, or from it on), a fresh row whose job has that
// call held. `areas`: the places whose calls are held (empty: all), so that the runs of one test
// stay few. A backup's calls before its copy come in the same order in every run and are held by
// their number; the rest, and every call of an append or a finish (whose earlier run may leave
// the kernel a call or two to send late), by their kind. A job that copies nothing (the finish of
// a run stopped in its end) has all its calls "from the copy on". `clipPass`: the rows' jobs run
// the clip pass, as the program does by default.
void holdEachKind(Run what, bool beforeCopy, const QStringList& areas = {}, bool clipPass = false)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    const Counted clean = countClean(what, clipPass);
    ASSERT_GT(clean.calls.size(), 10);
    if (what != Run::ending) ASSERT_GT(clean.copyStarts, 0);
    QList<int> ks;
    QStringList seen;
    for (const Call& c : clean.calls) {
        // The kernel sends these after a descriptor's last close, holding no caller: none to bound.
        if (c.op == QStringLiteral("release") || c.op == QStringLiteral("releasedir") || c.op == QStringLiteral("forget"))
            continue;
        if ((c.n < clean.copyStarts) != beforeCopy) continue;
        if (!areas.isEmpty() && !areas.contains(areaOf(c.path))) continue;
        const QString kind = c.op + QLatin1Char(' ') + areaOf(c.path);
        if (seen.contains(kind)) continue;
        seen << kind;
        ks << c.n;
    }

    const bool byNumber = what == Run::backup && beforeCopy;
    for (int k : ks) {
        const Call& c = clean.calls.value(k - 1);
        // The row's name: the call of the clean run it stands for; the call the held run held is
        // named once known (a kind may match an earlier call of the held run than its own).
        std::string held = name(what) + ", call " + std::to_string(k) + " of the clean run: " + c.op.toStdString() +
                           " " + c.path.toStdString() + " (" + areaOf(c.path).toStdString() + ")";
        SCOPED_TRACE(held);
        // From the copy on, the number of writes and looks varies from run to run: the first call
        // of that kind (from the copy's start on, or from the job's first call) is held instead.
        QString kind;
        if (!byNumber) {
            const QString area = areaOf(c.path);
            const bool inFolder = area == QStringLiteral("part") || area == QStringLiteral("records") ||
                                  area == QStringLiteral("history") || area == QStringLiteral("files") ||
                                  area == QStringLiteral("day");
            // A call in a folder of files stands for its folder's; a call on the root, the date
            // folder or the card folder for that one alone ("=": the path itself, not a prefix).
            // Held so, a look of the writer at its card folder (held at the lookup of the date
            // folder) and the day report's step (held at the date folder's statfs, opendir or
            // readdir) come back after their disk was given up: each stops there, asking nothing
            // more (no statfs of the card folder, no card's report read).
            kind = c.op + QLatin1Char(' ') +
                   (inFolder ? c.path.left(c.path.lastIndexOf(QLatin1Char('/')) + 1) : QLatin1Char('=') + c.path);
            // The card's PDF report, at its name or at the hidden temporary it is written to
            // first (its end differs from run to run): the PDF's own call, not the records' first.
            if (area == QStringLiteral("pdf")) {
                const QString stem = QStringLiteral("_report.pdf");
                kind = c.op + QLatin1Char(' ') + c.path.left(c.path.indexOf(stem) + stem.size());
            }
        }
        const int from = byNumber ? k : beforeCopy || clean.copyStarts == 0 ? 1 : clean.copyStarts;
        Row r(what, clipPass);
        if (!r.start(from, kind)) continue;
        tarvotest::GateCard& gate = *r.gate;
        bool waited = false;
        QMap<int, tarvotest::KernelWait> whileAsked;
        const auto job = r.run(waited, &whileAsked);
        // The call the gate held, as the gate names it.
        const Call heldCall = tarvotest::gateCall(gate.heldCall());
        if (gate.waitStalled(0)) held += ", held: " + gate.heldCall().toStdString();
        EXPECT_FALSE(waited) << "the job waited on the held disk until it was made to answer (" << held << ")";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << "the whole job failed instead of one disk (" << held
                                     << "): " << st.error.value_or("").toStdString();
        if (st.diskFailures.size() == 2) {
            EXPECT_TRUE(st.diskFailures[0].isEmpty())
                << st.diskFailures[0].toStdString() << " (" << held << "; " << st.warning.value_or("").toStdString() << ")";
            EXPECT_FALSE(st.diskFailures[1].trimmed().isEmpty());
        } else {
            EXPECT_TRUE(st.diskFailures.isEmpty()) << st.diskFailures.join("; ").toStdString();
        }
        // A job that failed whole has nothing more to show of the good disk.
        if (st.phase == P::done) r.expectGoodDiskWhole(*job);

        // The held call returns: nothing of the job follows it but its own end and what it takes back.
        expectNothingFollowsTheRelease(r, heldCall, held, whileAsked);
        // A backup that gave the disk up before any file leaves no card folder there.
        if (what == Run::backup && k < clean.copyStarts)
            EXPECT_TRUE(r.emptyCardFolders().isEmpty()) << r.emptyCardFolders().join(", ").toStdString();
    }
}

} // namespace

const QStringList copyAreas {"part", "files", "card", "date", "root"};
const QStringList recordAreas {"records", "history"};
const QStringList dayAreas {"day"};

TEST(JobDoor, EveryKindOfCallBeforeTheCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::backup, true);
}

TEST(JobDoor, EveryKindOfCallOfTheCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::backup, false, copyAreas);
}

TEST(JobDoor, EveryKindOfCallOfTheRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::backup, false, recordAreas);
}

TEST(JobDoor, EveryKindOfCallOfTheDayReportIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::backup, false, dayAreas);
}

const QStringList pdfAreas {"pdf"};

// The card's PDF report: its look at the PDF that may stand, the write of its temporary, the
// rename to its name; with the clip pass on, as the program runs by default.
TEST(JobDoor, EveryKindOfCallOfTheCardsPDFReportIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::backup, false, pdfAreas, true);
}

const QStringList placeAreas {"root", "date", "card"};
const QStringList fileAreas {"files", "part"};
const QStringList laterRecordAreas {"records", "history", "day"};

// An append of a new clip into the card folders of an earlier backup: its look at the folders it
// goes on from (the date folder, the card folder, their records and history, the copies there)
// as much as its copy, each place in a test of its own.
TEST(JobDoor, EveryKindOfCallOfAnAppendBeforeItsCopyOnTheFoldersIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::append, true, placeAreas);
}

TEST(JobDoor, EveryKindOfCallOfAnAppendBeforeItsCopyOnTheRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::append, true, laterRecordAreas);
}

TEST(JobDoor, EveryKindOfCallOfAnAppendBeforeItsCopyOnTheCopiesIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::append, true, fileAreas);
}

// The rows above hold the first close in a folder of copies, the own-copy check's (made through
// the disk's door). The append's read-back of the earlier copies closes each copy it read on its
// reader's thread: held there, that close stands the reader still, and its disk is given up in
// words once the reader's stall time passed, while the other disk takes the new clip.
TEST(JobDoor, TheCloseOfAnEarlierCopyAnAppendReadsBackIsBoundedAndNothingFollowsItsRelease)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString photo = QStringLiteral("/2024-05-01/A001/DCIM/100CANON/IMG_0001.CR3");
    const Counted clean = countClean(Run::append);
    // The read-back's open of the photo's copy: its second open before the copy, after the
    // own-copy check's open and close.
    int opens = 0;
    int from = 0;
    for (const Call& c : clean.calls) {
        if (c.n >= clean.copyStarts) break;
        if (c.op == QStringLiteral("open") && c.path == photo && ++opens == 2) {
            from = c.n;
            break;
        }
    }
    ASSERT_GT(from, 0) << "the append read no earlier copy back";
    const QString kind = QStringLiteral("flush =") + photo;
    Row r(Run::append);
    ASSERT_TRUE(r.start(from, kind));
    bool waited = false;
    QMap<int, tarvotest::KernelWait> whileAsked;
    const auto job = r.run(waited, &whileAsked);
    ASSERT_TRUE(r.gate->waitStalled(0)) << "the read-back's close was never held";
    const Call heldCall = tarvotest::gateCall(r.gate->heldCall());
    EXPECT_FALSE(waited) << "the append waited on the held disk until it was made to answer";
    expectGivenUpAtTheReadersStall(r, *job);
    expectNothingFollowsTheRelease(r, heldCall, "the close of a copy the append read back", whileAsked);
}

TEST(JobDoor, EveryKindOfCallOfAnAppendsCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::append, false, copyAreas);
}

TEST(JobDoor, EveryKindOfCallOfAnAppendsRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::append, false, laterRecordAreas);
}

// The finish of a backup that died in its copy: its checks of what the dead run left (part
// files, copies, records) as much as its copy of the rest.
TEST(JobDoor, EveryKindOfCallOfAFinishBeforeItsCopyOnTheFoldersIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::finish, true, placeAreas);
}

TEST(JobDoor, EveryKindOfCallOfAFinishBeforeItsCopyOnTheRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::finish, true, laterRecordAreas);
}

// Its part files and the copies the dead run left at their final names with no record, which are
// read in full before they are trusted: a call held in such a read gives its disk up once the
// read stands still for a reader's stall time.
TEST(JobDoor, EveryKindOfCallOfAFinishBeforeItsCopyOnTheCopiesIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::finish, true, fileAreas);
}

// A finish reads a copy the dead run left at its final name with no record in full before it
// trusts it; a disk that stops answering in the middle of that read (a large clip read for minutes
// moves all the time, one that stands still for a reader's stall time waits on a disk that no
// longer answers) fails in words, and the other disk takes the finish, verified.
TEST(JobDoor, AFinishsReadOfACopyWithoutARecordHeldMidwayFailsThatDiskInWordsAndTheOtherIsVerified)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The first read of the earlier copy of the card's photo, in its folder on the gated disk.
    const QString kind = QStringLiteral("read /2024-05-01/A001/DCIM/100CANON/");
    Row r(Run::finish);
    ASSERT_TRUE(r.start(1, kind));
    bool waited = false;
    QMap<int, tarvotest::KernelWait> whileAsked;
    const auto job = r.run(waited, &whileAsked);
    tarvotest::GateCard& gate = *r.gate;
    ASSERT_TRUE(gate.waitStalled(0)) << "the copy was never read";
    const Call heldCall = tarvotest::gateCall(gate.heldCall());
    // Held mid-read: the copy was opened and not yet closed when its read was held.
    EXPECT_TRUE(heldCall.path.endsWith(QStringLiteral("/IMG_0001.CR3"))) << heldCall.path.toStdString();
    EXPECT_FALSE(waited) << "the finish waited on the held disk until it was made to answer";
    expectGivenUpAtTheReadersStall(r, *job);
    ASSERT_TRUE(job->report());
    EXPECT_TRUE(job->report()->verified);
    expectNothingFollowsTheRelease(r, heldCall, "the read of a finish's copy without a record", whileAsked);
}

TEST(JobDoor, EveryKindOfCallOfAFinishsCopyIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::finish, false, copyAreas);
}

TEST(JobDoor, EveryKindOfCallOfAFinishsRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::finish, false, laterRecordAreas);
}

// The finish of a backup stopped after its records: its reads of the records the run left (the
// reports, the manifest, the ASC MHL history), its read-back, the PDF reports and end records it
// writes; with the clip pass on, as the program runs by default.
TEST(JobDoor, EveryKindOfCallOfAFinishOfARunStoppedInItsEndOnTheRecordsIsBoundedAndNothingFollowsItsRelease)
{
    holdEachKind(Run::ending, false, recordAreas + pdfAreas, true);
}

// A backup cancelled while its claim waits on a disk that holds its mkdir (a quit during the
// wait) leaves no card folder on any disk: the good disk's is taken back at once, the held
// disk's once it answers.
TEST(JobDoor, ACancelWhileTheClaimWaitsLeavesNoCardFolderOnAnyDisk)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    int k = 0;
    for (const Call& c : countClean(Run::backup).calls)
        if (c.op == QStringLiteral("mkdir") && c.path.endsWith(QStringLiteral("/A001"))) {
            k = c.n;
            break;
        }
    ASSERT_GT(k, 0);
    Row r(Run::backup);
    ASSERT_TRUE(r.start(k, {}));
    tarvotest::GateCard& gate = *r.gate;
    auto job = r.s.job(r.config(false));
    // Long enough that only the cancel ends the wait before the bound.
    job->engine().options.stallTimeout = 60;
    deaddisk::Watchdog watchdog(gate, heldFor(Run::backup));
    std::thread runner([&] { job->run(); });
    ASSERT_TRUE(gate.waitStalled(60000));
    job->cancel();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return JobStatus::isFinished(job->status().phase); }, 10 * 60 * 1000));
    runner.join();
    EXPECT_EQ(job->status().phase, P::cancelled);
    const QStringList onGood = QDir(r.good + "/2024-05-01").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_TRUE(onGood.isEmpty() || !onGood.contains("A001")) << onGood.join(", ").toStdString();
    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(r.backing + "/2024-05-01/A001"));
    watchdog.stop();
}

namespace {

// Every folder below the gated disk's backing folder, for the failure's words.
QStringList foldersBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().mid(folder.size());
    found.sort();
    return found;
}

// A later backup of the card onto the gated disk alone, through the same gate unheld: it takes the
// card's name again (nothing stands in its way there but what the first job left) and verifies.
void expectALaterBackupTakesTheName(Row& r)
{
    JobConfig config = r.config(false);
    config.destRoots = {r.gated};
    auto later = r.s.job(config);
    later->engine().options.stallTimeout = stallTime;
    later->run();
    const JobStatus st = later->status();
    EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
    EXPECT_TRUE(st.diskFailures.join("").isEmpty()) << st.diskFailures.join("; ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(r.backing + "/2024-05-01/A001/ONE.BIN")) << foldersBelow(r.backing).join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(r.backing + "/2024-05-01/A001_2")) << foldersBelow(r.backing).join(", ").toStdString();
}

} // namespace

// A backup whose folder step on one disk is held (the mkdir of the date folder it makes, of the
// card folder it claims, of a folder of the card or one below it) or runs past its bound on late
// answers gives that disk up; once the disk answers again, nothing the job made there is left (no
// empty tree), and a later backup of the card takes the card's name again, not the next one.
TEST(JobDoor, AFolderStepHeldOrLateLeavesNothingOnceTheDiskAnswersAndTheCardKeepsItsName)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* what;
        QString gated; // the gate's kind of call held, or its late answers
    };
    const Case cases[] = {
        {"the mkdir of the date folder held", "mkdir =/2024-05-01"},
        {"the mkdir of the card folder held", "mkdir =/2024-05-01/A001"},
        {"the mkdir of DCIM held", "mkdir =/2024-05-01/A001/DCIM"},
        {"the mkdir of DCIM/100CANON held", "mkdir =/2024-05-01/A001/DCIM/100CANON"},
        // Five folders of the card, each made 1.5 s late: the step runs past its bound of 2 s.
        {"every mkdir below the card folder answered late", "late 1.5 mkdir /2024-05-01/A001/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Row r(Run::backup);
        const bool late = c.gated.startsWith("late ");
        r.gate.emplace(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, c.gated, late ? 0 : 1,
                       true);
        ASSERT_TRUE(r.gate->waitMounted(60000)) << r.gate->log().toStdString();
        bool waited = false;
        QMap<int, tarvotest::KernelWait> whileAsked;
        const auto job = r.run(waited, &whileAsked);
        ASSERT_TRUE(r.gate->waitStalled(0)) << "the call was never asked";
        const Call heldCall = tarvotest::gateCall(r.gate->heldCall());
        EXPECT_FALSE(waited) << "the job waited on the held disk until it was made to answer";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << st.diskFailures.join("; ").toStdString();
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_FALSE(st.diskFailures[1].trimmed().isEmpty());
        r.expectGoodDiskWhole(*job);

        // The disk answers again: what the job made there is taken back (and, after a held call,
        // nothing else of the job follows it).
        if (!late) {
            expectNothingFollowsTheRelease(r, heldCall, c.what, whileAsked);
        } else {
            r.gate->release();
            EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
            r.gate->settle();
        }
        EXPECT_TRUE(foldersBelow(r.backing).isEmpty()) << foldersBelow(r.backing).join(", ").toStdString();

        expectALaterBackupTakesTheName(r);
    }
}

// A backup that gives a disk up in its copy before any file of the card landed there (its first
// create or write held, or its creates each answered late past the bound) leaves nothing of the
// run on that disk once it answers: its part file is removed, and then the empty tree of folders
// the run made there (the date folder, the card folder and the card's folders) is taken back.
TEST(JobDoor, ADiskGivenUpInTheCopyBeforeAnyFileKeepsNoEmptyTreeOnceItAnswers)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* what;
        QString gated; // the gate's kind of call held, or its late answers
    };
    const Case cases[] = {
        {"the first create of a file held", "create /2024-05-01/A001/"},
        {"the first write of a file held", "write /2024-05-01/A001/"},
        {"every create answered late", "late 3 create /2024-05-01/A001/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Row r(Run::backup);
        const bool late = c.gated.startsWith("late ");
        r.gate.emplace(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count, c.gated, late ? 0 : 1,
                       true);
        ASSERT_TRUE(r.gate->waitMounted(60000)) << r.gate->log().toStdString();
        bool waited = false;
        const auto job = r.run(waited);
        ASSERT_TRUE(r.gate->waitStalled(0)) << "the call was never asked";
        EXPECT_FALSE(waited) << "the job waited on the held disk until it was made to answer";
        const JobStatus st = job->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << st.diskFailures.join("; ").toStdString();
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << st.diskFailures[0].toStdString();
        EXPECT_FALSE(st.diskFailures[1].trimmed().isEmpty());
        r.expectGoodDiskWhole(*job);

        r.gate->release();
        EXPECT_TRUE(tarvotest::pollUntil([&] { return !DiskDoor::heldAt(r.gated); }, 60000));
        EXPECT_TRUE(tarvotest::pollUntil([&] { return foldersBelow(r.backing).isEmpty(); }, 60000))
            << foldersBelow(r.backing).join(", ").toStdString();
        EXPECT_TRUE(QDir(r.backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << QDir(r.backing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ").toStdString();
        r.gate->settle();
    }
}

// The child: a backup whose claim of its card folder is held on the gated disk; the program ends
// as its quit ends it (the jobs cancelled, what is still owed taken back on the disks that answer
// or recorded, then _exit) while the held call still waits: once the job has given that disk up
// and gone on without it, or (KESTRIX_TEST_QUIT_WHEN "claim") while the claim still waits on it.
TEST(JobDoorQuitChild, EndsWhileTheClaimIsHeld)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_QUIT_HELD");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of JobDoor.AQuitWhileTheClaimIsHeld…";
    const QString folder = QFile::decodeName(base);
    const bool duringClaim = qgetenv("KESTRIX_TEST_QUIT_WHEN") == "claim";
    auto job = childJob(folder, {folder + "/DEST_A", folder + "/DEST_G"}, false);
    // Waiting on the claim, the job outlasts the quit's own wait by far.
    job->engine().options.stallTimeout = duringClaim ? 600 : stallTime;
    FakePrinter printer;
    job->printer = &printer;
    std::thread runner([&] { job->run(); });
    if (duringClaim) {
        while (!QFileInfo::exists(folder + "/hold.entered")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        job->cancel();
        runner.detach();
    } else {
        runner.join();
    }
    const QStringList named = MadeFolders::recordOwed(AppSupport::folder(), duringClaim ? 10 : 0);
    tarvotest::writeFile(folder + "/ended", named.join('\n').toUtf8());
    std::fflush(nullptr);
    ::_exit(0);
}

// A quit while a disk holds the claim's mkdir of the card folder: the program ends before the disk
// answers. What it made on the disk that answered all along and holds no file of the card (a quit
// during the claim) is taken back before it ends; on the held disk, only folders whose mkdir came
// back are recorded for the next backup there: the card folder the held mkdir makes once the disk
// answers is not proven the program's (the name may have been anyone's by then), so it stays, and
// the next backup of the card there takes the next name.
TEST(JobDoor, AQuitWhileTheClaimIsHeldTakesBackOnlyWhatTheProgramProvesItMade)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* what;
        const char* when;
    };
    const Case cases[] = {
        {"the job gave the held disk up and went on without it", "ended"},
        {"the quit came while the claim still waited", "claim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool duringClaim = QByteArray(c.when) == "claim";
        Row r(Run::backup);
        r.gate.emplace(r.backing, r.gated, r.s.tmp.file("hold"), tarvotest::GateCard::Stall::count,
                       QStringLiteral("mkdir =/2024-05-01/A001"), 1, true);
        ASSERT_TRUE(r.gate->waitMounted(60000)) << r.gate->log().toStdString();
        deaddisk::Watchdog watchdog(*r.gate, heldFor(Run::backup));

        const QByteArray self = QFile::encodeName(QFile::symLinkTarget("/proc/self/exe"));
        QByteArray filter = "--gtest_filter=JobDoorQuitChild.EndsWhileTheClaimIsHeld";
        char* argv[] = {const_cast<char*>(self.constData()), filter.data(), nullptr};
        ::setenv("KESTRIX_TEST_QUIT_HELD", QFile::encodeName(r.s.tmp.path()).constData(), 1);
        ::setenv("KESTRIX_TEST_QUIT_WHEN", c.when, 1);
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, self.constData(), nullptr, nullptr, argv, environ);
        ::unsetenv("KESTRIX_TEST_QUIT_HELD");
        ::unsetenv("KESTRIX_TEST_QUIT_WHEN");
        ASSERT_EQ(spawned, 0);
        int status = 0;
        const bool ended = tarvotest::pollUntil([&] {
            return QFileInfo::exists(r.s.tmp.file("ended")) || ::waitpid(child, &status, WNOHANG) == child;
        }, heldFor(Run::backup));
        ASSERT_TRUE(QFileInfo::exists(r.s.tmp.file("ended"))) << "the child's job did not end";
        EXPECT_TRUE(ended);
        EXPECT_TRUE(r.gate->waitStalled(0)) << "the claim was never held";
        const QString named = QString::fromUtf8(tarvotest::readFile(r.s.tmp.file("ended")));
        // Only folders whose mkdir came back: the held disk's date folder, never its card folder.
        EXPECT_FALSE(named.contains(r.gated + "/2024-05-01/A001")) << named.toStdString();
        if (duringClaim) {
            // The disk that answered all along: its card folder and the date folder the run made
            // there are gone before the program has ended (the held call still keeps it).
            EXPECT_TRUE(QDir(r.good).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
                << QDir(r.good).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ").toStdString();
            EXPECT_FALSE(named.contains(r.good)) << named.toStdString();
        }
        // The program has ended but for its thread in the held call: the disk answers now, the mkdir
        // makes the card folder, and the process goes.
        r.gate->release();
        ::waitpid(child, &status, 0);
        watchdog.stop();
        r.gate->settle();
        ASSERT_TRUE(QFileInfo(r.backing + "/2024-05-01/A001").isDir())
            << "the held mkdir made nothing: " << foldersBelow(r.backing).join(", ").toStdString();

        // A later backup of the card onto the held disk alone: the record is read and goes, the
        // folder the program cannot prove it made stays, and the card takes the next name.
        JobConfig config = r.config(false);
        config.destRoots = {r.gated};
        auto later = r.s.job(config);
        later->engine().options.stallTimeout = stallTime;
        later->run();
        const JobStatus st = later->status();
        EXPECT_EQ(st.phase, P::done) << st.error.value_or("").toStdString();
        EXPECT_TRUE(QFileInfo(r.backing + "/2024-05-01/A001").isDir()) << foldersBelow(r.backing).join(", ").toStdString();
        EXPECT_TRUE(QDir(r.backing + "/2024-05-01/A001").isEmpty());
        EXPECT_TRUE(QFileInfo::exists(r.backing + "/2024-05-01/A001_2/ONE.BIN")) << foldersBelow(r.backing).join(", ").toStdString();
        EXPECT_TRUE(QDir(AppSupport::folder() + "/folders-left").entryList(QDir::Files).isEmpty());
        QDir(AppSupport::folder() + "/folders-left").removeRecursively();
    }
}
