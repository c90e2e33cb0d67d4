// The texts of the setup column, by table: file-system labels, destination facts, the after-copy
// rows and line, the short LUT wording, the space bar and the start bar.

#include "texts/SetupTexts.h"

#include <gtest/gtest.h>

using namespace tarvoapp;

namespace {

// Pins the wording, tones and fractions of the setup column by handing plain structs to functions
// that turn them into text, so neither a window nor a disk is needed. Each of the three
// parameterized fixtures takes its cases from a small struct of literals, one test per table
// entry, while the other tests fill a status or settings object and compare the result field by
// field. Several of those tests keep one object and change it between expectations, so their
// statements depend on the order they are written in. The texts are compared in full, separators
// and arrows included, except in a few checks that look only at a start, an end or a flag.
struct LabelCase {
    const char* type;
    const char* label;
};

class ModelDiskFormat : public testing::TestWithParam<LabelCase> {};

// toStdString() makes this a comparison of UTF-8 contents; EXPECT_EQ on two const char* would
// compare the pointers instead.
TEST_P(ModelDiskFormat, Label) { EXPECT_EQ(DiskFormat::label(GetParam().type).toStdString(), GetParam().label); }

// Known types match in any letter case ("APFS", "Apfs") and aliases share a label, as msdos and
// vfat both give FAT32. A type without a label of its own comes back exactly as written, so
// "WeirdFS" keeps its capitals. The empty type stays empty, which lets the facts line drop that
// piece, while "?" gets a wording of its own.
INSTANTIATE_TEST_SUITE_P(Table, ModelDiskFormat,
                         testing::Values(LabelCase {"apfs", "APFS"}, LabelCase {"APFS", "APFS"}, LabelCase {"Apfs", "APFS"},
                                         LabelCase {"exfat", "exFAT"}, LabelCase {"msdos", "FAT32"},
                                         LabelCase {"vfat", "FAT32"}, LabelCase {"hfs", "Mac OS Extended"},
                                         LabelCase {"hfsplus", "Mac OS Extended"}, LabelCase {"ntfs", "NTFS"},
                                         LabelCase {"ntfs3", "NTFS"}, LabelCase {"smbfs", "SMB"},
                                         LabelCase {"nfs", "NFS"}, LabelCase {"afpfs", "AFP"},
                                         LabelCase {"ext4", "ext4"}, LabelCase {"xfs", "XFS"},
                                         LabelCase {"btrfs", "Btrfs"}, LabelCase {"udf", "udf"},
                                         LabelCase {"WeirdFS", "WeirdFS"}, LabelCase {"", ""},
                                         LabelCase {"?", "file system unknown"}));

// Builds the status of a connected disk. exists has to be set here, because a default
// DestinationStatus reads as a disk that is not connected. Without a connection argument the
// optional stays empty and the facts end after the format.
DestinationStatus status(int64_t free, int64_t total, const char* format, std::optional<QString> connection = {})
{
    DestinationStatus s;
    s.free = free;
    s.total = total;
    s.format = format;
    s.exists = true;
    s.connection = connection;
    return s;
}

TEST(ModelDestinationTile, Facts)
{
    // Units are decimal and sizes keep three significant digits: 1230000000000 bytes are 1.23 TB,
    // 5000 are 5.00 KB and 10000 are 10.0 KB.
    EXPECT_EQ(DestinationTile::facts(status(1230000000000, 2000000000000, "apfs", "USB 3 (5 Gb/s)")).toStdString(),
              "1.23 TB free of 2.00 TB \u00B7 APFS \u00B7 USB 3 (5 Gb/s)");
    // A total of 0 or below counts as not reported and takes the "of ..." part away. An empty
    // format disappears together with its separator, so no dangling dot is left.
    EXPECT_EQ(DestinationTile::facts(status(5000, 0, "ext4")).toStdString(), "5.00 KB free \u00B7 ext4");
    EXPECT_EQ(DestinationTile::facts(status(5000, -1, "")).toStdString(), "5.00 KB free");
    EXPECT_EQ(DestinationTile::facts(status(5000, 10000, "")).toStdString(), "5.00 KB free of 10.0 KB");
}

TEST(ModelDestinationTile, NameAndPreview)
{
    // The name is the last path component with trailing slashes ignored. A path made of slashes
    // alone has no component and falls back to a single "/".
    EXPECT_EQ(DestinationTile::name("/media/me/Shuttle/").toStdString(), "Shuttle");
    EXPECT_EQ(DestinationTile::name("/media/me/Shuttle/Backups").toStdString(), "Backups");
    EXPECT_EQ(DestinationTile::name("/").toStdString(), "/");
    EXPECT_EQ(DestinationTile::name("///").toStdString(), "/");
    EXPECT_EQ(DestinationTile::pathPreview("2024-05-01", QStringLiteral("A001")).toStdString(), "\u2026/2024-05-01/A001/");
    // Without a card name the preview shows a placeholder in the same position, so the depth of
    // the path stays the same.
    EXPECT_EQ(DestinationTile::pathPreview("2024-05-01", std::nullopt).toStdString(), "\u2026/2024-05-01/<card name>/");
}

// Fills the three fields these tests depend on: the id, by which a chosen LUT is found in the
// catalog, and the maker and curve, from which the short wording is made.
tarvo::BuiltinLut lut(const char* id, const char* maker, const char* curve)
{
    tarvo::BuiltinLut l;
    l.id = id;
    l.maker = maker;
    l.curve = curve;
    return l;
}

struct CurveCase {
    const char* maker;
    const char* curve;
    const char* text;
};

class ModelCurveShort : public testing::TestWithParam<CurveCase> {};

TEST_P(ModelCurveShort, Table)
{
    EXPECT_EQ(AfterCopyTexts::curveShort(lut("x", GetParam().maker, GetParam().curve)).toStdString(), GetParam().text);
}

// Only the maker's first word is cut, and only when a space follows it: "Blackmagic Design Film
// Generation 5" loses "Blackmagic" and keeps "Design", while "ARRILogC3" stays whole. Every
// capitalised "Generation" becomes "Gen"; the lower-case one is left alone. Canon's numbered
// curves get the C- form, so "Canon Log 2" gives "C-Log2", but plain "Canon Log" gives just "Log".
// A blank or empty maker cuts nothing, not even the curve's leading spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelCurveShort,
    testing::Values(CurveCase {"Canon", "Canon Log 2", "C-Log2"}, CurveCase {"Canon", "Canon Log 3", "C-Log3"},
                    CurveCase {"Canon", "Canon Log", "Log"}, CurveCase {"ARRI", "ARRI LogC3", "LogC3"},
                    CurveCase {"ARRI", "ARRILogC3", "ARRILogC3"},
                    CurveCase {"Blackmagic Design", "Blackmagic Design Film Generation 5", "Design Film Gen 5"},
                    CurveCase {"Blackmagic", "Film generation 5", "Film generation 5"},
                    CurveCase {"Blackmagic", "Gen Generation Generation", "Gen Gen Gen"},
                    CurveCase {"  ", "  S-Log3", "  S-Log3"}, CurveCase {"", "S-Log3", "S-Log3"},
                    CurveCase {"Sony", "Sony S-Log3", "S-Log3"}));

// One settings object passes through all the modes, so each expectation also covers fields left
// over from the steps before it.
TEST(ModelLutShort, ByMode)
{
    const tarvo::LutCatalog catalog(std::nullopt, {lut("canon-clog3", "Canon", "Canon Log 3")});
    tarvo::ProxySettings p;
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "LUT by camera");
    p.lutMode = tarvo::LutMode::builtin;
    p.lutBuiltin = QStringLiteral("canon-clog3");
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "C-Log3 \u2192 709");
    // A chosen LUT that is gone is no LUT at all: the proxies are rendered without one.
    p.lutBuiltin = QStringLiteral("gone");
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "no LUT");
    // Built-in mode with no id ends the same way as an id the catalog does not hold.
    p.lutBuiltin.reset();
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "no LUT");
    p.lutMode = tarvo::LutMode::custom;
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "custom LUT");
    p.lutMode = tarvo::LutMode::off;
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "no LUT");
    // With no mode stored, the path alone decides, so settings that carry just a LUT path still
    // read as custom.
    p.lutMode.reset();
    p.lutPath = QStringLiteral("/x/look.cube");
    EXPECT_EQ(AfterCopyTexts::lutShort(p, catalog).toStdString(), "custom LUT");
}

// The proxy row names a chosen built-in LUT that is gone, in the row's warning line; a LUT that
// is there, another mode, or proxies off say nothing.
TEST(ModelAfterCopy, TheProxyRowNamesAChosenLutThatIsGone)
{
    const tarvo::LutCatalog catalog(std::nullopt, {lut("canon-clog3", "Canon", "Canon Log 3")});
    // A null value means the row's value is not checked, as in the case with proxies off. An empty
    // warnLine means that no warning is expected.
    struct Case {
        const char* what;
        std::optional<tarvo::LutMode> mode;
        std::optional<QString> builtin;
        bool enabled;
        const char* value;  // after "1080p · ProRes Proxy · "
        const char* warnLine;
    };
    const std::vector<Case> cases {
        {"installed", tarvo::LutMode::builtin, QStringLiteral("canon-clog3"), true, "C-Log3 \u2192 709", ""},
        {"gone", tarvo::LutMode::builtin, QStringLiteral("sony-slog3"), true, "no LUT",
         "sony-slog3 is no longer installed \u2014 proxies get no LUT"},
        {"no id at all", tarvo::LutMode::builtin, std::nullopt, true, "no LUT",
         "The built-in LUT is no longer installed \u2014 proxies get no LUT"},
        {"by camera, a stale id kept", tarvo::LutMode::auto_, QStringLiteral("sony-slog3"), true, "LUT by camera", ""},
        {"proxies off", tarvo::LutMode::builtin, QStringLiteral("sony-slog3"), false, nullptr, ""},
    };
    for (const Case& c : cases) {
        tarvo::AppSettings s;
        s.proxy.enabled = c.enabled;
        s.proxy.lutMode = c.mode;
        s.proxy.lutBuiltin = c.builtin;
        // The row is copied out because the list is a temporary that ends with this statement; a
        // reference into it would dangle. The assertion on kind stops the test if index 3 is ever
        // another row.
        const AfterCopyRow row = AfterCopyRow::rows(s, catalog)[3];
        ASSERT_EQ(row.kind, AfterCopyRow::Kind::proxy);
        if (c.value) {
            EXPECT_TRUE(row.value.endsWith(QString::fromUtf8(c.value))) << c.what << ": " << row.value.toStdString();
        }
        // The flag and the text have to agree: warn is set exactly when there is a line to show.
        EXPECT_EQ(row.warn, *c.warnLine != 0) << c.what;
        EXPECT_EQ(row.warnLine().toStdString(), c.warnLine) << c.what;
    }
    // The verify row keeps its own warning.
    tarvo::AppSettings s;
    s.verify = false;
    EXPECT_EQ(AfterCopyRow::rows(s, catalog)[0].warnLine(), AfterCopyTexts::warnLine);
}

TEST(ModelAfterCopy, EverythingOffStillGivesFiveRows)
{
    tarvo::AppSettings s;
    s.verify = false;
    s.verifyInProxy = false;
    s.analyzeClips = false;
    s.proxy.enabled = false;
    const auto rows = AfterCopyRow::rows(s, tarvo::LutCatalog());
    ASSERT_EQ(rows.size(), 5);
    // Listed in row order: verify, verify during the proxy render, analysis, proxy, reports. The
    // loop also ties each kind's enum value to its index, so inserting or reordering a kind breaks
    // this test and those that pick rows by number. The report entry comes from default settings,
    // since nothing here sets it.
    const std::vector<std::string> values = {"off", "needs Verify and Proxy", "off", "off", "PDF \u00B7 HTML \u00B7 ASC MHL"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(int(rows[i].kind), i);
        EXPECT_EQ(rows[i].value.toStdString(), values[i]);
        // Of the switched-off steps, only verification raises a warning.
        EXPECT_EQ(rows[i].warn, i == 0);
    }
    EXPECT_TRUE(rows[1].disabled);
    EXPECT_TRUE(rows[4].on);
    EXPECT_EQ(AfterCopyRow::line(s).toStdString(), "No verification \u00B7 report PDF, HTML, MHL");
}

TEST(ModelAfterCopy, VerifyOnProxiesOffIgnoresStoredVerifyInProxy)
{
    tarvo::AppSettings s;
    s.verify = true;
    // The stored wish stays true while proxies are off. The row must then show as off and
    // disabled, and the summary line must leave out "during proxy render".
    s.verifyInProxy = true;
    s.proxy.enabled = false;
    s.analyzeClips = true;
    const auto rows = AfterCopyRow::rows(s, tarvo::LutCatalog());
    EXPECT_EQ(rows[0].value.toStdString(), "xxHash64");
    EXPECT_FALSE(rows[0].warn);
    EXPECT_EQ(rows[1].value.toStdString(), "needs Verify and Proxy");
    EXPECT_FALSE(rows[1].on);
    EXPECT_TRUE(rows[1].disabled);
    EXPECT_EQ(rows[2].value.toStdString(), "3 frames / clip");
    EXPECT_EQ(AfterCopyRow::line(s).toStdString(), "Verify xxHash64 \u00B7 analysis & thumbnails \u00B7 report PDF, HTML, MHL");
}

TEST(ModelAfterCopy, VerifyOffWithStoredVerifyInProxy)
{
    tarvo::AppSettings s;
    s.verify = false;
    // The mirror case: proxies are on but verification is off, so the stored wish again has no
    // effect and the line still opens with "No verification".
    s.verifyInProxy = true;
    s.proxy.enabled = true;
    const auto rows = AfterCopyRow::rows(s, tarvo::LutCatalog());
    EXPECT_FALSE(rows[1].on);
    EXPECT_TRUE(rows[1].disabled);
    EXPECT_TRUE(AfterCopyRow::line(s).startsWith(QStringLiteral("No verification")));
}

TEST(ModelAfterCopy, EverythingOn)
{
    tarvo::AppSettings s;
    s.verify = true;
    s.verifyInProxy = true;
    s.analyzeClips = true;
    s.proxy.enabled = true;
    s.proxy.height = 1080;
    s.proxy.codec = tarvo::ProxyCodec::proresProxy;
    const auto rows = AfterCopyRow::rows(s, tarvo::LutCatalog());
    EXPECT_EQ(rows[1].value.toStdString(), "safe to eject after the copy");
    EXPECT_TRUE(rows[1].on);
    EXPECT_FALSE(rows[1].disabled);
    EXPECT_EQ(rows[3].value.toStdString(), "1080p \u00B7 ProRes Proxy \u00B7 LUT by camera");
    EXPECT_EQ(AfterCopyRow::line(s).toStdString(),
              "Verify xxHash64 during proxy render \u00B7 analysis & thumbnails \u00B7 proxy 1080p ProRes Proxy \u00B7 report PDF, HTML, MHL");
    // With both requirements met, switching this off leaves the row available and changes its text
    // to say when the files are read back. The summary below loses "during proxy render" for the
    // same reason.
    s.verifyInProxy = false;
    EXPECT_EQ(AfterCopyRow::rows(s, tarvo::LutCatalog())[1].value.toStdString(), "off \u2014 read back after the copy");
    s.proxy.codec = tarvo::ProxyCodec::hevc;
    s.proxy.height = 720;
    EXPECT_EQ(AfterCopyRow::line(s).toStdString(),
              "Verify xxHash64 \u00B7 analysis & thumbnails \u00B7 proxy 720p H.265 \u00B7 report PDF, HTML, MHL");
}

// free, total, exists and need go in; the rest is expected to come out. Both fractions are shares
// of the whole bar, so needFraction is drawn from the disk's total size and not from its free
// space.
struct SpaceCase {
    const char* name;
    int64_t free;
    int64_t total;
    bool exists;
    int64_t need;
    SpaceBar::State state;
    double used;
    double needFraction;
    const char* line;
};

class ModelSpaceBar : public testing::TestWithParam<SpaceCase> {};

TEST_P(ModelSpaceBar, Table)
{
    const SpaceCase c = GetParam();
    DestinationStatus info;
    info.free = c.free;
    info.total = c.total;
    info.exists = c.exists;
    const SpaceBar bar = SpaceBar::of(info, c.need);
    EXPECT_EQ(bar.state, c.state) << c.name;
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which values such as 0.97 need when
    // they come out of a division or subtraction.
    EXPECT_DOUBLE_EQ(bar.usedFraction, c.used) << c.name;
    EXPECT_DOUBLE_EQ(bar.needFraction, c.needFraction) << c.name;
    EXPECT_EQ(bar.line.toStdString(), c.line) << c.name;
}

const char* tightLine = "Less than 5 % stays free after this offload.";

// Needing 120 GB of a 1000 GB disk would be 0.12, but with 0.92 used the segment is capped at the
// remaining 0.08. One byte is raised to 0.01 so that it stays visible, even on a full disk. With
// no total, any need fills the bar and only free space decides whether it is short. Free above
// total counts as nothing used. Tight means strictly under 5 %: 150 free minus 100 needed leaves
// 50 of 1000, which is still normal.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelSpaceBar,
    testing::Values(
        SpaceCase {"nothing ticked, plenty free", 500, 1000, true, 0, SpaceBar::State::normal, 0.5, 0, ""},
        SpaceCase {"nothing ticked, 3 % free", 30, 1000, true, 0, SpaceBar::State::tight, 0.97, 0, tightLine},
        SpaceCase {"cards do not fit", 80000000000, 1000000000000, true, 120000000000, SpaceBar::State::short_, 0.92,
                   0.08, "Not enough space: the cards need 120 GB, 80.0 GB free."},
        SpaceCase {"full disk, one byte", 0, 1000, true, 1, SpaceBar::State::short_, 1, 0.01,
                   "Not enough space: the cards need 1 B, 0 B free."},
        SpaceCase {"one byte on a large disk", 900000, 1000000, true, 1, SpaceBar::State::normal, 0.1, 0.01, ""},
        SpaceCase {"no size reported", 10, 0, true, 5, SpaceBar::State::normal, 0, 1, ""},
        SpaceCase {"no size reported, short", 10, 0, true, 50, SpaceBar::State::short_, 0, 1,
                   "Not enough space: the cards need 50 B, 10 B free."},
        SpaceCase {"free above total", 2000, 1000, true, 0, SpaceBar::State::normal, 0, 0, ""},
        SpaceCase {"exactly 5 % stays", 150, 1000, true, 100, SpaceBar::State::normal, 0.85, 0.1, ""},
        SpaceCase {"not connected is never tight", 30, 1000, false, 0, SpaceBar::State::normal, 0.97, 0, ""}));

TEST(ModelStartBar, Counts)
{
    EXPECT_EQ(StartBar::counts(1, 1).toStdString(), "1 card \u2192 1 disk");
    EXPECT_EQ(StartBar::counts(3, 2).toStdString(), "3 cards \u2192 2 disks");
    // Zero takes the plural, so only a count of exactly one is singular.
    EXPECT_EQ(StartBar::counts(2, 0).toStdString(), "2 cards \u2192 0 disks");
}

TEST(ModelStartBar, SizeMessageTitleHint)
{
    // The piece brings its own leading separator, so it can be appended as it is; an unknown size
    // and a size of zero both add nothing.
    EXPECT_EQ(StartBar::sizePiece(std::nullopt).toStdString(), "");
    EXPECT_EQ(StartBar::sizePiece(0).toStdString(), "");
    EXPECT_EQ(StartBar::sizePiece(1500000000).toStdString(), " \u00B7 1.50 GB");
    // A concrete message wins over the checking text, which appears only when there is no message.
    // With neither, the result is an empty optional and not an empty string.
    EXPECT_EQ(StartBar::message(QStringLiteral("Add a destination disk."), true), QStringLiteral("Add a destination disk."));
    EXPECT_EQ(StartBar::message(std::nullopt, true), StartBar::checking);
    EXPECT_EQ(StartBar::message(std::nullopt, false), std::nullopt);
    EXPECT_EQ(StartBar::checking.toStdString(), "Checking the cards, the LUT and the proxy folder\u2026");
    EXPECT_EQ(StartBar::buttonTitle(true).toStdString(), "Add to queue");
    EXPECT_EQ(StartBar::buttonTitle(false).toStdString(), "Start offload");
    EXPECT_EQ(StartBar::hint(true), StartBar::startShortcut);
    EXPECT_EQ(StartBar::hint(false).toStdString(), "");
}

} // namespace

namespace {

TEST(ModelDestinationTile, StatusAndCompactLines)
{
    using DestinationTile::ToneText;
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside ToneText would split the macro's arguments.
    EXPECT_EQ(DestinationTile::statusLine(DestinationStatus::unprobed()), (ToneText {"Checking\u2026", "text2"}));
    EXPECT_EQ(DestinationTile::compactLine(DestinationStatus::unprobed()), (ToneText {"checking\u2026", "text2"}));
    // A default status stands for a disk that is gone; the two below differ from it by one flag
    // each.
    DestinationStatus gone;
    EXPECT_EQ(DestinationTile::statusLine(gone), (ToneText {"Disk not connected", "danger"}));
    EXPECT_EQ(DestinationTile::compactLine(gone), (ToneText {"not connected", "danger"}));
    // A disk that told nothing is not called gone: one that does not answer says so, and one no
    // helper process could ask is not held against its disk.
    DestinationStatus silent;
    silent.silent = true;
    DestinationStatus unasked;
    unasked.unasked = true;
    // Each entry holds the same state in its three wordings: the full tile, the compact line and
    // the start bar, which puts the disk's name in front. Only the unasked state has the neutral
    // tone, since it says nothing about the disk itself.
    const struct {
        const char* what;
        DestinationStatus status;
        ToneText tile, compact;
        const char* startBar;
    } untold[] = {
        {"gone", gone, {"Disk not connected", "danger"}, {"not connected", "danger"}, "DEST is not connected."},
        {"silent", silent, {"Disk does not answer", "danger"}, {"does not answer", "danger"}, "DEST does not answer."},
        {"unasked", unasked,
         {"Not checked: Kestrix could not start the helper process that asks the disks", "text2"},
         {"not checked", "text2"},
         "DEST could not be checked: Kestrix could not start the helper process that asks the disks. Quit Kestrix "
         "and start it again."},
    };
    for (const auto& c : untold) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DestinationTile::statusLine(c.status), c.tile);
        EXPECT_EQ(DestinationTile::compactLine(c.status), c.compact);
        EXPECT_EQ(DestinationTile::notThere("DEST", c.status), QString::fromUtf8(c.startBar));
    }
    // 40 of 1000 is 4 % free, which turns the compact line to the warning tone while the full line
    // stays neutral. At 50 of 1000, exactly 5 %, the warning is gone. With a total of 0 there is
    // no share to judge, so even 0 B free stays neutral.
    DestinationStatus ok = status(40, 1000, "ext4");
    EXPECT_EQ(DestinationTile::statusLine(ok), (ToneText {"40 B free of 1.00 KB \u00B7 ext4", "text2"}));
    EXPECT_EQ(DestinationTile::compactLine(ok), (ToneText {"40 B free", "warn"}));
    EXPECT_EQ(DestinationTile::compactLine(status(50, 1000, "ext4")).tone.toStdString(), "text2");
    EXPECT_EQ(DestinationTile::compactLine(status(0, 0, "ext4")), (ToneText {"0 B free", "text2"}));
}

TEST(ModelDestinationTile, NoticesForFormatAndCount)
{
    // The notice covers the exFAT and FAT types in any letter case; an empty type gives none, so a
    // disk of unknown format is not warned about.
    for (const char* t : {"exfat", "ExFAT", "msdos", "MSDOS", "vfat"})
        EXPECT_TRUE(DestinationTile::formatNotice(t).has_value()) << t;
    for (const char* t : {"apfs", "hfs", "ext4", ""}) EXPECT_FALSE(DestinationTile::formatNotice(t).has_value()) << t;
    // Only a single destination earns the notice; having none at all is not reported here.
    EXPECT_EQ(DestinationTile::countNotice(0), std::nullopt);
    EXPECT_EQ(DestinationTile::countNotice(1), DestinationTile::oneDestination);
    EXPECT_EQ(DestinationTile::countNotice(2), std::nullopt);
}

} // namespace
