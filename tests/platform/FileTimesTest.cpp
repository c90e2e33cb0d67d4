/*
 * Checks the 100-nanosecond tick arithmetic of FileTimes and its two comparisons, close with a
 * slack of two seconds and same without one, both optionally forgiving the whole-hour shifts of
 * disks that store local time.
 */
#include "platform/FileTimes.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(FileTimes, Ticks)
{
    EXPECT_EQ(FileTimes::ticks(timespec{0, 0}), FileTimes::unixEpoch);
    // 999 ns is 9.99 ticks and is cut to 9, not rounded.
    EXPECT_EQ(FileTimes::ticks(timespec{1, 999}), FileTimes::unixEpoch + 10000000 + 9);
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    EXPECT_EQ(FileTimes::ticks(d), FileTimes::unixEpoch + 1700000000123LL * 10000);
    EXPECT_EQ(FileTimes::date(FileTimes::ticks(d)), d);
}

TEST(FileTimes, CloseAndSame)
{
    const int64_t s = FileTimes::perSecond, h = FileTimes::perHour, t0 = FileTimes::unixEpoch + 5 * h;
    struct Case { int64_t d; bool local; bool close; };
    // With local set, a shift of whole hours up to 14 also passes, give or take 2 s; an hour and a
    // half is no whole hour and fails.
    const Case cases[] = {
        {2 * s, false, true},           {2 * s + 1, false, false},
        {h + 2 * s, true, true},        {h - 2 * s, true, true},   // 59 min 58 s
        {14 * h + 2 * s, true, true},   {14 * h + 3 * s, true, false},
        {15 * h, true, false},          {h + h / 2, true, false},
        {h, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTimes::close(t0, t0 + c.d, c.local), c.close) << c.d;
        EXPECT_EQ(FileTimes::close(t0 + c.d, t0, c.local), c.close) << c.d;   // order does not matter
    }
    EXPECT_FALSE(FileTimes::same(t0, t0 + 3 * h, false));
    EXPECT_TRUE(FileTimes::same(t0, t0 + 3 * h, true));
    // One tick beyond three hours already fails.
    EXPECT_FALSE(FileTimes::same(t0, t0 + 3 * h + 1, true));
    EXPECT_FALSE(FileTimes::same(t0, t0 + 15 * h, true));
    EXPECT_TRUE(FileTimes::same(t0, t0, false));

    EXPECT_TRUE(FileTimes::storesLocalTime(QString("MSDOS")));
    EXPECT_TRUE(FileTimes::storesLocalTime(QString("FAT32")));
    EXPECT_TRUE(FileTimes::storesLocalTime(QString("vfat")));
    // The name ends in "fat" yet must not match.
    EXPECT_FALSE(FileTimes::storesLocalTime(QString("exfat")));
    EXPECT_FALSE(FileTimes::storesLocalTime(std::nullopt));
}
