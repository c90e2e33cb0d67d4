// How a step asks a destination's disk. An ask left empty asks nothing (it once meant "call at
// once on the caller's thread", which a caller that forgot its door got without a word); the job's
// ask makes each call on the door's own thread, and that thread is then known as that disk's
// thread alone; askedHere calls on the caller's thread, said so where it is meant.

#include "foundation/Errors.h"
#include "platform/DiskDoor.h"
#include "platform/DoorThreads.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvo;

namespace {

long thisTid()
{
    return long(::syscall(SYS_gettid));
}

} // namespace

TEST(DiskAsk, AnEmptyAskCallsNothingAndSaysSo)
{
    bool called = false;
    EXPECT_THROW(askDisk(DiskAsk(), "/tmp", [&] { called = true; }), std::logic_error);
    EXPECT_THROW(readOnDisk<int>(DiskAsk(), "/tmp", [&] {
                     called = true;
                     return 1;
                 }),
                 std::logic_error);
    EXPECT_FALSE(called);
}

TEST(DiskAsk, AskedHereCallsOnTheCallersThread)
{
    long on = 0;
    askDisk(askedHere(), "/tmp", [&] { on = thisTid(); });
    EXPECT_EQ(on, thisTid());
    EXPECT_EQ(readOnDisk<int>(askedHere(), "/tmp", [] { return 7; }), 7);
}

TEST(DiskAsk, AJobsAskCallsOnTheDoorsThreadWhichServesThatDiskAlone)
{
    tarvotest::TempDir tmp;
    const QString folder = tmp.file("dest");
    QDir().mkpath(folder);
    const DiskAsk ask = doorAsk(60, DiskTicket());
    const long on = readOnDisk<long>(ask, folder, [] { return thisTid(); });
    EXPECT_NE(on, thisTid());
    EXPECT_TRUE(DoorThreads::serves(on));
    EXPECT_EQ(DoorThreads::disksOf(on), QStringList {DiskDoor::keyOf(folder)});
    // The caller's thread is no disk's.
    EXPECT_TRUE(DoorThreads::disksOf(thisTid()).isEmpty());
}
