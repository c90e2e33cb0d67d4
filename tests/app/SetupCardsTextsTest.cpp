// The texts and rules of the cards step, by table: a volume's detail line, the tile's icon and
// tick tool tip, the name caption, the append button, the history colours and the setup column's
// compact rule.

#include "texts/CardTexts.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarvoapp;

namespace {

// A null pointer gives nullopt while "" gives a set but empty string. The detail table needs both:
// "no connection" and "an empty connection" are separate inputs that must end in the same line.
std::optional<QString> opt(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

// Name and path are the same for each volume built here, so a result can differ only through the
// arguments. `unread` and `unasked` stay at their defaults; the test for disks not looked at sets
// them itself.
tarvo::VolumeItem volume(int64_t total, int64_t free, const char* format, bool looksLikeCard, bool isDestination = false)
{
    tarvo::VolumeItem v;
    v.name = QStringLiteral("A001");
    v.path = QStringLiteral("/media/A001");
    v.total = total;
    v.free = free;
    v.format = QString::fromUtf8(format);
    v.looksLikeCard = looksLikeCard;
    v.isDestination = isDestination;
    return v;
}

// One row of input and the whole line expected for it. A null `clipFacts` stands for a volume not
// inspected yet, a null `connection` for one whose connection is not known, and an empty `format`
// for a volume without a format label.
struct DetailCase {
    const char* what;
    int64_t total;
    int64_t free;
    const char* format;
    bool looksLikeCard;
    const char* clipFacts;
    const char* connection;
    const char* detail;
};

class CardsDetail : public testing::TestWithParam<DetailCase> {};

// The line is compared as a UTF-8 std::string, so the separator dots must match byte for byte, and
// `c.what` names the row that failed.
TEST_P(CardsDetail, Line)
{
    const DetailCase& c = GetParam();
    EXPECT_EQ(CardTexts::detail(volume(c.total, c.free, c.format, c.looksLikeCard), opt(c.clipFacts), opt(c.connection))
                  .toStdString(),
              c.detail)
        << c.what;
}

// Without clip facts the line starts with total minus free, in decimal units: 64000000000 -
// 14000000000 = 50000000000 gives "50.0 GB", and 2000 - 1000 = 1000 gives "1.00 KB". Free above
// total, as in 1000 and 5000, gives "0 B" and not a negative size. Parts follow in a fixed order:
// size or clip facts, format, connection, the remark that it doesn't look like a card. A part
// without text takes its separator with it.
INSTANTIATE_TEST_SUITE_P(
    Table, CardsDetail,
    testing::Values(
        DetailCase {"not inspected: used space first", 64000000000, 14000000000, "exfat", true, nullptr, nullptr,
                    "50.0 GB \u00B7 exFAT"},
        DetailCase {"clip facts take the used space's place", 64000000000, 14000000000, "exfat", true,
                    "12 clips \u00B7 48.2 GB", nullptr, "12 clips \u00B7 48.2 GB \u00B7 exFAT"},
        DetailCase {"connection after the format", 64000000000, 14000000000, "msdos", true, nullptr, "USB 3",
                    "50.0 GB \u00B7 FAT32 \u00B7 USB 3"},
        DetailCase {"free above total is 0 used", 1000, 5000, "exfat", true, nullptr, nullptr, "0 B \u00B7 exFAT"},
        DetailCase {"no label, no connection: no stray separators", 2000, 1000, "", true, nullptr, nullptr, "1.00 KB"},
        DetailCase {"an empty connection is dropped", 2000, 1000, "", true, nullptr, "", "1.00 KB"},
        DetailCase {"not a card says so last", 2000, 1000, "ext4", false, nullptr, "USB 3",
                    "1.00 KB \u00B7 ext4 \u00B7 USB 3 \u00B7 doesn't look like a card"},
        DetailCase {"not a card, no label", 2000, 1000, "", false, nullptr, nullptr,
                    "1.00 KB \u00B7 doesn't look like a card"}));

// A disk whose listing did not come back was not looked at: it is not said to be no card. One the
// program could not ask at all says it was not checked, and nothing of the disk (not "0 B", not
// "file system unknown").
TEST(CardsTexts, ADiskNotLookedAtIsNotSaidToBeNoCard)
{
    // `unread` is set for each row in the loop, so the rows differ in `unasked`. When it is true
    // the "Not checked" text stands where the format and connection would be: the second row
    // passes "USB 3" and "exfat", and neither shows. Clip facts still come first when there are
    // any.
    const struct {
        const char* what;
        bool unasked;
        const char* clipFacts;
        const char* connection;
        const char* detail;
    } cases[] = {
        {"could not be asked", true, nullptr, nullptr,
         "Not checked: Kestrix could not start the helper process that asks the disks"},
        {"could not be asked, its clips as last read", true, "3 clips \u00B7 470 MB (as last read)", "USB 3",
         "3 clips \u00B7 470 MB (as last read) \u00B7 Not checked: Kestrix could not start the helper process that asks "
         "the disks"},
        {"did not answer", false, "Clips and size not known", nullptr, "Clips and size not known \u00B7 exFAT"},
    };
    for (const auto& c : cases) {
        // Zero sizes and `looksLikeCard` false are the values that would otherwise read "0 B" and
        // "doesn't look like a card", so the expected lines show that `unread` outweighs them.
        tarvo::VolumeItem v = volume(0, 0, "exfat", false);
        v.unread = true;
        v.unasked = c.unasked;
        const std::string line = CardTexts::detail(v, opt(c.clipFacts), opt(c.connection)).toStdString();
        EXPECT_EQ(line, c.detail) << c.what;
        // Checked apart from the full line, so the rule still holds when somebody rewords a row's
        // expected text.
        EXPECT_EQ(line.find("doesn't look like a card"), std::string::npos) << c.what;
    }
}

// The first argument decides before the second: with it true the icon is "folder" whatever the
// second says, and the choice between card and drive is made only when it is false.
TEST(CardsTexts, IconByKind)
{
    EXPECT_EQ(CardTexts::icon(false, true).toStdString(), "sdcard");
    EXPECT_EQ(CardTexts::icon(false, false).toStdString(), "externaldrive");
    EXPECT_EQ(CardTexts::icon(true, false).toStdString(), "folder");
    EXPECT_EQ(CardTexts::icon(true, true).toStdString(), "folder");
}

// The tip names the effect of the next click, not the present state, so true, a ticked card, gives
// the text for leaving it out.
TEST(CardsTexts, TickTipSaysWhatAClickDoes)
{
    EXPECT_EQ(CardTexts::tickTip(true).toStdString(), "Don't offload this card");
    EXPECT_EQ(CardTexts::tickTip(false).toStdString(), "Offload this card");
}

TEST(CardsTexts, NameCaption)
{
    // The trailing space belongs to the text: the caption and its hint are joined with nothing
    // between them, and the window test builds its expected caption the same way.
    EXPECT_EQ(CardTexts::folderName.toStdString(), "Folder name ");
    EXPECT_EQ(CardTexts::nameCaptionHint(std::nullopt).toStdString(), "\u2014 empty uses the card's name");
    EXPECT_EQ(CardTexts::nameCaptionHint(QStringLiteral("same as last time")).toStdString(),
              "\u2014 same as last time");
}

TEST(CardsTexts, AppendButton)
{
    // Label and icon are asked for separately, so a caller must pass the same flag to both or the
    // button would say one thing and draw another.
    EXPECT_EQ(CardTexts::appendLabel(true).toStdString(), "Finish");
    EXPECT_EQ(CardTexts::appendLabel(false).toStdString(), "Append");
    EXPECT_EQ(CardTexts::appendIcon(true).toStdString(), "checkmark");
    EXPECT_EQ(CardTexts::appendIcon(false).toStdString(), "plus");
}

TEST(CardsTexts, ACardWhoseBackupIsInTheQueueSaysSo)
{
    EXPECT_EQ(CardTexts::runningJobCard("A001", false),
              QString::fromUtf8("This card's backup A001 is running in the queue \u2014 its card there shows how far it is."));
    EXPECT_EQ(CardTexts::runningJobCard("A001", true),
              QString::fromUtf8("This card's backup A001 waits in the queue \u2014 it starts there in its turn."));
}

TEST(CardsTexts, HistoryColours)
{
    EXPECT_EQ(CardTexts::historyColour(tarvo::HistoryTone::neutral).toStdString(), "text2");
    EXPECT_EQ(CardTexts::historyColour(tarvo::HistoryTone::ok).toStdString(), "success");
    EXPECT_EQ(CardTexts::historyColour(tarvo::HistoryTone::warning).toStdString(), "warn");
    EXPECT_EQ(CardTexts::historyColour(tarvo::HistoryTone::error).toStdString(), "dangerText");
}

// One setup column: the volumes listed, the folders added by hand, the number of jobs, and whether
// the column is expected to be compact.
struct CompactCase {
    const char* what;
    QList<tarvo::VolumeItem> volumes;
    QStringList manual;
    int jobs;
    bool compact;
};

class CardsCompact : public testing::TestWithParam<CompactCase> {};

TEST_P(CardsCompact, Rule)
{
    const CompactCase& c = GetParam();
    EXPECT_EQ(SetupColumnRule::compact(c.volumes, c.manual, c.jobs), c.compact) << c.what;
}

// `dest` and `destLooksLikeCard` differ in whether they look like a card, and `card` and
// `otherDisk` differ in the same way without being destinations. With the four the table can show
// that being a destination is what counts for the rule, not looking like a card.
const tarvo::VolumeItem dest = volume(1000, 10, "ext4", false, true);
const tarvo::VolumeItem destLooksLikeCard = volume(1000, 10, "exfat", true, true);
const tarvo::VolumeItem card = volume(1000, 10, "exfat", true);
const tarvo::VolumeItem otherDisk = volume(1000, 10, "ext4", false);

// In these rows the column is compact when there is at least one job and nothing left to choose
// from: no folder added by hand and no volume that is not a destination. Two destinations with 3
// jobs give true even though one looks like a card; `otherDisk` with 2 jobs gives false even
// though it does not look like one; a single destination without a job gives false.
INSTANTIATE_TEST_SUITE_P(
    Table, CardsCompact,
    testing::Values(CompactCase {"nothing at all", {}, {}, 0, false},
                    CompactCase {"no volume, a job", {}, {}, 1, true},
                    CompactCase {"only destinations, a job", {dest, destLooksLikeCard}, {}, 3, true},
                    CompactCase {"only destinations, no job", {dest}, {}, 0, false},
                    CompactCase {"a card is on offer", {dest, card}, {}, 2, false},
                    CompactCase {"another disk is on offer", {otherDisk}, {}, 2, false},
                    CompactCase {"a folder added by hand", {dest}, {QStringLiteral("/srv/footage")}, 2, false}));

} // namespace
