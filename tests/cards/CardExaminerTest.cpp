#include "cards/CardExaminer.h"

#include "cards/CardRules.h"

#include "cards/HistoryRecorder.h"
#include "cards/HistoryText.h"
#include "foundation/Errors.h"
#include "foundation/Messages.h"

#include "cards/HistoryFixtures.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "platform/DiskDoor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tarvo;
using tarvotest::at;

namespace {

void touch(const QString& path, int64_t sec)
{
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class CardExaminerTest : public tarvotest::HistoryFixture {
protected:
    void SetUp() override
    {
        HistoryFixture::SetUp();
        card = tmp.file("card");
        for (const QString name : {"A001C001_250314_R1AB.MOV", "A001C002_250314_R1AB.MOV"}) addFile(name, 1000);
    }
    void addFile(const QString& name, int size, int64_t time = 1700000000)
    {
        tarvotest::writeFile(card + "/CLIPS/" + name, QByteArray(size, 'v'));
        touch(card + "/CLIPS/" + name, time);
    }
    // The card as a volume of its own, with the given file system and identity.
    CardExaminer::Checks volumeChecks(const QString& fs = "ext4", std::optional<QString> identityAfter = QString("uuid:CARD"))
    {
        CardExaminer::Checks c;
        c.isVolumeRoot = [this](const QString& p) { return p == card; };
        c.volumeOf = [fs](const QString&) {
            return std::optional<CardVolume>(CardVolume{QString("uuid:CARD"), "1A2B3C4D", 64000000, QString("A001"), fs});
        };
        c.identify = [identityAfter](const QString&) { return identityAfter; };
        c.folderLook = [](const QString& p) {
            return QFileInfo(p).isDir() ? CardExaminer::FolderLook::there : CardExaminer::FolderLook::absent;
        };
        return c;
    }
    // Records a backup of the card as it is now, with its file list.
    HistoryEntry backUp(const CardExaminer::Checks& checks, bool verified = true, QList<HistoryDestination> to = {})
    {
        const SourceScan scan = Scanner::scan(card);
        HistoryEntry e(HistoryStore::newId(at(0)), card, "A001", "2025-03-14", at(0));
        e.success = e.verified = verified;
        QDir().mkpath(tmp.file("dest/2025-03-14/A001"));
        e.destinations = {HistoryDestination(tmp.file("dest"), tmp.file("dest/2025-03-14/A001"))};
        e.destinations += to;
        auto [done, list] = HistoryRecorder::withCard(e, checks.volumeOf(card), scan, std::nullopt);
        HistoryStore s = store();
        EXPECT_EQ(s.update(done.id, std::nullopt, [&, done = done, list = list](const auto&) {
            return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({done, list});
        }), HistoryWrite::written);
        return done;
    }
    HistoryStore store() const { return HistoryStore(folder(), 5, 5000); }
    CardInsight inspect(const CardExaminer::Checks& checks)
    {
        return CardExaminer::inspect(card, store(), store().load(), {}, checks);
    }

    QString card;
};

} // namespace

TEST_F(CardExaminerTest, BackedUpCardComesBack)
{
    const auto checks = volumeChecks();
    backUp(checks);
    CardInsight same = inspect(checks);
    ASSERT_FALSE(same.error) << same.error->toStdString();
    ASSERT_TRUE(same.match);
    EXPECT_EQ(same.match->kind, HistoryMatchKind::identical);
    EXPECT_EQ(same.fileCount, 2);
    EXPECT_EQ(same.totalBytes, 2000);
    EXPECT_EQ(same.clips.size(), 2);
    EXPECT_EQ(same.nameSuggestion, (NameSuggestion{"A001", "from the clip names (A001C001…)"}));
    EXPECT_EQ(same.volume->fsSerial, "1A2B3C4D");
    EXPECT_EQ(same.filesystem, std::optional<QString>("ext4"));
    EXPECT_FALSE(same.appendReachable);

    addFile("A001C003_250314_R1AB.MOV", 500);
    CardInsight more = inspect(checks);
    EXPECT_EQ(more.match->kind, HistoryMatchKind::newFiles);
    EXPECT_EQ(more.match->newBytes, 500);
    EXPECT_TRUE(more.appendReachable);
    // The card holds three clips; an append of the new file analyses its one clip only.
    EXPECT_EQ(more.clips.size(), 3);
    const QList<Clip> added = AppendRules::addedClips(*more.match);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].path, "CLIPS/A001C003_250314_R1AB.MOV");
    QDir(tmp.file("dest/2025-03-14/A001")).removeRecursively();
    EXPECT_FALSE(inspect(checks).appendReachable);

    addFile("A001C001_250314_R1AB.MOV", 999);   // a clip rewritten
    CardInsight changed = inspect(checks);
    EXPECT_EQ(changed.match->kind, HistoryMatchKind::changed);
    EXPECT_EQ(changed.match->changed, QStringList{"CLIPS/A001C001_250314_R1AB.MOV"});
}

// A backup of which one disk was refused for letter case: at the backup (no folder of the card
// there) or at an append (its folder holds the backup as it was). Every append leaves that disk
// out, so a card with new files is offered its append while the other disk's folder is there,
// whether the refused disk holds a folder, or is connected at all. A disk that failed for another
// reason is no such disk: its folder must be there, as before.
TEST_F(CardExaminerTest, ADiskRefusedForLetterCaseIsNotNeededForAnAppend)
{
    const QString caseReason = Msg::namesDifferOnlyByCase("CLIPS/A.MOV", "CLIPS/a.mov");
    const struct {
        const char* what;
        std::optional<QString> failure;  // of the second disk
        bool secondFolder;               // its card folder is there
        bool firstFolder;                // the other disk's card folder is there
        bool offered;
    } cases[] = {
        {"refused at the backup: no folder", caseReason, false, true, true},
        {"refused at an append: the folder as it was", caseReason, true, true, true},
        {"refused, and the other disk's folder gone", caseReason, false, false, false},
        {"failed for another reason, no folder", QString("it did not answer"), false, true, false},
        {"no failure, no folder", std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir other;
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        QDir(tmp.file("dest")).removeRecursively();
        HistoryDestination second(other.file("EXFAT"), other.file("EXFAT/2025-03-14/A001"));
        second.failure = c.failure;
        if (c.secondFolder) QDir().mkpath(second.cardPath);
        const auto checks = volumeChecks();
        backUp(checks, true, {second});
        if (!c.firstFolder) QDir(tmp.file("dest/2025-03-14/A001")).removeRecursively();
        addFile("A001C009_250314_R1AB.MOV", 500);
        const CardInsight insight = inspect(checks);
        QFile::remove(card + "/CLIPS/A001C009_250314_R1AB.MOV");
        ASSERT_TRUE(insight.match);
        EXPECT_EQ(insight.match->kind, HistoryMatchKind::newFiles);
        EXPECT_EQ(insight.appendReachable, c.offered);
        EXPECT_EQ(AppendRules::offer(insight), c.offered);
    }
}

// The card comes back after a backup to two disks, one of which has stopped answering since (the
// FUSE gate holds every stat of it; this process never gave it up): the inspection and the
// card's line that names both disks end, the dead one named from its path. Before, naming it
// asked it, and the tile said "Checking whether the card is already backed up…" for as long.
TEST_F(CardExaminerTest, ACardBackedUpToADiskThatStoppedAnsweringSinceIsInspectedAndNamed)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QDir().mkpath(tmp.file("files/2025-03-14/A001"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("DEST_H"), tmp.file("hold"), tarvotest::GateCard::Stall::stat,
                             {}, 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    auto checks = volumeChecks();
    checks.folderLook = CardExaminer::Checks::machine().folderLook;
    backUp(checks, true, {HistoryDestination(tmp.file("DEST_H"), tmp.file("DEST_H/2025-03-14/A001"))});
    gate.hold();
    // A safety net only: a question that waits on the dead disk comes back once this lets it answer.
    deaddisk::Watchdog watchdog(gate, 3 * 60 * 1000);

    const CardInsight insight = inspect(checks);
    ASSERT_FALSE(insight.error) << insight.error->toStdString();
    ASSERT_TRUE(insight.match);
    EXPECT_EQ(insight.match->kind, HistoryMatchKind::identical);
    const QString line = HistoryText::line(*insight.match, false).first;
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "the inspection or its line waited for the disk that does not answer";
    EXPECT_TRUE(line.endsWith(", DEST_H \u2014 verified, safe to format")) << line.toStdString();
}

// The card comes back with one new clip after a backup to a disk that answers some calls and holds
// the next (the FUSE gate counting each call and holding one): the look held is the child's, or
// the one made after the child answered. Either way the examination ends within its bounds and
// says, in the card's line, that the disk does not answer (not that it is to be connected, and
// never "safe to format" for a card holding a clip on no disk); once the disk answers again, the
// card examined again is offered its append. Before, the look after the child's was made on the
// examining thread and held it for as long as the disk held (the window's "Checking…" for good).
TEST_F(CardExaminerTest, AHeldLookAtTheBackupEndsInWordsAndTheOfferComesBackOnceTheDiskAnswers)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QDir().mkpath(tmp.file("files/2025-03-14/A001"));
    const QString dest = tmp.file("DEST_H");
    tarvotest::GateCard gate(tmp.file("files"), dest, tmp.file("hold"), tarvotest::GateCard::Stall::count, {}, 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    auto checks = volumeChecks();
    checks.folderLook = CardExaminer::Checks::machine().folderLook;
    backUp(checks, true, {HistoryDestination(dest, dest + "/2025-03-14/A001")});
    addFile("A001C003_250314_R1AB.MOV", 500);

    // Which calls of the card folder reach the disk when nothing is held: the child's first, then
    // the looks made in this process after the child answered. How many of each the disk sees
    // depends on what the kernel still has cached, so the look held is told by who makes it.
    const QString folderCall = "getattr =/2025-03-14/A001";
    ASSERT_TRUE(gate.arm(0));
    const CardInsight free = inspect(checks);
    ASSERT_TRUE(free.match);
    ASSERT_EQ(free.match->kind, HistoryMatchKind::newFiles);
    ASSERT_TRUE(free.appendReachable);
    const QStringList callers = gate.callers();
    const QString here = QString::number(QCoreApplication::applicationPid());
    bool child = false, ours = false;
    for (const tarvotest::GateCall& c : tarvotest::gateCalls(gate.calls())) {
        if (c.op != "getattr" || c.path != "/2025-03-14/A001") continue;
        const QString by = callers.value(c.n - 1).section(' ', 1, 1);
        (by == here ? ours : child) = true;
    }
    ASSERT_TRUE(child && ours) << gate.calls().join('\n').toStdString() << "\n" << callers.join('\n').toStdString();

    const struct {
        const char* what;
        QString kind; // which look of the card folder is held: the first, or the first made here
    } cases[] = {{"the child's look held", folderCall},
                 {"the look after the child answered held", folderCall + " @" + here}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(tmp.file("hold") + ".entered");
        ASSERT_TRUE(gate.arm(1, c.kind));
        gate.hold();
        // A safety net only: a look made on the examining thread comes back once this lets it.
        deaddisk::Watchdog watchdog(gate, 3 * 60 * 1000);
        const CardInsight held = inspect(checks);
        const bool fired = watchdog.fired();
        ASSERT_TRUE(gate.waitStalled(60000)) << "the gate held nothing: " << gate.calls().join('\n').toStdString();
        EXPECT_TRUE(gate.heldCall().endsWith("getattr /2025-03-14/A001")) << gate.heldCall().toStdString();
        EXPECT_FALSE(fired) << "the examination waited for the disk that holds a call";
        ASSERT_FALSE(held.error) << held.error->toStdString();
        ASSERT_TRUE(held.match);
        EXPECT_EQ(held.silentDisks, QStringList{dest});
        EXPECT_FALSE(held.appendReachable);
        EXPECT_FALSE(AppendRules::offer(held));
        const QString line =
            HistoryText::line(*held.match, false, {}, held.appendReachable, std::nullopt, held.silentDisks).first;
        EXPECT_TRUE(line.contains("DEST_H does not answer, so it can be appended only once it answers")) << line.toStdString();
        EXPECT_FALSE(line.contains("safe to format")) << line.toStdString();
        EXPECT_FALSE(line.contains("connect")) << line.toStdString();

        gate.release();
        watchdog.stop();
        // The disk answers again once the held call came back (its door opens then).
        const QDeadlineTimer open(120000);
        while (DiskDoor::heldAt(dest) && !open.hasExpired()) QThread::msleep(20);
        ASSERT_FALSE(DiskDoor::heldAt(dest));
        ASSERT_TRUE(gate.arm(0));
        const CardInsight again = inspect(checks);
        ASSERT_TRUE(again.match);
        EXPECT_TRUE(again.silentDisks.isEmpty()) << again.silentDisks.join(", ").toStdString();
        EXPECT_TRUE(again.appendReachable);
        EXPECT_TRUE(AppendRules::offer(again));
    }
}

TEST_F(CardExaminerTest, FatCardWithTimesMovedByAnHour)
{
    for (const QString fs : {"FAT32", "vfat"}) {
        QDir(folder()).removeRecursively();
        for (const QString name : {"A001C001_250314_R1AB.MOV", "A001C002_250314_R1AB.MOV"}) addFile(name, 1000);
        const auto checks = volumeChecks(fs);
        backUp(checks);
        for (const QString name : {"A001C001_250314_R1AB.MOV", "A001C002_250314_R1AB.MOV"}) touch(card + "/CLIPS/" + name, 1700000000 + 3600);
        EXPECT_EQ(inspect(checks).match->kind, HistoryMatchKind::identical) << fs.toStdString();
        EXPECT_EQ(inspect(volumeChecks("exFAT")).match->kind, HistoryMatchKind::changed);
    }
}

TEST_F(CardExaminerTest, MissingFileListIsNotCompared)
{
    const auto checks = volumeChecks();
    const HistoryEntry e = backUp(checks);
    QFile::remove(store().fileListPath(e.id).value_or(""));
    EXPECT_EQ(inspect(checks).match->kind, HistoryMatchKind::identical);   // same fingerprint: no list needed
    addFile("A001C003_250314_R1AB.MOV", 10);
    const CardInsight insight = inspect(checks);
    EXPECT_EQ(insight.match->kind, HistoryMatchKind::notCompared);
    EXPECT_FALSE(insight.appendReachable);
    // Without a store the list is not even looked for.
    EXPECT_EQ(CardExaminer::inspect(card, std::nullopt, store().load(), {}, checks).match->kind,
              HistoryMatchKind::notCompared);
}

TEST_F(CardExaminerTest, FolderIsMatchedByShapeOnly)
{
    const auto volume = volumeChecks();
    backUp(volume);   // recorded with a card record
    CardExaminer::Checks folderChecks = volume;
    folderChecks.isVolumeRoot = [](const QString&) { return false; };
    CardInsight insight = inspect(folderChecks);
    EXPECT_FALSE(insight.volume);
    EXPECT_FALSE(insight.match);
    EXPECT_TRUE(insight.filesystem.has_value());
    // An entry recorded without volume facts is found by its shape.
    CardExaminer::Checks noVolume = folderChecks;
    noVolume.volumeOf = [](const QString&) { return std::nullopt; };
    backUp(noVolume);
    EXPECT_EQ(inspect(folderChecks).match->kind, HistoryMatchKind::identical);
}

TEST_F(CardExaminerTest, ProblemsComeBackInTheInsight)
{
    EXPECT_EQ(inspect(volumeChecks("ext4", std::nullopt)).error, std::optional<QString>("The card was swapped while it was being read."));
    EXPECT_EQ(inspect(volumeChecks("ext4", QString("uuid:OTHER"))).error, std::optional<QString>("The card was swapped while it was being read."));
    CardExaminer::Checks unreadable = volumeChecks();
    unreadable.volumeOf = [](const QString&) { return std::nullopt; };
    const CardInsight none = inspect(unreadable);
    // Every "Cannot read the card" says why.
    EXPECT_EQ(none.error,
              std::optional<QString>("Cannot read the card: the serial number or the size of its volume cannot be read."));
    EXPECT_EQ(none.fileCount, 0);
    const CardInsight gone = CardExaminer::inspect(tmp.file("missing"), std::nullopt, std::nullopt, {}, volumeChecks());
    ASSERT_TRUE(gone.error);
    EXPECT_TRUE(gone.error->startsWith("Cannot read the card: ")) << gone.error->toStdString();
    EXPECT_THROW(CardExaminer::inspect(card, std::nullopt, std::nullopt, [] { return true; }, volumeChecks()), CancelledError);
}

// A card reader that hangs below the file system: the file system answers from memory, the
// device does not. Whether it stopped before the inspection, while the volume facts were read or
// before the identity was read again, the card is said not to answer, never taken for a card
// that cannot be read or was swapped. A card that no child process could be started to ask is
// not read either, and is said to be that, not a card that does not answer.
TEST_F(CardExaminerTest, ADeviceThatStopsAnsweringIsSaidNotToAnswer)
{
    using ChildStat::Reply;
    struct Case {
        const char* name;
        int answeredBeforeSilence;  // how many questions to the card answer before it falls silent
        bool factsRead;             // the volume facts still come back (read before the silence)
        Reply then;                 // what the questions come back with from then on
    };
    const Case cases[] = {
        {"before the inspection", 0, true, Reply::silent},
        {"while the volume facts are read", 1, false, Reply::silent},
        {"before the identity is read again", 1, true, Reply::silent},
        {"no child before the inspection", 0, true, Reply::unasked},
        {"no child while the volume facts are read", 1, false, Reply::unasked},
        {"no child before the identity is read again", 1, true, Reply::unasked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardExaminer::Checks checks = volumeChecks("exfat", std::nullopt);
        auto asked = std::make_shared<int>(0);
        checks.answers = [asked, c](const QString&) {
            return (*asked)++ < c.answeredBeforeSilence ? Reply::answered : c.then;
        };
        if (!c.factsRead) checks.volumeOf = [](const QString&) { return std::nullopt; };
        const CardInsight insight = inspect(checks);
        const QString expected = c.then == Reply::silent ? CardExaminer::notAnswering() : CardExaminer::notAsked();
        EXPECT_EQ(insight.error.value_or("(no error)").toStdString(), expected.toStdString());
    }
    // A device that answers: the same missing identity is a swapped card, as before.
    CardExaminer::Checks answering = volumeChecks("exfat", std::nullopt);
    answering.answers = [](const QString&) { return Reply::answered; };
    EXPECT_EQ(inspect(answering).error, std::optional<QString>("The card was swapped while it was being read."));
}

TEST_F(CardExaminerTest, EmptiedCard)
{
    const auto checks = volumeChecks();
    backUp(checks);
    QDir(card + "/CLIPS").removeRecursively();
    const CardInsight insight = inspect(checks);
    EXPECT_EQ(insight.fileCount, 0);
    EXPECT_EQ(insight.fingerprint, insight.shape);
    EXPECT_TRUE(insight.isEmptied());
    EXPECT_TRUE(insight.clips.isEmpty());
}

TEST(CardExaminerRoot, RootIsNeverACardVolume)
{
    EXPECT_FALSE(CardExaminer::isVolumeRoot("/"));
    EXPECT_FALSE(CardExaminer::isVolumeRoot("/proc/self"));
}

// A copy again in full of a card that was backed up and verified, and that failed: the card's line
// speaks of the failed folder and still says that the earlier backup holds the whole card,
// verified, as long as the card holds exactly what that backup proved.
TEST_F(CardExaminerTest, AFailedLaterCopyLeavesTheEarlierVerifiedBackupSaid)
{
    struct Case {
        const char* what;
        bool earlierVerified;
        bool laterFailed;
        bool cardChanged;
        bool said;
    };
    const Case cases[] = {
        {"a later copy in full failed", true, true, false, true},
        {"a later copy in full failed, a file added to the card since", true, true, true, false},
        {"the earlier backup was not verified", false, true, false, false},
        {"the later copy ended verified", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QDir(card).removeRecursively();
        for (const QString name : {"A001C001_250314_R1AB.MOV", "A001C002_250314_R1AB.MOV"}) addFile(name, 1000);
        const auto checks = volumeChecks();
        const HistoryEntry earlier = backUp(checks, c.earlierVerified);
        // The copy again in full, into a folder of its own beside the first, half an hour later.
        {
            const SourceScan scan = Scanner::scan(card);
            HistoryEntry e(HistoryStore::newId(at(30)), card, "A001_2", "2025-03-14", at(30));
            e.success = e.verified = !c.laterFailed;
            QDir().mkpath(tmp.file("dest/2025-03-14/A001_2"));
            e.destinations = {HistoryDestination(tmp.file("dest"), tmp.file("dest/2025-03-14/A001_2"))};
            if (c.laterFailed) {
                e.failedFiles = 1;
                e.destinations[0].failure = QStringLiteral("CLIPS/A001C002_250314_R1AB.MOV: No space left on device");
            }
            auto [done, list] = HistoryRecorder::withCard(e, checks.volumeOf(card), scan, std::nullopt);
            ASSERT_EQ(store().update(done.id, std::nullopt, [&, done = done, list = list](const auto&) {
                return std::optional<std::pair<HistoryEntry, std::optional<QList<SourceFile>>>>({done, list});
            }), HistoryWrite::written);
        }
        if (c.cardChanged) addFile("A001C003_250314_R1AB.MOV", 500);
        const CardInsight insight = inspect(checks);
        ASSERT_FALSE(insight.error) << insight.error->toStdString();
        ASSERT_TRUE(insight.match);
        EXPECT_EQ(insight.match->entry.cardName, "A001_2");
        ASSERT_EQ(bool(insight.earlierVerified), c.said);
        if (!c.said) continue;
        EXPECT_EQ(insight.earlierVerified->entry.id, earlier.id);
        const QString line = HistoryText::line(*insight.match, false).first;
        EXPECT_TRUE(line.contains("failed")) << line.toStdString();
        const QString said = HistoryText::earlierVerified(*insight.earlierVerified);
        EXPECT_TRUE(said.startsWith("An earlier backup on " + HistoryText::when(at(0)) + " to ")) << said.toStdString();
        EXPECT_TRUE(said.endsWith(" holds the whole card, verified.")) << said.toStdString();
    }
}
