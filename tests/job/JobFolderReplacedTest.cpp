// A card folder that a Finish or an append finds in place of the one the backup made: a symbolic
// link to a copy of it, or a copy mounted over it. The run it finishes was stopped after its copies
// were proven and before its reports ended; a copy of its card folder (one byte of a clip changed,
// or none) then stands where the folder was. The Finish trusts none of that folder's records: the
// card is never "safe to format" on its word, and the copy behind the link or the mount gets
// nothing (no PDF report, no end record, no ASC MHL generation, no hash list): its files stay
// byte for byte as they were. The other disk is finished as usual. A copy put in the folder's
// place as a real folder is not the folder the run recorded: its copies are read back, and the
// byte that differs fails that disk. So is every card folder of a FUSE disk, whose identity
// tells no folder apart: a Finish and an append read it back.
//
// And a manifest that is a symbolic link before an append: that disk is refused in words, as a
// hash list that is a link is, and the other disk takes the new generation.

#include "JobFixture.h"

#include "backups/BackupVerifier.h"
#include "copy/Manifest.h"
#include "foundation/Messages.h"
#include "foundation/Texts.h"
#include "platform/ExfatFuseVolume.h"
#include "records/RecordFiles.h"
#include "support/CopyTampering.h"
#include "support/GateCard.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

using namespace tarvo;
using namespace jobtest;
using P = JobStatus::Phase;

namespace {

// Every file below the folder with its bytes, and every folder and link by name.
QMap<QString, QByteArray> contentsBelow(const QString& folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = path.mid(folder.size() + 1);
        if (info.isSymLink())
            found.insert(name, "link to " + info.symLinkTarget().toUtf8());
        else if (info.isFile())
            found.insert(name, tarvotest::readFile(path));
        else
            found.insert(name, "folder");
    }
    return found;
}

QString pdfOf(const QString& cardPath, int generation = 1)
{
    return cardPath + "/_REPORT/" + TarvoReport::pdfName("A001", generation);
}

enum class Standing { link, bindMount, copyInPlace };

} // namespace

// What a Finish said it reads back is what its count counts to: a refused folder is neither said
// nor counted. The count ends full where every copy read proved right; a disk whose read-back
// stopped at a copy that differs ends short of it, as far as it read.
void expectReadBackAsSaid(const JobStatus& st, bool allProved)
{
    ASSERT_TRUE(st.readBackPlan) << "the Finish never said what it reads back";
    if (st.readBackPlan->copies == 0) return;
    EXPECT_EQ(st.verifyTotal, st.readBackPlan->bytes);
    EXPECT_EQ(st.verifyFiles, st.readBackPlan->copies);
    EXPECT_EQ(st.verifyFilesDone, st.verifyFiles);
    if (allProved)
        EXPECT_EQ(st.verifyDone, st.verifyTotal);
    else
        EXPECT_LE(st.verifyDone, st.verifyTotal);
}

// The child: a backup whose copies are proven in the copy run, stopped in its clip pass.
TEST(JobFolderReplacedChild, StopsInItsClipPass)
{
    const QByteArray base = qgetenv("KESTRIX_TEST_JOB_KILL");
    if (base.isEmpty())
        GTEST_SKIP() << "runs only as the child of the JobFolderReplaced tests";
    const QString folder = QFile::decodeName(base);
    auto job = childJob(folder, {folder + "/d1", folder + "/d2"}, true);
    job->deferVerifyOverride = false;
    FakePrinter printer;
    job->printer = &printer;
    job->clipPass = [&folder](TarvoJob&, const TarvoPlan&, const TarvoReport& report, const TarvoJob::LogFn&) {
        stopForTheKill(folder);
        return report;
    };
    job->run();
    const JobStatus st = job->status();
    ADD_FAILURE() << "the job was to be killed: "
                  << QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}
                         .join(" | ")
                         .toStdString();
}

TEST(JobFolderReplaced, AFinishTrustsNoFolderStandingInPlaceOfTheCardFolder)
{
    const struct {
        const char* what;
        Standing how;
        bool byteChanged;
    } rows[] = {
        {"a link to a copy with one byte of a clip changed", Standing::link, true},
        {"a link to a copy as it was", Standing::link, false},
        {"a copy with one byte changed mounted over it", Standing::bindMount, true},
        // A real folder at the path, but not the one the run recorded: its copies are read back.
        {"the folder put aside and a copy with one byte changed in its place", Standing::copyInPlace, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.how == Standing::bindMount && ::geteuid() != 0) {
            std::cout << "[   NOTE   ] " << row.what << ": a bind mount needs root" << std::endl;
            continue;
        }
        JobSetup s;
        ASSERT_TRUE(killJobChild(s, "JobFolderReplacedChild.*", "clips"));
        const QString card = s.cardPaths()[1];
        ASSERT_TRUE(TarvoReport::read(card + "/_REPORT/" + TarvoReport::jsonName(1)).verified);
        ASSERT_FALSE(QFileInfo::exists(pdfOf(card)));

        // A copy of the card folder elsewhere on the disk, standing in its place.
        const QString copy = s.tmp.file("elsewhere/A001");
        ASSERT_TRUE(QDir().mkpath(s.tmp.file("elsewhere")));
        ASSERT_EQ(tarvotest::run("cp", {"-a", card, copy}).exitCode, 0);
        if (row.byteChanged) {
            const QString clip = copy + "/PRIVATE/M4ROOT/CLIP/C0001.MP4";
            QByteArray bytes = tarvotest::readFile(clip);
            bytes[int(bytes.size() / 2)] = char(bytes[int(bytes.size() / 2)] ^ 0x5a);
            tarvotest::writeFile(clip, bytes);
        }
        bool mounted = false;
        QString behind = copy;
        if (row.how == Standing::link) {
            ASSERT_TRUE(QDir().rename(card, card + ".aside"));
            ASSERT_TRUE(QFile::link(copy, card));
        } else if (row.how == Standing::copyInPlace) {
            ASSERT_TRUE(QDir().rename(card, card + ".aside"));
            ASSERT_TRUE(QDir().rename(copy, card));
            behind = card;
        } else {
            const auto out = tarvotest::run("mount", {"--bind", copy, card});
            ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
            mounted = true;
        }
        const QMap<QString, QByteArray> before = contentsBelow(behind);

        JobConfig c = s.config();
        c.analyzeClips = false;
        c.appendInto = s.cardPaths();
        auto finish = s.job(c);
        std::atomic<int> readBacks{0};
        finish->readBack = [&readBacks](const QString& path, int64_t chunkSize,
                                        const std::function<void(const VerifyProgress&)>& progress,
                                        const std::function<bool()>& isCancelled) {
            ++readBacks;
            return BackupVerifier::verify(path, chunkSize, progress, isCancelled);
        };
        finish->run();
        const JobStatus st = finish->status();
        if (mounted)
            tarvotest::run("umount", {"-l", card});
        expectReadBackAsSaid(st, !(row.how == Standing::copyInPlace && row.byteChanged));

        // Never safe to format on the word of the folder in the card folder's place.
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
        EXPECT_FALSE(st.safeToFormat) << said.toStdString();
        ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
        EXPECT_TRUE(st.diskFailures[0].isEmpty()) << said.toStdString();
        if (row.how == Standing::copyInPlace) {
            // Read back, and the byte that differs named.
            EXPECT_GT(readBacks.load(), 0);
            EXPECT_TRUE(st.diskFailures[1].contains("C0001.MP4")) << said.toStdString();
        } else {
            EXPECT_EQ(st.diskFailures[1], Msg::folderNoLongerTheCopy(card)) << said.toStdString();
        }

        // The copy behind the link or the mount is as it was, file for file and byte for byte.
        const QMap<QString, QByteArray> after = contentsBelow(behind);
        EXPECT_EQ(after.keys().join(", ").toStdString(), before.keys().join(", ").toStdString());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value()) << it.key().toStdString() << " changed";

        // The other disk is finished: its PDF report and its end record.
        if (row.how == Standing::copyInPlace)
            continue;
        const QString good = s.cardPaths()[0];
        EXPECT_TRUE(QFileInfo::exists(pdfOf(good))) << said.toStdString();
        EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(good), 1)) << said.toStdString();
    }
}

// An append onto two disks, one of which holds its manifest as a symbolic link (to a file of the
// same name elsewhere): that disk is refused in words, as a hash list that is a link is, and
// nothing is written through the link; the other disk takes the new generation, whole.
TEST(JobFolderReplaced, AManifestThatIsALinkRefusesItsDiskBeforeAnAppend)
{
    JobSetup s;
    {
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto first = s.job(c);
        first->run();
        ASSERT_EQ(first->status().phase, P::done) << first->status().error.value_or("").toStdString();
        ASSERT_TRUE(first->status().safeToFormat);
    }
    const QString linked = s.cardPaths()[1];
    const QString manifest = ManifestFile::path(linked);
    const QString elsewhere = s.tmp.file("elsewhere.jsonl");
    ASSERT_TRUE(QFile::rename(manifest, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, manifest));
    const QByteArray elsewhereBefore = tarvotest::readFile(elsewhere);
    const QMap<QString, QByteArray> linkedBefore = contentsBelow(linked);

    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 9, 4));
    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->run();
    const JobStatus st = append->status();
    const QString said =
        QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");

    // That disk refused in the words a hash list that is a link gets.
    EXPECT_FALSE(st.safeToFormat) << said.toStdString();
    ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << said.toStdString();
    QString refusal;
    try {
        RecordFiles::refuseLink(manifest);
    } catch (const IOError& e) {
        refusal = e.description();
    }
    ASSERT_FALSE(refusal.isEmpty());
    EXPECT_EQ(st.diskFailures[1], refusal) << said.toStdString();
    EXPECT_TRUE(tarvotest::readFile(elsewhere) == elsewhereBefore);
    EXPECT_TRUE(contentsBelow(linked) == linkedBefore) << "the refused disk's card folder changed";

    // The other disk holds the second generation, its manifest closed, its folder whole.
    const QString good = s.cardPaths()[0];
    EXPECT_TRUE(QFileInfo::exists(good + "/PRIVATE/M4ROOT/CLIP/C0003.MP4"));
    EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(good), 2));
    EXPECT_TRUE(TarvoReport::read(good + "/_REPORT/" + TarvoReport::jsonName(2)).verified);
    if (const auto tool = tarvotest::ascMhlVerify(good))
        EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
    else
        std::cout << tarvotest::ascMhlMissing << "\n";
}

// An append onto two disks, one of which holds a copy of its card folder in place of the folder
// the backup recorded, one byte of a clip changed there: before anything is added, that folder's
// copies are read back, the changed clip refuses its disk in words, nothing is added to it, and
// the other disk takes the new generation.
TEST(JobFolderReplaced, AnAppendReadsBackAFolderThatIsNotTheOneRecorded)
{
    JobSetup s;
    {
        JobConfig c = s.config();
        c.analyzeClips = false;
        auto first = s.job(c);
        first->run();
        ASSERT_EQ(first->status().phase, P::done) << first->status().error.value_or("").toStdString();
        ASSERT_TRUE(first->status().safeToFormat);
    }
    const QString card = s.cardPaths()[1];
    const QString copy = s.tmp.file("copy");
    ASSERT_EQ(tarvotest::run("cp", {"-a", card, copy}).exitCode, 0);
    tarvotest::flipByte(copy + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", 1000);
    ASSERT_TRUE(QDir().rename(card, card + ".aside"));
    ASSERT_TRUE(QDir().rename(copy, card));
    const QMap<QString, QByteArray> before = contentsBelow(card);

    tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 9, 4));
    JobConfig c = s.config();
    c.analyzeClips = false;
    c.appendInto = s.cardPaths();
    auto append = s.job(c);
    append->run();
    const JobStatus st = append->status();
    const QString said =
        QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");
    EXPECT_FALSE(st.safeToFormat) << said.toStdString();
    ASSERT_EQ(st.diskFailures.size(), 2) << said.toStdString();
    EXPECT_TRUE(st.diskFailures[0].isEmpty()) << said.toStdString();
    EXPECT_TRUE(st.diskFailures[1].contains("C0001.MP4")) << said.toStdString();
    EXPECT_TRUE(contentsBelow(card) == before) << "the refused disk's card folder changed";

    const QString good = s.cardPaths()[0];
    EXPECT_TRUE(QFileInfo::exists(good + "/PRIVATE/M4ROOT/CLIP/C0003.MP4"));
    EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(good), 2));
    EXPECT_TRUE(TarvoReport::read(good + "/_REPORT/" + TarvoReport::jsonName(2)).verified);
}

namespace {

enum class FuseDisk { gate, exfat };

// The setup's second destination root on a FUSE disk: the gate the tests mount (a writable
// passthrough) or a real exFAT volume through exfat-fuse. Neither gives a file-system id or a
// birth time: its folders are all known by the same zeros. Unmounted at the end.
class FuseRoot {
public:
    FuseRoot(FuseDisk kind, const JobSetup& s)
    {
        const QString root = s.roots[1];
        if (kind == FuseDisk::gate) {
            why_ = tarvotest::GateCard::unavailable();
            if (!why_.isEmpty())
                return;
            QDir().mkpath(s.tmp.file("d2-files"));
            gate_ = std::make_unique<tarvotest::GateCard>(s.tmp.file("d2-files"), root, s.tmp.file("d2-hold"),
                                                          tarvotest::GateCard::Stall::writes, QString(), 0, false);
            if (!gate_->waitMounted(30000))
                why_ = "the gate did not mount: " + gate_->log();
        } else {
            exfat_ = std::make_unique<tarvotest::ExfatFuseVolume>(256 << 20, root);
            if (!exfat_->ready())
                why_ = exfat_->why();
        }
    }
    QString why() const { return why_; }

private:
    QString why_;
    std::unique_ptr<tarvotest::GateCard> gate_;
    std::unique_ptr<tarvotest::ExfatFuseVolume> exfat_;
};

} // namespace

// On a FUSE disk (exFAT, FAT and NTFS through their FUSE drivers: the usual offload disks) the
// identity recorded for a card folder tells it from no other folder, so it proves nothing: a
// Finish and an append read that disk's copies back before they trust its records. A copy of the
// card folder with one byte of a clip changed, put in the folder's place, fails that disk by that
// clip, never "safe to format"; the folder as the run left it is read back and verified. Where the
// folder holds this run's own records (the report of the same generation and start: the run's
// folder, as far as anything on that disk can tell), a Finish's finding corrects them at once,
// its JSON, text, HTML and PDF reports saying FAILED by that clip, and nothing else is written
// there (no end record, no ASC MHL generation, no hash list). A folder holding another run's
// records, and an append's refused disk, get nothing written into them.
TEST(JobFolderReplaced, OnAFuseDiskAFinishAndAnAppendReadTheFolderBack)
{
    const struct {
        const char* what;
        FuseDisk disk;
        bool append;
        bool changedCopy;
        bool otherRun; // the copy's report is another run's (another start)
    } rows[] = {
        {"a Finish, a changed copy in place, the gate", FuseDisk::gate, false, true, false},
        {"a Finish, a changed copy of another run in place, the gate", FuseDisk::gate, false, true, true},
        {"a Finish, the folder as it was, the gate", FuseDisk::gate, false, false, false},
        {"an append, a changed copy in place, the gate", FuseDisk::gate, true, true, false},
        {"an append, the folder as it was, the gate", FuseDisk::gate, true, false, false},
        {"a Finish, a changed copy in place, exFAT", FuseDisk::exfat, false, true, false},
        {"a Finish, a changed copy of another run in place, exFAT", FuseDisk::exfat, false, true, true},
        {"a Finish, the folder as it was, exFAT", FuseDisk::exfat, false, false, false},
        {"an append, a changed copy in place, exFAT", FuseDisk::exfat, true, true, false},
        {"an append, the folder as it was, exFAT", FuseDisk::exfat, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        JobSetup s;
        FuseRoot fuse(row.disk, s);
        if (!fuse.why().isEmpty()) {
            std::cout << "[   NOTE   ] " << row.what << ": " << fuse.why().toStdString() << std::endl;
            continue;
        }
        JobConfig c = s.config();
        c.analyzeClips = false;
        const QString card = s.cardPaths()[1];
        if (row.append) {
            auto first = s.job(c);
            first->run();
            ASSERT_EQ(first->status().phase, P::done) << first->status().error.value_or("").toStdString();
            ASSERT_TRUE(first->status().safeToFormat);
            tarvotest::writeFile(s.card + "/PRIVATE/M4ROOT/CLIP/C0003.MP4", tarvotest::randomBytes(2 * kChunk + 9, 4));
        } else {
            // A backup whose copies were proven, killed in its clip pass: the Finish has its
            // reports and its end record to write.
            ASSERT_TRUE(killJobChild(s, "JobFolderReplacedChild.*", "clips"));
            ASSERT_TRUE(TarvoReport::read(card + "/_REPORT/" + TarvoReport::jsonName(1)).verified);
            ASSERT_FALSE(QFileInfo::exists(pdfOf(card)));
        }
        if (row.changedCopy) {
            // Copied on the same disk, one byte changed, the folder put aside and the copy in its
            // place.
            const QString copy = s.roots[1] + "/A001_copy";
            ASSERT_EQ(tarvotest::run("cp", {"-R", "--preserve=timestamps", card, copy}).exitCode, 0);
            tarvotest::flipByte(copy + "/PRIVATE/M4ROOT/CLIP/C0001.MP4", 1000);
            if (row.otherRun) {
                const QString json = copy + "/_REPORT/" + TarvoReport::jsonName(1);
                TarvoReport other = TarvoReport::read(json);
                other.started = other.started.addSecs(-3600);
                tarvotest::writeFile(json, other.jsonData());
            }
            ASSERT_TRUE(QDir().rename(card, card + ".aside"));
            ASSERT_TRUE(QDir().rename(copy, card));
        }
        const QMap<QString, QByteArray> before = contentsBelow(card);
        const QStringList records = {"_REPORT/" + TarvoReport::jsonName(1), "_REPORT/" + TarvoReport::textName(1),
                                     "_REPORT/" + TarvoReport::htmlName("A001", 1),
                                     "_REPORT/" + TarvoReport::pdfName("A001", 1)};

        c.appendInto = s.cardPaths();
        auto job = s.job(c);
        std::mutex lock;
        QStringList readBack;
        job->readBack = [&](const QString& path, int64_t chunkSize,
                            const std::function<void(const VerifyProgress&)>& progress,
                            const std::function<bool()>& isCancelled) {
            {
                std::lock_guard guard(lock);
                readBack.append(path);
            }
            return BackupVerifier::verify(path, chunkSize, progress, isCancelled);
        };
        job->run();
        const JobStatus st = job->status();
        const QString said =
            QStringList{st.error.value_or(""), st.warning.value_or(""), st.diskFailures.join(" | ")}.join(" | ");

        // The FUSE disk's copies are read back, whatever its records say; a Finish says so
        // before it reads them, in the figures it then counts.
        EXPECT_TRUE(readBack.contains(card)) << readBack.join(", ").toStdString();
        if (!row.append) {
            ASSERT_TRUE(st.readBackPlan);
            EXPECT_GT(st.readBackPlan->copies, 0);
            expectReadBackAsSaid(st, !row.changedCopy);
        }
        const QString good = s.cardPaths()[0];
        const int generation = row.append ? 2 : 1;
        if (row.changedCopy) {
            EXPECT_FALSE(st.safeToFormat) << said.toStdString();
            EXPECT_EQ(st.diskFailures.size(), 2) << said.toStdString();
            EXPECT_TRUE(st.diskFailures.value(0).isEmpty()) << said.toStdString();
            EXPECT_TRUE(st.diskFailures.value(1).contains("C0001.MP4")) << said.toStdString();
            const QMap<QString, QByteArray> after = contentsBelow(card);
            if (row.append || row.otherRun) {
                // Nothing written into it: no record, no PDF, no end record, no new clip.
                EXPECT_TRUE(after == before) << "the refused disk's card folder changed";
            } else {
                // This run's records there tell the finding, and nothing else is written there.
                QMap<QString, QByteArray> rest = after, restBefore = before;
                for (const QString& name : records) {
                    rest.remove(name);
                    restBefore.remove(name);
                }
                EXPECT_TRUE(rest == restBefore) << "more than the records changed: "
                                                << QStringList(rest.keys()).join(", ").toStdString();
                const TarvoReport corrected = TarvoReport::read(card + "/" + records[0]);
                ASSERT_EQ(corrected.destinations.size(), 2);
                EXPECT_TRUE(corrected.destinations[1].failure.value_or("").contains("C0001.MP4"));
                EXPECT_FALSE(corrected.unfinished.has_value());
                EXPECT_TRUE(after.value(records[1]).startsWith(QString::fromUtf8("OFFLOAD REPORT \u2014 FAILED\n").toUtf8()))
                    << after.value(records[1]).left(200).toStdString();
                for (const QString& page : {records[2], records[3]}) {
                    ASSERT_TRUE(after.contains(page)) << page.toStdString();
                    EXPECT_TRUE(after.value(page).contains("\">FAILED</span>")) << page.toStdString();
                    EXPECT_FALSE(QString::fromUtf8(after.value(page)).contains(Texts::safeToFormat(2)))
                        << page.toStdString();
                }
            }
            // The reference tool finds the changed clip too (11: a hash that does not match).
            if (const auto tool = tarvotest::ascMhlVerify(card))
                EXPECT_EQ(tool->exitCode, 11) << tool->out.toStdString();
            else
                std::cout << tarvotest::ascMhlMissing << "\n";
        } else {
            EXPECT_EQ(st.phase, P::done) << said.toStdString();
            EXPECT_TRUE(st.safeToFormat) << said.toStdString();
            EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(card), generation)) << said.toStdString();
            EXPECT_TRUE(QFileInfo::exists(pdfOf(card, generation))) << said.toStdString();
            if (const auto tool = tarvotest::ascMhlVerify(card))
                EXPECT_EQ(tool->exitCode, 0) << tool->out.toStdString();
            else
                std::cout << tarvotest::ascMhlMissing << "\n";
        }
        // The other disk takes the new generation, or is finished (as a Finish that fails no disk
        // finishes it).
        if (!row.append && row.changedCopy)
            continue;
        EXPECT_TRUE(ManifestFile::closes(ManifestFile::read(good), generation)) << said.toStdString();
        EXPECT_TRUE(QFileInfo::exists(pdfOf(good, generation))) << said.toStdString();
        if (row.append)
            EXPECT_TRUE(QFileInfo::exists(good + "/PRIVATE/M4ROOT/CLIP/C0003.MP4"));
    }
}

// After the job has let its card folders go, its day reports open each again from its root and
// take it by the one rule that proves a folder: on a disk whose identities tell folders apart, the
// folder the run held; on a FUSE disk, whose identities are all the same zeros, never on that word
// but only where the folder holds this run's own report. Another folder put in the card folder's
// place before the day reports gets no day report of the job written beside it; the folder as the
// run left it gets its day report on every disk.
TEST(JobFolderReplaced, TheDayReportsTakeACardFolderOpenedAgainOnlyByTheRuleThatProvesIt)
{
    const struct {
        const char* what;
        std::optional<FuseDisk> disk; // none: the second disk is the test's own folder
        bool replaced;
    } rows[] = {
        {"the folder as it was, the gate", FuseDisk::gate, false},
        {"another folder in its place, the gate", FuseDisk::gate, true},
        {"the folder as it was, exFAT", FuseDisk::exfat, false},
        {"another folder in its place, exFAT", FuseDisk::exfat, true},
        {"the folder as it was, a local disk", std::nullopt, false},
        {"another folder in its place, a local disk", std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        JobSetup s;
        std::optional<FuseRoot> fuse;
        if (row.disk) {
            fuse.emplace(*row.disk, s);
            if (!fuse->why().isEmpty()) {
                std::cout << "[   NOTE   ] " << row.what << ": " << fuse->why().toStdString() << std::endl;
                continue;
            }
        }
        JobConfig c = s.config();
        c.analyzeClips = false;
        c.dayReport = true;
        auto job = s.job(c);
        if (job->runCopy())
            job->runPost();
        ASSERT_EQ(job->status().phase, P::done) << job->status().error.value_or("").toStdString();
        const QString card = s.cardPaths()[1];
        if (row.replaced) {
            ASSERT_TRUE(QDir().rename(card, card + ".aside"));
            ASSERT_TRUE(QDir().mkdir(card));
        }
        job->writeDayReports();
        const QString day = s.roots[1] + "/2024-05-01/_REPORT/2024-05-01_day_report.html";
        EXPECT_EQ(QFileInfo::exists(day), !row.replaced);
        EXPECT_TRUE(QFileInfo::exists(s.roots[0] + "/2024-05-01/_REPORT/2024-05-01_day_report.html"));
    }
}
