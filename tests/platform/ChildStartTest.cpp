// The one way a child of the program comes to be (a launcher's fork) seen from what it must never
// do: a child that cannot be made is no answer; a child stuck on a disk that does not answer holds
// none of the program's files once the program has ended; and the removal of a given-up disk's
// part files acts on the folder it was given, never on what now stands at its path.
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "platform/Unanswering.h"

#include "support/GateCard.h"
#include "support/RefusedClone.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

const QString self() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

// A Unix socket listening at the path; -1 when it could not be made.
int listeningAt(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether something still listens at the path.
bool listened(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Whether another process still holds the lock of the file.
bool locked(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    return held;
}

ChildStat::Removal removal(const QString& folder, int fd, const QStringList& names)
{
    ChildStat::Removal r;
    r.folder = folder;
    r.folderFd = fd;
    r.names = names;
    return r;
}

} // namespace

// The program itself, in a sandbox that refuses the clone a launcher made later needs, without the
// launchers of its start: nothing can ask the disks, and no question counts as answered for it.
TEST(ChildStartChild, AsksWithoutAChild)
{
    const QByteArray refusal = qgetenv("KESTRIX_TEST_REFUSE_CLONE");
    if (refusal.isEmpty()) GTEST_SKIP() << "runs only as the child of ChildStart.AChildThatCannotBeMadeIsNoAnswer";
    ASSERT_TRUE(refusedclone::refuse(refusal.toInt()));
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("disk/CLIP/A001.MOV"), "clip");
    tarvotest::writeFile(tmp.file("disk/CLIP/.A002.MOV.tarvo-part"), "part");

    EXPECT_FALSE(ChildStat::answers(tmp.file("disk"), 10)) << "no child asked it, yet it answered";
    EXPECT_FALSE(ChildStat::walks(tmp.file("disk"), 10));
    EXPECT_FALSE(ChildStat::lists(tmp.file("disk"), 5, 10).answered);
    EXPECT_FALSE(ChildStat::reads(tmp.file("disk/CLIP/A001.MOV"), 4, 10).answered);
    const int folder = ::open(QFile::encodeName(tmp.file("disk")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(ChildStat::removes(removal(tmp.file("disk"), folder, {"CLIP/.A002.MOV.tarvo-part"}), 10));
    ::close(folder);
    EXPECT_TRUE(QFileInfo::exists(tmp.file("disk/CLIP/.A002.MOV.tarvo-part")));
    // Not asked is not known: the disk is not marked as one that does not answer either.
    EXPECT_FALSE(Unanswering::holds(tmp.file("disk")));
}

// Several container sandboxes refuse the calls that make a child sharing the table (ENOSYS or
// EPERM). Where no launcher answers and none can be made, a question is not answered: a disk is
// never said to answer without having been asked.
TEST(ChildStart, AChildThatCannotBeMadeIsNoAnswer)
{
    for (const int err : {ENOSYS, EPERM}) {
        SCOPED_TRACE(err);
        const tarvotest::RunResult r = tarvotest::runWithEnvironment(
            self(), {QStringLiteral("--gtest_filter=ChildStartChild.AsksWithoutAChild")},
            {QStringLiteral("KESTRIX_CHILD_LAUNCHER=off"), QStringLiteral("KESTRIX_TEST_REFUSE_CLONE=%1").arg(err)}, 300000);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("none could be made (clone: " + QByteArray(std::strerror(err)) + ")"))
            << r.err.toStdString();
    }
}

namespace {

const char* replyName(ChildStat::Reply reply)
{
    switch (reply) {
    case ChildStat::Reply::answered: return "answered";
    case ChildStat::Reply::silent: return "silent";
    case ChildStat::Reply::unasked: return "unasked";
    }
    return "?";
}

// What each question says of the folder (and of the file, when one is given), and whether the
// folder is then held as a disk that does not answer.
QString repliesOf(const QString& folder, const QString& file, double within)
{
    QStringList out {
        QStringLiteral("stat ") + replyName(ChildStat::replyOf(folder, within)),
        QStringLiteral("walk ") + replyName(ChildStat::walkReplyOf(folder, within)),
        QStringLiteral("list ") + replyName(ChildStat::lists(folder, 5, within).reply),
    };
    if (!file.isEmpty()) out << QStringLiteral("read ") + replyName(ChildStat::reads(file, 4, within).reply);
    out << (Unanswering::holds(folder) ? QStringLiteral("held") : QStringLiteral("not held"));
    return out.join(QStringLiteral(", "));
}

} // namespace

// The program itself where no child can be made (no launcher of its start, the clone of one
// refused): what each question says of a healthy folder.
TEST(ChildStartChild, TellsWhatNoChildCouldAsk)
{
    const QString out = qEnvironmentVariable("KESTRIX_TEST_REPLIES");
    if (out.isEmpty()) GTEST_SKIP() << "runs only as the child of ChildStart.EachQuestionTellsAnAnswerASilenceAndNoChildApart";
    ASSERT_TRUE(refusedclone::refuse(EPERM));
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("disk/CLIP/A001.MOV"), "clip");
    tarvotest::writeFile(out, repliesOf(tmp.file("disk"), tmp.file("disk/CLIP/A001.MOV"), 10).toUtf8());
}

// A question tells three outcomes apart: the disk answered; the disk was asked and kept the child
// waiting past the bound (only this one is held against the disk); no child could be asked at all,
// which says nothing of the disk.
TEST(ChildStart, EachQuestionTellsAnAnswerASilenceAndNoChildApart)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    enum class Stage { healthy, hangsInStat, noChild };
    struct Case {
        const char* what;
        Stage stage;
        const char* expected;
    };
    const Case cases[] = {
        {"a healthy folder", Stage::healthy, "stat answered, walk answered, list answered, read answered, not held"},
        {"a folder whose disk hangs in stat", Stage::hangsInStat, "stat silent, walk silent, list silent, held"},
        {"a healthy folder, no child can be made", Stage::noChild,
         "stat unasked, walk unasked, list unasked, read unasked, not held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvotest::TempDir tmp;
        tarvotest::writeFile(tmp.file("files/CLIP/A001.MOV"), "clip");
        QString got;
        switch (c.stage) {
        case Stage::healthy: got = repliesOf(tmp.file("files"), tmp.file("files/CLIP/A001.MOV"), 60); break;
        case Stage::hangsInStat: {
            tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
            ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
            got = repliesOf(tmp.file("dead"), {}, 0.5);
            EXPECT_TRUE(gate.waitStalled(0)) << "the question never reached the disk";
            gate.release();
            EXPECT_TRUE(ChildStat::answers(tmp.file("dead"), 60));
            break;
        }
        case Stage::noChild: {
            const tarvotest::RunResult r = tarvotest::runWithEnvironment(
                self(), {QStringLiteral("--gtest_filter=ChildStartChild.TellsWhatNoChildCouldAsk")},
                {QStringLiteral("KESTRIX_CHILD_LAUNCHER=off"), "KESTRIX_TEST_REPLIES=" + tmp.file("replies")}, 300000);
            ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
            ASSERT_TRUE(r.out.contains("[  PASSED  ] 1 test.")) << r.out.toStdString();
            got = QString::fromUtf8(tarvotest::readFile(tmp.file("replies")));
            break;
        }
        }
        EXPECT_EQ(got.toStdString(), std::string(c.expected));
    }
}

// The program itself, without the launchers of its start, holding a lock and a listening socket
// while it asks a disk that does not answer; it ends with the question's child still stuck.
TEST(ChildStartChild, AsksADeadDiskAndEnds)
{
    const QString folder = qEnvironmentVariable("KESTRIX_TEST_FILES_OF");
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of ChildStart.AChildStuckOnADeadDiskHoldsNoFileOfTheEndedProgram";
    const int lock = ::open(QFile::encodeName(folder + "/lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ASSERT_GE(listeningAt(folder + "/socket"), 0);
    // The launcher made for the first question serves the next.
    EXPECT_TRUE(ChildStat::answers(folder, 60));
    EXPECT_FALSE(ChildStat::answers(folder + "/dead/inside", 2));
    EXPECT_TRUE(Unanswering::holds(folder + "/dead/inside"));
}

// A child stuck in a call on a disk that does not answer may stay until the disk answers: it holds
// nothing of the program then. Once the program has ended, its lock is free and its listening
// socket gone, although the child it left still waits on the disk.
TEST(ChildStart, AChildStuckOnADeadDiskHoldsNoFileOfTheEndedProgram)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files/inside"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();

    tarvotest::Child program;
    const QString output = tmp.file("program.log");
    ASSERT_TRUE(program.start(self(), {QStringLiteral("--gtest_filter=ChildStartChild.AsksADeadDiskAndEnds")},
                              {QStringLiteral("KESTRIX_CHILD_LAUNCHER=off"), "KESTRIX_TEST_FILES_OF=" + tmp.path()}, {},
                              output, output));
    ASSERT_TRUE(program.waitForExit(120000)) << tarvotest::readFile(output).toStdString();
    ASSERT_TRUE(program.exitedWithZero()) << program.how().toStdString() << tarvotest::readFile(output).toStdString();
    ASSERT_TRUE(tarvotest::readFile(output).contains("[  PASSED  ] 1 test")) << tarvotest::readFile(output).toStdString();
    ASSERT_TRUE(gate.waitStalled(0)) << "the question never reached the disk";

    EXPECT_FALSE(locked(tmp.file("lock"))) << "the ended program's lock is still held";
    EXPECT_FALSE(listened(tmp.file("socket"))) << "the ended program's socket still listens";
    gate.release();
}

// The removal of a given-up disk's part files acts on the card folder as the copy opened it: a
// folder put at the same path since (another disk mounted there, a folder renamed into its place)
// keeps its files, and below the folder no link and no folder of another disk is gone through.
TEST(ChildStart, ARemovalActsOnlyOnTheFolderItWasGiven)
{
    struct Case {
        const char* name;
        // What happens after the copy opened the card folder "card".
        std::function<void(const tarvotest::TempDir&)> then;
        // Where the part file is left, and where it is gone.
        QStringList kept;
        QStringList gone;
    };
    const Case cases[] = {
        {"another folder at the card folder's path",
         [](const tarvotest::TempDir& tmp) {
             QDir().rename(tmp.file("card"), tmp.file("card-before"));
             tarvotest::writeFile(tmp.file("card/CLIP/.A001.MOV.tarvo-part"), "another disk's");
         },
         {"card/CLIP/.A001.MOV.tarvo-part"},
         {"card-before/CLIP/.A001.MOV.tarvo-part"}},
        {"a link in place of a folder below it",
         [](const tarvotest::TempDir& tmp) {
             QDir().rename(tmp.file("card/CLIP"), tmp.file("card/CLIP-before"));
             tarvotest::writeFile(tmp.file("elsewhere/.A001.MOV.tarvo-part"), "not ours");
             QFile::link(tmp.file("elsewhere"), tmp.file("card/CLIP"));
         },
         {"elsewhere/.A001.MOV.tarvo-part", "card/CLIP-before/.A001.MOV.tarvo-part"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvotest::TempDir tmp;
        tarvotest::writeFile(tmp.file("card/CLIP/.A001.MOV.tarvo-part"), "part");
        const int folder = ::open(QFile::encodeName(tmp.file("card")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        c.then(tmp);
        const bool removed = ChildStat::removes(removal(tmp.file("card"), folder, {"CLIP/.A001.MOV.tarvo-part"}), 60);
        ::close(folder);
        EXPECT_EQ(removed, !c.gone.isEmpty());
        for (const QString& kept : c.kept) EXPECT_TRUE(QFileInfo::exists(tmp.file(kept))) << kept.toStdString();
        for (const QString& gone : c.gone) EXPECT_FALSE(QFileInfo::exists(tmp.file(gone))) << gone.toStdString();
    }
}
