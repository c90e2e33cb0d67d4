// Timecode arithmetic: rate texts, drop-frame counting, day rollover, separators kept.

#include "foundation/Timecode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace tarvo;

namespace {

// The exact NTSC rates: 30000/1001 is about 29.97003, so it is not the same double as the literal
// 29.97, and the tests use both.
constexpr double k2997 = 30000.0 / 1001.0;
constexpr double k5994 = 60000.0 / 1001.0;
constexpr double k23976 = 24000.0 / 1001.0;

} // namespace

TEST(TimecodeTest, FpsReadsRatesAndFractions)
{
    EXPECT_EQ(Timecode::fps(QStringLiteral("25")), 25.0);
    EXPECT_EQ(Timecode::fps(QStringLiteral("50")), 50.0);
    EXPECT_EQ(Timecode::fps(QStringLiteral("29.97")), 29.97);
    // A quotient is compared with a tolerance of a few units in the last place, while plain
    // decimals must match exactly.
    EXPECT_DOUBLE_EQ(*Timecode::fps(QStringLiteral("30000/1001")), k2997);
    EXPECT_DOUBLE_EQ(*Timecode::fps(QStringLiteral("24000/1001")), k23976);
    EXPECT_EQ(Timecode::fps(QStringLiteral("1e2")), 100.0);

    // Besides malformed texts, this holds numbers that make no usable rate: zero, negatives,
    // infinity, and 1e400, which is too large for a double. The minus in the second-to-last entry
    // is U+2212, not the ASCII sign.
    for (const char* bad : {"", "25/", "/25", "1/2/3", "0", "-25", "30000/0", "25/0", "abc", " 25",
                            "25 ", "25fps", "inf", "nan", "1e400", "0/1", "−25", "2,5"})
        EXPECT_EQ(Timecode::fps(QString::fromUtf8(bad)), std::nullopt) << bad;
    EXPECT_EQ(Timecode::fps(std::nullopt), std::nullopt);
}

TEST(TimecodeTest, FpsIgnoresTheUserLocale)
{
    // Copied into a string because the next setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    const auto decimalPoint = Timecode::fps(QStringLiteral("29.97"));
    const auto decimalComma = Timecode::fps(QStringLiteral("29,97"));
    // Restored before the checks, so the rest of the run does not inherit the German locale.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(decimalPoint, 29.97);
    EXPECT_EQ(decimalComma, std::nullopt);
}

TEST(TimecodeTest, IsValidAcceptsExactlyTheElevenCharacterForm)
{
    // Only the form counts, not the ranges: 99:99:99:99 passes.
    for (const char* good : {"01:00:00:00", "01:00:00;00", "12:34:56.12", "99:99:99:99"})
        EXPECT_TRUE(Timecode::isValid(QString::fromUtf8(good))) << good;
    // The trailing line feed is there because a pattern ending in $ can match before it; the last
    // entry has Arabic-Indic digits, which a Unicode digit test would accept.
    for (const char* bad : {"", "1:00:00:00", "01:00:00:0", "01:00:00,00", "01;00:00:00",
                            "01:00:00:00\n", " 01:00:00:00", "01:00:00:000", "0a:00:00:00",
                            "٠١:00:00:00"})
        EXPECT_FALSE(Timecode::isValid(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(Timecode::isValid(std::nullopt));
}

TEST(TimecodeTest, NominalRoundsHalfToEvenWithAFloorOfOne)
{
    EXPECT_EQ(Timecode::nominal(k23976), 24);
    EXPECT_EQ(Timecode::nominal(29.97), 30);
    EXPECT_EQ(Timecode::nominal(59.94), 60);
    // Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4; 0.4 would round to 0 and is raised to
    // 1.
    EXPECT_EQ(Timecode::nominal(2.5), 2);
    EXPECT_EQ(Timecode::nominal(3.5), 4);
    EXPECT_EQ(Timecode::nominal(0.4), 1);
    EXPECT_EQ(Timecode::nominal(1.4), 1);
    EXPECT_EQ(Timecode::nominal(119.88), 120);
}

TEST(TimecodeTest, DropFrameOnlyWithSemicolonAtTheNtscRates)
{
    EXPECT_TRUE(Timecode::isDropFrame("01:00:00;00", k2997));
    EXPECT_TRUE(Timecode::isDropFrame("01:00:00;00", 29.97));
    EXPECT_TRUE(Timecode::isDropFrame("01:00:00;00", k5994));
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00;00", 30));
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00;00", 60));
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00:00", k2997));
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00.00", k2997));
    // Neither a semicolon nor a multiple of 29.97 is enough: 119.88 counts without drops.
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00;00", 119.88));
    EXPECT_FALSE(Timecode::isDropFrame("01:00:00;00", k23976));
    EXPECT_FALSE(Timecode::isDropFrame("1:00:00;00", k2997));
}

TEST(TimecodeTest, ToFramesSubtractsDroppedFrames)
{
    // Two numbers are skipped each minute except every tenth: an hour has 54 such minutes, so
    // 108000 - 108 = 107892.
    EXPECT_EQ(Timecode::toFrames("01:00:00;00", k2997), 107892);
    EXPECT_EQ(Timecode::toFrames("01:00:00;00", 30), 108000);
    EXPECT_EQ(Timecode::toFrames("00:01:00;02", k2997), 1800);
    // Nine of the ten minutes drop two numbers: 18000 - 18 = 17982.
    EXPECT_EQ(Timecode::toFrames("00:10:00;00", k2997), 17982);
    EXPECT_EQ(Timecode::toFrames("10:00:00:00", 25), 900000);
    EXPECT_EQ(Timecode::toFrames("00:00:01:00", k23976), 24);
}

TEST(TimecodeTest, AddCountsAcrossMinutesAndMidnight)
{
    struct Case {
        const char* start;
        int64_t frames;
        double fps;
        const char* expected;
    };
    // At 59.94 four numbers are skipped, so ;59 is followed by ;04. A day is 24 * 107892 = 2589408
    // frames with drops and 86400 * 25 = 2160000 at 25. The INT64 limits need reducing to a day
    // before the start is added, or the sum would overflow: INT64_MAX leaves 55807 frames, and
    // 459183 + 55807 = 514990 reads 05:43:19:15.
    const Case cases[] = {
        {"00:00:00;00", -1, k2997, "23:59:59;29"},
        {"00:00:59;29", 1, k2997, "00:01:00;02"},
        {"00:09:59;29", 1, k2997, "00:10:00;00"},
        {"00:00:59;59", 1, k5994, "00:01:00;04"},
        {"23:59:59:24", 1, 25, "00:00:00:00"},
        {"00:00:00:00", -1, 25, "23:59:59:24"},
        {"00:00:59;29", 1, 30, "00:01:00;00"},
        {"12:34:56.12", 48, k23976, "12:34:58.12"},
        {"10:00:00:00", 0, 25, "10:00:00:00"},
        {"01:00:00;00", 0, k2997, "01:00:00;00"},
        // Whole days forwards and backwards come back to the same timecode.
        {"05:06:07;08", 2589408, k2997, "05:06:07;08"},
        {"05:06:07;08", -2589408 * 3, k2997, "05:06:07;08"},
        {"05:06:07:08", 2160000, 25, "05:06:07:08"},
        {"05:06:07:08", INT64_MAX, 25, "05:43:19:15"},
        {"05:06:07:08", INT64_MIN, 25, "04:28:55:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timecode::add(c.start, c.frames, c.fps).toStdString(), c.expected)
            << c.start << " + " << c.frames << " at " << c.fps;
}

TEST(TimecodeTest, DropFrameRoundTripsThroughADay)
{
    // Every frame count of a drop-frame day maps to a displayed timecode and back.
    for (int64_t frames = 0; frames < 2589408; frames += 997) {
        // The step of 997 samples 2598 counts across the day; sharing no factor with 30, it
        // reaches all frame positions. The semicolon is needed for the way back, since isDropFrame
        // accepts no other separator.
        const QString text = Timecode::fromFrames(frames, k2997, true, u';');
        ASSERT_EQ(Timecode::toFrames(text, k2997), frames) << text.toStdString();
    }
}

TEST(TimecodeTest, FromFramesPadsAndUsesTheSeparator)
{
    EXPECT_EQ(Timecode::fromFrames(0, 25, false, u':'), QStringLiteral("00:00:00:00"));
    EXPECT_EQ(Timecode::fromFrames(1800, k2997, true, u';'), QStringLiteral("00:01:00;02"));
    EXPECT_EQ(Timecode::fromFrames(1800, 30, false, u'.'), QStringLiteral("00:01:00.00"));
    // One day plus 25 frames wraps to one second past midnight.
    EXPECT_EQ(Timecode::fromFrames(2160000 + 25, 25, false, u':'), QStringLiteral("00:00:01:00"));
}

TEST(TimecodeTest, LengthIsADurationWithoutDropFrame)
{
    // 2251528 frames are 90061 seconds and 3 frames, or 25:01:01:03; the hours wrap at 24 here
    // too.
    EXPECT_EQ(Timecode::length(2251528, 25), QStringLiteral("01:01:01:03"));
    EXPECT_EQ(Timecode::length(-5, 25), QStringLiteral("00:00:00:00"));
    // The same 1800 frames read 00:01:00;02 as a drop-frame timecode; a length counts plainly at
    // the nominal 30.
    EXPECT_EQ(Timecode::length(1800, k2997), QStringLiteral("00:01:00:00"));
    // The nominal rate has a floor of 1, so 49 frames become 49 seconds.
    EXPECT_EQ(Timecode::length(49, 0.4), QStringLiteral("00:00:49:00"));
}
