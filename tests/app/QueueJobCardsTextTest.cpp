// The texts and small rules of the job cards, by table.
#include "texts/JobCardText.h"
#include "items/Palette.h"
#include "items/ThumbImage.h"

#include "foundation/CardTone.h"

#include <QJSValue>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using tarvoapp::JobCardText;
using tarvoapp::Palette;

// The default text stands in only for a value that is missing or null. An empty string counts as a
// hint in its own right, so a test for emptiness inside waitingPill would break the third
// expectation.
TEST(JobCardsText, WaitingPillShowsTheHintAsItStandsElseWaitingInQueue)
{
    EXPECT_EQ(JobCardText::waitingPill(QVariant()), "Waiting in queue");
    // This variant is valid although what it holds is null, so checking isValid() alone would not
    // lead to the default text.
    EXPECT_EQ(JobCardText::waitingPill(QVariant::fromValue(nullptr)), "Waiting in queue");
    EXPECT_EQ(JobCardText::waitingPill(QString()), "") << "an empty hint is shown, not replaced";
    EXPECT_EQ(JobCardText::waitingPill(QStringLiteral("Waiting for a paused job.")), "Waiting for a paused job.");
    // What QML hands over for a record without the key, and for a null.
    EXPECT_EQ(JobCardText::waitingPill(QJSValue(QJSValue::UndefinedValue).toVariant()), "Waiting in queue");
    // A JavaScript null becomes a variant holding nullptr, while undefined becomes an invalid
    // variant; these are the two forms tested directly above.
    EXPECT_EQ(JobCardText::waitingPill(QJSValue(QJSValue::NullValue).toVariant()), "Waiting in queue");
}

TEST(JobCardsText, EjectTitlesAndSafeMessages)
{
    EXPECT_EQ(JobCardText::ejectTitle(false), "Eject card");
    EXPECT_EQ(JobCardText::ejectTitle(true), QString::fromUtf8("Ejecting\u2026"));
    struct Case {
        bool ejected, format;
        const char* text;
    };
    // Each pairing of the two flags has its own sentence. Ejecting early changes the opening words
    // but never lifts the warning: only format set to true drops "don't format".
    const Case cases[] = {
        {false, false, "Everything is copied \u2014 the card is safe to eject. Don't format it yet."},
        {false, true, "The copy is verified \u2014 the card is safe to eject and format."},
        {true, false, "Card ejected \u2014 don't format it until the copy is verified."},
        {true, true, "Card ejected \u2014 the copy is verified."},
    };
    for (const Case& c : cases) EXPECT_EQ(JobCardText::safeMessage(c.ejected, c.format), QString::fromUtf8(c.text));
}

TEST(JobCardsText, PercentAndLinkUse)
{
    EXPECT_EQ(JobCardText::percentText(0), "0 %");
    EXPECT_EQ(JobCardText::percentText(42), "42 %");
    struct Case {
        double use;
        const char* text;
        bool warns;
    };
    // The text is rounded but the warning looks at the unrounded fraction: 0.849 and 0.85 both
    // read "85 %", yet only 0.85 warns. Halves round away from zero, so 0.125 (12.5) gives 13 and
    // -0.125 gives -13.
    const Case cases[] = {
        {0.85, "85 % of link", true},   {0.849, "85 % of link", false}, {0.875, "88 % of link", true},
        {1.2, "120 % of link", true},   {0.0, "0 % of link", false},    {0.125, "13 % of link", false},
        {0.004, "0 % of link", false},  {-0.125, "-13 % of link", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobCardText::linkUseText(c.use), c.text) << c.use;
        EXPECT_EQ(JobCardText::linkUseWarns(c.use), c.warns) << c.use;
    }
    // A fraction with no sensible percentage shows none.
    EXPECT_EQ(JobCardText::linkUseText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(JobCardText::linkUseText(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(JobCardText::linkUseText(1e300), "");
    EXPECT_EQ(JobCardText::linkUseText(-1e300), "");
    // Multiplied by 100, this double rounds to exactly 2^63, one more than the largest signed
    // 64-bit integer, so the upper bound has to exclude that value.
    EXPECT_EQ(JobCardText::linkUseText(92233720368547758.07), "") << "2^63 itself does not fit";
    // 9e16 times 100 is 9e18, still below 2^63 (about 9.22e18), so a large percentage that fits is
    // written out in full digits.
    EXPECT_EQ(JobCardText::linkUseText(9e16), "9000000000000000000 % of link");
}

TEST(JobCardsText, PauseSymbolFollowsTheStartOfTheText)
{
    // Only the beginning of the text decides: "Cancelling Paused" gets the cross although "Paused"
    // occurs later in it. Text with neither beginning, the empty one included, falls back to the
    // plain pause symbol.
    const std::pair<const char*, const char*> cases[] = {
        {"Cancelling \u2014 cleaning up", "xmark.circle"},
        {"Paused \u2014 resume to go on", "pause.circle.fill"},
        {"Pausing after this file", "pause.circle"},
        {"", "pause.circle"},
        {"Cancelling Paused", "xmark.circle"},
    };
    for (const auto& [text, symbol] : cases) EXPECT_EQ(JobCardText::pauseSymbol(QString::fromUtf8(text)), symbol) << text;
}

TEST(JobCardsText, ThumbnailStripHasAtLeastSixTiles)
{
    struct Case {
        int thumbs, more, empties;
        const char* moreText;
    };
    // Thumbnails, one tile for the "+n" count when more is above zero, and empty tiles add up to
    // at least six: 4 thumbnails + 1 count + 1 empty. With 6 thumbnails and a count there are
    // already seven, and the empties stop at 0 instead of going negative.
    const Case cases[] = {
        {3, 0, 3, nullptr}, {5, 7, 0, "+7"}, {6, 2, 0, "+2"}, {1, 0, 5, nullptr}, {0, 4, 5, "+4"}, {5, 0, 1, nullptr},
        {4, 12, 1, "+12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobCardText::emptyThumbTiles(c.thumbs, c.more), c.empties) << c.thumbs << "+" << c.more;
        // A null moreText marks a row with nothing left over, where there is no count text to
        // compare.
        if (c.moreText) {
            EXPECT_EQ(JobCardText::moreThumbsText(c.more), c.moreText);
        }
    }
}

TEST(JobCardsText, ChipColoursByTone)
{
    for (const Palette* p : {&Palette::dark(), &Palette::light()}) {
        // The chip helpers are handed a non-const pointer, while the loop holds the palettes as
        // const.
        auto* pp = const_cast<Palette*>(p);
        struct Case {
            tarvo::CardTone tone;
            QColor text, fill;
        };
        // Waiting and active share one pair of colours on purpose of the table, so a chip's colour
        // alone does not tell them apart.
        const Case cases[] = {
            {tarvo::CardTone::waiting, p->text2(), p->chip()},
            {tarvo::CardTone::active, p->text2(), p->chip()},
            {tarvo::CardTone::ok, p->success(), p->successBg()},
            {tarvo::CardTone::warning, p->warnSoftText(), p->warnSoftBg()},
            {tarvo::CardTone::error, p->dangerText(), p->dangerBg()},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(JobCardText::chipText(pp, int(c.tone)), c.text) << int(c.tone);
            EXPECT_EQ(JobCardText::chipFill(pp, int(c.tone)), c.fill) << int(c.tone);
        }
    }
}

TEST(JobCardsText, StepsByState)
{
    const Palette& p = Palette::dark();
    auto* pp = const_cast<Palette*>(&p);
    // The number is printed as passed in, without counting up from zero.
    EXPECT_EQ(JobCardText::stepLabel(2, "Verify"), QString::fromUtf8("2 \u00b7 Verify"));
    EXPECT_EQ(JobCardText::stepColor(pp, "active"), p.text());
    EXPECT_EQ(JobCardText::stepColor(pp, "done"), p.text2());
    EXPECT_EQ(JobCardText::stepColor(pp, "pending"), p.text3());
    EXPECT_TRUE(JobCardText::stepBold("active"));
    EXPECT_FALSE(JobCardText::stepBold("done"));
    EXPECT_FALSE(JobCardText::stepBold("pending"));
}

// The crop is in the picture's own coordinates, and only the tile's proportions matter, not its
// size. For the portrait case the full width of 90 is kept, the height becomes 90 * 9 / 16 =
// 50.625, and the top is (160 - 50.625) / 2 = 54.6875.
TEST(JobCardsText, ThumbnailFillsItsTileAndIsCutInTheMiddle)
{
    using tarvoapp::ThumbImage;
    // A 16:9 picture in a 16:9 tile is shown whole.
    EXPECT_EQ(ThumbImage::cropFor({160, 90}, {80, 45}), QRectF(0, 0, 160, 90));
    // A 4:3 picture loses its top and bottom.
    EXPECT_EQ(ThumbImage::cropFor({160, 120}, {160, 90}), QRectF(0, 15, 160, 90));
    // A portrait picture keeps a band across its middle.
    EXPECT_EQ(ThumbImage::cropFor({90, 160}, {160, 90}), QRectF(0, 54.6875, 90, 50.625));
    // A wide picture loses its sides.
    EXPECT_EQ(ThumbImage::cropFor({200, 90}, {160, 90}), QRectF(20, 0, 160, 90));
}

// A disk's name may break after its own separators and nowhere else; what it reads is the name.
TEST(JobCardsText, ADisksNameBreaksOnlyAfterItsSeparators)
{
    // U+200B is the zero-width space: it draws nothing but lets a line break at its place.
    const QString zw(QChar(0x200B));
    const struct {
        QString name;
        QString drawn;
    } cases[] = {
        {"SHUTTLE_B_EXFAT_2026", "SHUTTLE_" + zw + "B_" + zw + "EXFAT_" + zw + "2026"},
        {"RAID-01.backup", "RAID-" + zw + "01." + zw + "backup"},
        {"PLAIN", "PLAIN"},
        {"", ""},
        // A separator at the end, doubled, or before a blank gives no break of its own.
        {"DISK_", "DISK_"},
        {"A__B", "A__" + zw + "B"},
        {"My Disk_ 2", "My Disk_ 2"},
        {"Диск_Б", "Диск_" + zw + "Б"},
    };
    for (const auto& c : cases) {
        const QString drawn = JobCardText::wrappableName(c.name);
        EXPECT_EQ(drawn, c.drawn) << c.name.toStdString();
        // Taking the break marks out must give back the exact name, so wrapping may add marks but
        // never drop or replace a character.
        EXPECT_EQ(QString(drawn).remove(QChar(0x200B)), c.name);
    }
}
