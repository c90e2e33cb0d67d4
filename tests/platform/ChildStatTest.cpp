// Asking whether a folder's file system answers from a child process: a folder that answers (and
// a missing one: an answer too) is true; a file system that hangs in stat is false, the caller's
// thread never enters the hanging call, and the child left behind ends once the disk answers.
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "platform/Unanswering.h"

#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(ChildStat, AFolderAndAMissingPathAnswer)
{
    tarvotest::TempDir tmp;
    EXPECT_TRUE(ChildStat::answers(tmp.path(), 60));
    EXPECT_TRUE(ChildStat::answers(tmp.file("missing/folder"), 60));
}

TEST(ChildStat, AFileSystemThatHangsInStatDoesNotAnswer)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files/inside"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    EXPECT_FALSE(ChildStat::answers(tmp.file("dead/inside"), 0.5));
    EXPECT_TRUE(gate.waitStalled(60000)) << "the question never reached the disk";
    // The process knows it from now on, so that nothing names it by asking it.
    EXPECT_TRUE(Unanswering::holds(tmp.file("dead/inside/A001")));
    // Once the disk answers, so does the question, and the process knows that too.
    gate.release();
    EXPECT_TRUE(ChildStat::answers(tmp.file("dead/inside"), 60));
    EXPECT_FALSE(Unanswering::holds(tmp.file("dead/inside/A001")));
}

namespace {

// A folder opened as a destination writer opens its card folder when the copy starts (before its
// disk may stop answering): the removal of its part files acts on it.
class OpenedFolder {
public:
    explicit OpenedFolder(const QString& path, bool inherited = false)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | (inherited ? 0 : O_CLOEXEC)))
    {
    }
    ~OpenedFolder()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

ChildStat::Removal removal(const QString& folder, int fd, const QStringList& names, const QString& records = {})
{
    ChildStat::Removal r;
    r.folder = folder;
    r.folderFd = fd;
    r.names = names;
    r.recordFolder = records;
    return r;
}

// The children of a process now, read from the kernel's lists of every thread.
int childrenOf(const QString& process)
{
    int n = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += int(QString::fromLatin1(tarvotest::readFile(tasks + "/" + task + "/children"))
                     .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                     .size());
    return n;
}

// The children of this process and of its launcher process, which makes the questions' children.
int childCount()
{
    const pid_t launcher = ChildLauncher::pid();
    return childrenOf(QStringLiteral("self")) + (launcher > 0 ? childrenOf(QString::number(launcher)) : 0);
}

} // namespace

// A disk that never answers is asked again and again (a destination every few seconds): while
// its earlier question is still stuck, it is not asked anew, so stuck children do not pile up;
// once the disk answers, it is asked again.
TEST(ChildStat, ADiskStillStuckOnAnEarlierQuestionIsNotAskedAgain)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files/inside"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    EXPECT_FALSE(ChildStat::answers(tmp.file("dead/inside"), 0.2));
    ASSERT_TRUE(gate.waitStalled(60000)) << "the question never reached the disk";
    const int stuck = childCount();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ChildStat::answers(tmp.file("dead/inside"), 0.2));
    EXPECT_EQ(childCount(), stuck) << "every question of the disk that does not answer left a child behind";

    gate.release();
    EXPECT_TRUE(ChildStat::answers(tmp.file("dead/inside"), 60));
}

// The whole listing of a card folder from a child process: a tree (sub-folders deeper than one
// chunk of a listing included) and a missing folder answer; a card that answers at its root but
// stops answering part-way through the listing does not, and the caller's thread never enters
// the call that hangs. Once the card answers again, so does the walk.
TEST(ChildStat, AWalkOfACardThatStopsAnsweringPartWayDoesNotAnswer)
{
    tarvotest::TempDir tmp;
    for (int i = 0; i < 300; ++i)
        tarvotest::writeFile(tmp.file("tree/DCIM/100CANON/IMG_" + QString::number(i).rightJustified(4, '0') + ".JPG"), "x");
    tarvotest::writeFile(tmp.file("tree/PRIVATE/M4ROOT/CLIP/C0001.MP4"), "x");
    EXPECT_TRUE(ChildStat::walks(tmp.file("tree"), 60));
    EXPECT_TRUE(ChildStat::walks(tmp.file("missing"), 60)) << "a folder that is not there is an answer";

    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::writeFile(tmp.file("files/DCIM/C0001.MP4"), "x");
    tarvotest::writeFile(tmp.file("files/DCIM/C0002.MP4"), "x");
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat,
                             QStringLiteral("C0002"));
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    EXPECT_TRUE(ChildStat::answers(tmp.file("dead"), 60)) << "the card's root answers";
    EXPECT_FALSE(ChildStat::walks(tmp.file("dead"), 0.5));
    EXPECT_TRUE(gate.waitStalled(60000)) << "the walk never reached the entry that hangs";
    gate.release();
    EXPECT_TRUE(ChildStat::walks(tmp.file("dead"), 60));
}

// Files removed from a child process: on a disk that answers they are gone at once (a missing one
// is no error); on a disk that died (every call waits) the caller is back within its bound, the
// files are still there, and once the disk answers again the child left behind removes them, and
// its record for the next start with them.
TEST(ChildStat, FilesOnADeadDiskAreRemovedOnceItAnswers)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("live/.A.MP4.tarvo-part"), "x");
    {
        OpenedFolder live(tmp.file("live"));
        EXPECT_TRUE(ChildStat::removes(removal(tmp.file("live"), live.fd(), {".A.MP4.tarvo-part", "missing"}), 60));
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file("live/.A.MP4.tarvo-part")));

    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QStringList names{"CLIP/.C0001.MP4.tarvo-part", "CLIP/.C0002.MP4.tarvo-part"};
    for (const QString& n : names) tarvotest::writeFile(tmp.file("files/" + n), "part");
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::writes,
                             QStringLiteral("KILL"));
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    OpenedFolder dead(tmp.file("dead"));
    ASSERT_GE(dead.fd(), 0);
    // A write to the gated file kills the disk; the shell that wrote it waits with it.
    tarvotest::Child killer;
    ASSERT_TRUE(killer.start("sh", {"-c", "printf x > " + tmp.file("dead/KILL")}));
    ASSERT_TRUE(gate.waitStalled(60000)) << "the disk never died";

    QStringList paths;
    for (const QString& n : names) paths << tmp.file("dead/" + n);
    EXPECT_FALSE(ChildStat::removes(removal(tmp.file("dead"), dead.fd(), names, tmp.file("state")), 0.5));
    for (const QString& n : names) EXPECT_TRUE(QFileInfo::exists(tmp.file("files/" + n))) << n.toStdString();
    // The end of the program names what is still to be removed.
    EXPECT_EQ(ChildStat::removalsLeft(0), paths);
    EXPECT_EQ(QDir(tmp.file("state/part-files-left")).entryList(QDir::Files).size(), 1);

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil(
        [&] {
            return std::none_of(names.cbegin(), names.cend(),
                                [&](const QString& n) { return QFileInfo::exists(tmp.file("files/" + n)); });
        },
        120000))
        << "the part files stayed after the disk answered again";
    EXPECT_TRUE(ChildStat::removalsLeft(120).isEmpty());
    EXPECT_TRUE(QDir(tmp.file("state/part-files-left")).entryList(QDir::Files).isEmpty())
        << "the record of a removal that finished stayed for the next start";
    EXPECT_TRUE(killer.waitForExit(60000));
}

// The child of the test below: it leaves a removal waiting on the dead disk and ends, as the
// program does when it quits soon after a disk was given up. The folder comes opened from the
// test, as a writer opened it before its disk died.
TEST(ChildStatChild, LeavesARemovalWaitingAndEnds)
{
    const QString list = qEnvironmentVariable("KESTRIX_TEST_REMOVE");
    if (list.isEmpty()) GTEST_SKIP() << "runs only as the child of ChildStat.ARemovalLeftWaitingGoesOnAfterTheProgramEnded";
    const int fd = qEnvironmentVariableIntValue("KESTRIX_TEST_REMOVE_FD");
    EXPECT_FALSE(ChildStat::removes(removal(qEnvironmentVariable("KESTRIX_TEST_REMOVE_FOLDER"), fd,
                                            list.split(QLatin1Char('\n')), qEnvironmentVariable("KESTRIX_TEST_RECORDS")),
                                    0.5));
}

// A program that ends while the removal of a dead disk's part files waits on that disk (its
// launcher ends every child it started as it ends) does not take the removal with it: once the
// disk answers again, the files are gone. A removal that may wait for ever is named by the next
// start, once.
TEST(ChildStat, ARemovalLeftWaitingGoesOnAfterTheProgramEnded)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    const QStringList names{"CLIP/.C0001.MP4.tarvo-part", "CLIP/.C0002.MP4.tarvo-part"};
    for (const QString& n : names) tarvotest::writeFile(tmp.file("files/" + n), "part");
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::writes,
                             QStringLiteral("KILL"));
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    // Inherited by the program below.
    OpenedFolder dead(tmp.file("dead"), true);
    ASSERT_GE(dead.fd(), 0);
    tarvotest::Child killer;
    ASSERT_TRUE(killer.start("sh", {"-c", "printf x > " + tmp.file("dead/KILL")}));
    ASSERT_TRUE(gate.waitStalled(60000)) << "the disk never died";

    // Its output goes to a file: what it left running may hold a pipe for as long as the disk
    // does not answer.
    tarvotest::Child program;
    const QString output = tmp.file("program.log");
    ASSERT_TRUE(program.start(QFile::symLinkTarget("/proc/self/exe"),
                              {"--gtest_filter=ChildStatChild.LeavesARemovalWaitingAndEnds"},
                              {"KESTRIX_TEST_REMOVE=" + names.join(QLatin1Char('\n')),
                               "KESTRIX_TEST_REMOVE_FOLDER=" + tmp.file("dead"),
                               "KESTRIX_TEST_REMOVE_FD=" + QString::number(dead.fd()),
                               "KESTRIX_TEST_RECORDS=" + tmp.file("state")},
                              {}, output, output));
    ASSERT_TRUE(program.waitForExit(120000)) << tarvotest::readFile(output).toStdString();
    ASSERT_TRUE(program.exitedWithZero()) << program.how().toStdString() << tarvotest::readFile(output).toStdString();
    ASSERT_TRUE(tarvotest::readFile(output).contains("[  PASSED  ] 1 test")) << tarvotest::readFile(output).toStdString();
    for (const QString& n : names) EXPECT_TRUE(QFileInfo::exists(tmp.file("files/" + n))) << n.toStdString();

    // The next start names what the ended program left waiting, once.
    const QList<ChildStat::RemovalLeft> left {{tmp.file("dead"), names}};
    EXPECT_EQ(ChildStat::takeRemovalsLeft(tmp.file("state")), left);
    EXPECT_TRUE(ChildStat::takeRemovalsLeft(tmp.file("state")).isEmpty());

    gate.release();
    EXPECT_TRUE(tarvotest::pollUntil(
        [&] {
            return std::none_of(names.cbegin(), names.cend(),
                                [&](const QString& n) { return QFileInfo::exists(tmp.file("files/" + n)); });
        },
        120000))
        << "the part files stayed after the disk answered again: the removal ended with the program";
    EXPECT_TRUE(killer.waitForExit(60000));
}

// While another disk holds the flush of a file this process keeps open, questions about a disk
// that answers still come back, and the asking thread never waits on the other disk: a child of
// this process would close its copy of that file as it ends, and wait there.
TEST(ChildStat, QuestionsComeBackWhileAnotherDiskHoldsTheFlushOfAFileWeKeepOpen)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("live/CLIP/A001.MOV"), "clip");
    tarvotest::writeFile(tmp.file("live/.A002.MOV.tarvo-part"), "part");
    deaddisk::FlushHeldDisk disk(tmp.file("flush"));
    ASSERT_TRUE(disk.problem().isEmpty()) << disk.problem().toStdString();

    EXPECT_TRUE(ChildStat::answers(tmp.file("live"), 60));
    EXPECT_TRUE(ChildStat::walks(tmp.file("live"), 60));
    {
        OpenedFolder live(tmp.file("live"));
        EXPECT_TRUE(ChildStat::removes(removal(tmp.file("live"), live.fd(), {".A002.MOV.tarvo-part"}), 60));
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.file("live/.A002.MOV.tarvo-part")));
    EXPECT_FALSE(disk.watchdogFired()) << "a question waited for the other disk's flush";
    EXPECT_FALSE(disk.flushLetGo()) << "the disk let its flush go before the questions were asked";
    EXPECT_FALSE(Unanswering::holds(tmp.file("live/CLIP")));
}
