// The number texts of the window, against their tables, and the one fraction helper.

#include "texts/Fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <locale.h>

using namespace tarvoapp;

namespace {

// Checks how byte counts, seconds and fractions are turned into window texts and whole percents,
// mostly through value-parameterized tests: a table row holds an input with its expected result,
// and the suite's single test body runs once per row. Clock and duration share one row type but
// have separate tables, because they round differently. The tables concentrate on the values
// either side of a rounding or unit boundary and on input that is not finite, negative or very
// large. Two standalone tests cover a huge duration and a changed numeric locale.
struct BytesCase {
    int64_t bytes;
    const char* text;
};

class FmtBytes : public testing::TestWithParam<BytesCase> {};

// Converting to std::string makes the comparison with the table's char pointer one of contents,
// not of addresses.
TEST_P(FmtBytes, MatchesTable) { EXPECT_EQ(Fmt::bytes(GetParam().bytes).toStdString(), GetParam().text); }

// Units step by 1000 and scaled values keep three significant digits. The unit is chosen after
// rounding: 999499 stays "999 KB", while 999500 would round to 1000 KB and so becomes "1.00 MB".
// PB is the last unit, so its number may grow past 999, and negative counts stay in plain bytes.
INSTANTIATE_TEST_SUITE_P(Table, FmtBytes,
                         testing::Values(BytesCase {0, "0 B"}, BytesCase {-5000, "-5000 B"}, BytesCase {999, "999 B"},
                                         BytesCase {1000, "1.00 KB"}, BytesCase {1234, "1.23 KB"},
                                         BytesCase {9994, "9.99 KB"}, BytesCase {9995, "10.0 KB"},
                                         BytesCase {99949, "99.9 KB"}, BytesCase {99950, "100 KB"},
                                         BytesCase {999499, "999 KB"}, BytesCase {999500, "1.00 MB"},
                                         BytesCase {1500000000, "1.50 GB"}, BytesCase {64000000000, "64.0 GB"},
                                         BytesCase {999500000000000000, "1000 PB"},
                                         BytesCase {std::numeric_limits<int64_t>::max(), "9223 PB"},
                                         BytesCase {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"}));

struct SecondsCase {
    double seconds;
    const char* text;
};

class FmtClock : public testing::TestWithParam<SecondsCase> {};

TEST_P(FmtClock, MatchesTable) { EXPECT_EQ(Fmt::clock(GetParam().seconds).toStdString(), GetParam().text); }

// Fractions of a second are dropped, so 59.99 is still "0:59". Hours appear from 3600 on: 3849 is
// 3600 + 4 * 60 + 9, hence "1:04:09". The last row is 2147483647 seconds, the 32-bit maximum, at
// which larger input is capped.
INSTANTIATE_TEST_SUITE_P(Table, FmtClock,
                         testing::Values(SecondsCase {std::nan(""), "0:00"},
                                         SecondsCase {std::numeric_limits<double>::infinity(), "0:00"},
                                         SecondsCase {-std::numeric_limits<double>::infinity(), "0:00"},
                                         SecondsCase {-3, "0:00"}, SecondsCase {0, "0:00"}, SecondsCase {0.9, "0:00"},
                                         SecondsCase {59.99, "0:59"}, SecondsCase {60, "1:00"},
                                         SecondsCase {3599.9, "59:59"}, SecondsCase {3600, "1:00:00"},
                                         SecondsCase {3849, "1:04:09"}, SecondsCase {86399, "23:59:59"},
                                         SecondsCase {360000, "100:00:00"}, SecondsCase {1e12, "596523:14:07"}));

class FmtDuration : public testing::TestWithParam<SecondsCase> {};

TEST_P(FmtDuration, MatchesTable) { EXPECT_EQ(Fmt::duration(GetParam().seconds).toStdString(), GetParam().text); }

// Seconds are rounded first and split afterwards, so 59.5 gives "1 min 0 s" and not "60 s". From
// one hour on the leftover seconds are cut off: 7199 reads "1 h 59 min".
INSTANTIATE_TEST_SUITE_P(Table, FmtDuration,
                         testing::Values(SecondsCase {std::nan(""), "0 s"},
                                         SecondsCase {std::numeric_limits<double>::infinity(), "0 s"},
                                         SecondsCase {-1, "0 s"}, SecondsCase {0.49, "0 s"}, SecondsCase {0.5, "1 s"},
                                         SecondsCase {59.4, "59 s"}, SecondsCase {59.5, "1 min 0 s"},
                                         SecondsCase {61, "1 min 1 s"}, SecondsCase {125, "2 min 5 s"},
                                         SecondsCase {3599.4, "59 min 59 s"}, SecondsCase {3599.5, "1 h 00 min"},
                                         SecondsCase {3659.4, "1 h 00 min"}, SecondsCase {3661, "1 h 01 min"},
                                         SecondsCase {7199, "1 h 59 min"}, SecondsCase {172859, "48 h 00 min"}));

// A number that does not fit a 64-bit count still gives a text.
TEST(FmtDuration, HugeFiniteInputGivesAText) { EXPECT_FALSE(Fmt::duration(1e300).isEmpty()); }

// The user's region must never turn "1.50 GB" into "1,50 GB".
TEST(FmtBytes, IgnoresTheNumericLocale)
{
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the returned string, so it is copied before the switch.
    const std::string saved = old ? old : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no German locale installed to switch to";
    const QString text = Fmt::bytes(1500000000);
    // The locale is process-wide, so it is restored before the check.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text.toStdString(), "1.50 GB");
}

struct FractionCase {
    double value;
    double unit;
    int down;
    int nearest;
};

class FractionTable : public testing::TestWithParam<FractionCase> {};

TEST_P(FractionTable, NotANumberIsZeroThenClampedThenRounded)
{
    const FractionCase c = GetParam();
    EXPECT_EQ(Fraction::unit(c.value), c.unit);
    EXPECT_EQ(Fraction::percentDown(c.value), c.down);
    EXPECT_EQ(Fraction::percentNearest(c.value), c.nearest);
}

// 0.125 is exact in binary, a true tie at 12.5 percent: 12 down, 13 to nearest.
INSTANTIATE_TEST_SUITE_P(Table, FractionTable,
                         testing::Values(FractionCase {std::nan(""), 0, 0, 0},
                                         FractionCase {-std::numeric_limits<double>::infinity(), 0, 0, 0},
                                         FractionCase {std::numeric_limits<double>::infinity(), 1, 100, 100},
                                         FractionCase {-0.2, 0, 0, 0}, FractionCase {1.7, 1, 100, 100},
                                         FractionCase {0.999, 0.999, 99, 100}, FractionCase {1, 1, 100, 100},
                                         FractionCase {0.125, 0.125, 12, 13}, FractionCase {0.124, 0.124, 12, 12}));

TEST(Fraction, OfGuardsTheWhole)
{
    EXPECT_EQ(Fraction::of(5, 0), 0);
    EXPECT_EQ(Fraction::of(5, -1), 0);
    EXPECT_EQ(Fraction::of(5, std::nan("")), 0);
    EXPECT_EQ(Fraction::of(std::nan(""), 10), 0);
    // A part larger than its whole is clamped to 1.
    EXPECT_EQ(Fraction::of(20, 10), 1);
    EXPECT_DOUBLE_EQ(Fraction::of(1, 4), 0.25);
}

} // namespace
