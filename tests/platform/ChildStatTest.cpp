// Asking whether a folder's file system answers from a child process: a folder that answers (and
// a missing one: an answer too) is true; a file system that hangs in stat is false, the caller's
// thread never enters the hanging call, and the child left behind ends once the disk answers.
#include "platform/ChildStat.h"

#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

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
    // Once the disk answers, so does the question.
    gate.release();
    EXPECT_TRUE(ChildStat::answers(tmp.file("dead/inside"), 60));
}

namespace {

// The children of this process now, read from the kernel's lists of every thread.
int childCount()
{
    int n = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += int(QString::fromLatin1(tarvotest::readFile("/proc/self/task/" + task + "/children"))
                     .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                     .size());
    return n;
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
