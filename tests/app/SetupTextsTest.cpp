// The rules the destinations and after-copy steps show, by table: the mark's tool tip and whether
// it can be clicked, the page links, the missing-tools notice, the need segment's colour, the
// missing badge and when the steps shrink.
#include "texts/SetupTexts.h"

#include <gtest/gtest.h>

using namespace tarvoapp;

namespace {

// Returns the first row of the given kind. If there is none, the test is marked as failed but goes
// on, so the caller's checks then run against a default-built row and may add further failures of
// their own.
AfterCopyRow rowOf(const QList<AfterCopyRow>& rows, AfterCopyRow::Kind kind)
{
    for (const auto& r : rows)
        if (r.kind == kind) return r;
    // ADD_FAILURE is used because FAIL() returns from the function without a value, which does not
    // compile in one that returns a row.
    ADD_FAILURE() << "no row";
    return {};
}

// The table fills this by position, and five of the fields are neighbouring bools, so reordering
// them would still compile while changing what each case means.
struct MarkCase {
    bool verify, proxy, verifyInProxy, analysis, starting;
    AfterCopyRow::Kind kind;
    const char* tip;
    bool enabled;
};

class SetupMark : public ::testing::TestWithParam<MarkCase> {};

} // namespace

TEST_P(SetupMark, TipAndEnabled)
{
    const MarkCase c = GetParam();
    tarvo::AppSettings s;
    s.verify = c.verify;
    s.proxy.enabled = c.proxy;
    s.verifyInProxy = c.verifyInProxy;
    s.analyzeClips = c.analysis;
    tarvo::LutCatalog luts;
    // The row is built from the settings and an empty LUT catalogue only. Whether a start is being
    // prepared is not part of it, so that flag goes to markEnabled() separately and cannot affect
    // the tip.
    const AfterCopyRow row = rowOf(AfterCopyRow::rows(s, luts), c.kind);
    EXPECT_EQ(row.markTip().toStdString(), c.tip);
    EXPECT_EQ(row.markEnabled(c.starting), c.enabled);
}

using K = AfterCopyRow::Kind;
// Each entry runs as its own test, numbered by position, so inserting one in the middle renumbers
// those after it. The tip names what a click would do: with verify off, the verify mark reads
// "Switch on". The verifyInProxy mark needs both verify and proxy, hence one case with each of
// them off; its own stored value of true does not show then.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupMark,
    ::testing::Values(
        // verify, proxy, verifyInProxy, analysis, starting
        MarkCase{true, true, true, true, false, K::report, "The report is always written", false},
        MarkCase{false, false, false, false, false, K::report, "The report is always written", false},
        MarkCase{true, true, true, true, false, K::verify, "Switch off", true},
        MarkCase{false, true, true, true, false, K::verify, "Switch on", true},
        MarkCase{false, true, true, true, false, K::verifyInProxy, "Needs Verify and Proxy on", false},
        MarkCase{true, false, true, true, false, K::verifyInProxy, "Needs Verify and Proxy on", false},
        MarkCase{true, true, false, true, false, K::verifyInProxy, "Switch on", true},
        MarkCase{true, true, true, true, false, K::verifyInProxy, "Switch off", true},
        MarkCase{true, true, true, false, false, K::analysis, "Switch on", true},
        MarkCase{true, false, true, true, false, K::proxy, "Switch on", true},
        // While a start is prepared no mark can be clicked; the tip stays.
        MarkCase{true, true, true, true, true, K::verify, "Switch off", false},
        MarkCase{true, true, true, true, true, K::analysis, "Switch off", false},
        MarkCase{true, true, true, true, true, K::verifyInProxy, "Switch off", false}));

// Both verify kinds lead to the same page and share its tip, so a section name does not identify a
// single kind.
TEST(SetupAfterCopy, LinksOpenThePageOfTheirKind)
{
    struct Case {
        K kind;
        const char* section;
        const char* tip;
    };
    for (const Case c : {Case{K::verify, "verify", "Verify settings"}, Case{K::verifyInProxy, "verify", "Verify settings"},
                         Case{K::analysis, "analysis", "Analysis settings"}, Case{K::proxy, "proxy", "Proxy settings"},
                         Case{K::report, "report", "Report settings"}}) {
        EXPECT_EQ(AfterCopyRow::section(c.kind).toStdString(), c.section);
        EXPECT_EQ(AfterCopyRow::sectionTip(c.kind).toStdString(), c.tip);
    }
}

TEST(SetupAfterCopy, OnlyTheVerifyValueIsMonospacedAndOnlyWhileOn)
{
    tarvo::LutCatalog luts;
    tarvo::AppSettings s;
    s.verify = true;
    s.proxy.enabled = true;
    s.analyzeClips = true;
    for (const auto& r : AfterCopyRow::rows(s, luts)) EXPECT_EQ(r.monoValue(), r.kind == K::verify);
    // Only verify changes between the two loops, so the lost monospacing can come from nothing
    // else.
    s.verify = false;
    for (const auto& r : AfterCopyRow::rows(s, luts)) EXPECT_FALSE(r.monoValue());
}

// The notice needs two things at once: analysis or proxies switched on, and at least one of the
// two tools missing. In the second case analysis is on and only ffprobe is missing, which is
// enough.
TEST(SetupAfterCopy, ToolsNoticeTable)
{
    struct Case {
        bool analysis, proxy;
        bool ffmpeg, ffprobe;
        bool shows;
    };
    const Case cases[] = {
        {false, false, false, false, false},  // nothing asked: no notice, even with both missing
        {true, false, true, false, true},     // analysis on, ffprobe missing
        {true, false, false, true, true},     // analysis on, ffmpeg missing
        {false, true, false, false, true},    // proxies on, both missing
        {true, true, true, true, false},      // both found
        {false, true, true, true, false},
    };
    for (const Case& c : cases) {
        tarvo::AppSettings s;
        s.analyzeClips = c.analysis;
        s.proxy.enabled = c.proxy;
        // A path left at its default stands for a tool that was not found.
        tarvo::ExternalTools t;
        if (c.ffmpeg) t.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
        if (c.ffprobe) t.ffprobe = QStringLiteral("/usr/bin/ffprobe");
        const auto notice = AfterCopyTexts::toolsNotice(s, t);
        // All cases share one test, so the flags are printed to tell which one failed.
        EXPECT_EQ(notice.has_value(), c.shows) << c.analysis << c.proxy << c.ffmpeg << c.ffprobe;
        // The check above does not stop the test, so this guard keeps an empty optional from being
        // dereferenced. The wording is the same whichever tool is missing.
        if (notice) {
            EXPECT_EQ(*notice, QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, "
                                              "copy and verification will run."));
        }
    }
}

// With 500 free of 1000, a need of 10 leaves 490 and is normal, 460 still fits but leaves only 40
// and warns, and 501 is one more than fits. The exact point where the warning starts is not fixed
// here.
TEST(SetupSpaceBar, NeedToneFollowsTheState)
{
    DestinationStatus d;
    d.exists = true;
    d.total = 1000;
    d.free = 500;
    EXPECT_EQ(SpaceBar::needTone(SpaceBar::of(d, 10).state), QStringLiteral("accentBar"));
    EXPECT_EQ(SpaceBar::needTone(SpaceBar::of(d, 460).state), QStringLiteral("warn"));
    EXPECT_EQ(SpaceBar::needTone(SpaceBar::of(d, 501).state), QStringLiteral("danger"));
}

TEST(SetupDestinationTile, MissingOnlyWhenProbedAndNotFound)
{
    DestinationStatus d = DestinationStatus::unprobed();
    EXPECT_FALSE(DestinationTile::missing(d));  // never probed: checking
    // Clearing this flag alone turns the result to missing, so a destination is not reported
    // missing while its check is running.
    d.checking = false;
    EXPECT_TRUE(DestinationTile::missing(d));
    d.exists = true;
    EXPECT_FALSE(DestinationTile::missing(d));
    // Checking again a destination that was already found must not make it show as missing.
    d.checking = true;
    EXPECT_FALSE(DestinationTile::missing(d));
    // A disk that does not answer is drawn as missing; one that could not be asked is not.
    DestinationStatus silent;
    silent.silent = true;
    EXPECT_TRUE(DestinationTile::missing(silent));
    DestinationStatus unasked;
    unasked.unasked = true;
    EXPECT_FALSE(DestinationTile::missing(unasked));
}
