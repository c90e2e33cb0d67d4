// The proxy settings page's rules and its model: the texts it shows, the steppers that keep
// whole numbers, the adaptive columns' arrangement, and every control saving at once through the
// application model.
#include "ModelFixtures.h"

#include "items/AdaptiveColumns.h"
#include "model/AppModel.h"
#include "model/ProxySettingsModel.h"
#include "texts/ProxyText.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using tarvoapp::AdaptiveColumns;
using tarvoapp::AppModel;
using tarvoapp::ProxySettingsModel;
using namespace modeltest;

// ---- Rules

TEST(ProxyRules, BitrateSteppersStopAtTwoAndFifty)
{
    struct Case {
        int64_t stored, down, up;
    };
    // The two steppers hold different limits for values outside the range. Down keeps the floor
    // alone, so a stored 60 gives 59, still above 50, while up keeps the cap and brings 60 back to
    // 50. From 1 both give 2: down is held at the floor, and up simply adds one.
    for (const Case c : {Case {10, 9, 11}, Case {2, 2, 3}, Case {50, 49, 50}, Case {1, 2, 2}, Case {60, 59, 50},
                         Case {3, 2, 4}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ProxySettingsModel::bitrateDown(c.stored), c.down);
        EXPECT_EQ(ProxySettingsModel::bitrateUp(c.stored), c.up);
    }
}

TEST(ProxyRules, BitrateTextsAndSizeHint)
{
    struct Case {
        int64_t mbps;
        const char* text;
        const char* hint;
    };
    // The hint is megabits per second times 60 over 8, that is 7.5 MB a minute for each Mb/s. 7
    // gives 52.5 and 9 gives 67.5; both are here because a half has to round up, to 53 and 68.
    for (const Case c : {Case {10, "10 Mb/s", "\u2248 75 MB / minute"}, Case {2, "2 Mb/s", "\u2248 15 MB / minute"},
                         Case {50, "50 Mb/s", "\u2248 375 MB / minute"}, Case {7, "7 Mb/s", "\u2248 53 MB / minute"},
                         Case {9, "9 Mb/s", "\u2248 68 MB / minute"}}) {
        SCOPED_TRACE(c.mbps);
        EXPECT_EQ(ProxySettingsModel::bitrateText(c.mbps), QString::fromUtf8(c.text));
        EXPECT_EQ(ProxySettingsModel::bitrateHint(c.mbps), QString::fromUtf8(c.hint));
    }
}

TEST(ProxyRules, FrameScaleReadsAsWholePercent)
{
    struct Case {
        double scale;
        int percent;
    };
    // The percent is rounded, not cut off. 0.29 * 100 is 28.999999999999996 and 0.57 * 100 is
    // 56.99999999999999 in a double, so truncation would show 28 and 56. 0.994 and 0.995 sit
    // either side of the half that decides between 99 and 100.
    for (const Case c : {Case {0.9, 90}, Case {1.0, 100}, Case {0.5, 50}, Case {0.29, 29}, Case {0.905, 91},
                         Case {0.57, 57}, Case {0.994, 99}, Case {0.995, 100}}) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(ProxySettingsModel::scalePercent(c.scale), c.percent);
        EXPECT_EQ(ProxySettingsModel::scaleText(c.scale), QString::number(c.percent) + " %");
    }
}

TEST(ProxyRules, FrameScaleStepsStayOnWholePercentInsideFiftyToHundred)
{
    struct Case {
        double stored, down, up;
    };
    // A step rounds to the whole percent first and moves from there: 0.905 reads as 91, so down is
    // 0.90 and up is 0.92. Unlike the bitrate, both limits hold in both directions, so 0.3 goes to
    // 0.5 and 1.4 to 1.0 whichever way is pressed.
    for (const Case c : {Case {1.0, 0.99, 1.0}, Case {0.5, 0.5, 0.51}, Case {0.9, 0.89, 0.91}, Case {0.3, 0.5, 0.5},
                         Case {1.4, 1.0, 1.0}, Case {0.905, 0.9, 0.92}}) {
        SCOPED_TRACE(c.stored);
        // Compared exactly on purpose: a result that is merely close to the hundredth would
        // already be the drift the steppers have to avoid.
        EXPECT_EQ(ProxySettingsModel::scaleDown(c.stored), c.down);
        EXPECT_EQ(ProxySettingsModel::scaleUp(c.stored), c.up);
    }
}

TEST(ProxyRules, ManyFrameScaleStepsReturnExactlyWhereTheyStarted)
{
    // Adding 0.01 again and again drifts off the hundredths (0.57 + 0.01 = 0.5800000000000001);
    // every step lands on a whole percent instead.
    double scale = 1.0;
    // 37 steps down from 100 % is 63 %, and the 13 that follow end exactly on the 50 % floor.
    for (int i = 0; i < 37; ++i) scale = ProxySettingsModel::scaleDown(scale);
    EXPECT_EQ(scale, 0.63);
    for (int i = 0; i < 13; ++i) scale = ProxySettingsModel::scaleDown(scale);
    EXPECT_EQ(scale, 0.5);
    // The first 50 steps climb from 0.5 to 1.0 and the other 150 press against the cap, which has
    // to hold without moving the value.
    for (int i = 0; i < 200; ++i) {
        scale = ProxySettingsModel::scaleUp(scale);
        // Each value on the way must be the very double that its whole percent divided by 100.0
        // gives, so an error cannot hide between the end points.
        EXPECT_EQ(scale, ProxySettingsModel::scalePercent(scale) / 100.0);
    }
    EXPECT_EQ(scale, 1.0);
    // Each round goes down to 0.77 and back. Twenty rounds without a reset would add up even a
    // tiny error per step until the exact comparison fails.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 23; ++i) scale = ProxySettingsModel::scaleDown(scale);
        for (int i = 0; i < 23; ++i) scale = ProxySettingsModel::scaleUp(scale);
    }
    EXPECT_EQ(scale, 1.0);
}

TEST(ProxyRules, CodecAndHeightLabels)
{
    QStringList codecs;
    // Built from allCases(), so a codec added to the enum lengthens the list and fails here until
    // its label is added to the expected ones. The order of the labels is the order of the enum.
    for (const tarvo::ProxyCodec c : tarvo::ProxyCodec::allCases()) codecs << ProxySettingsModel::codecShort(c);
    EXPECT_EQ(codecs, (QStringList {"H.264", "H.265", "ProRes Proxy", "ProRes LT", "ProRes 422", "ProRes HQ"}));
    QStringList heights;
    for (const int64_t h : tarvo::SettingsStore::proxyHeights()) heights << ProxySettingsModel::heightLabel(h);
    EXPECT_EQ(heights, (QStringList {"540p", "720p", "1080p", "2160p"}));
    QStringList bitrate;
    // Collects the raw values of the codecs that take a bitrate; the four ProRes ones must stay
    // out of the list.
    for (const tarvo::ProxyCodec c : tarvo::ProxyCodec::allCases())
        if (ProxySettingsModel::bitrateApplies(c)) bitrate << c.rawValue();
    EXPECT_EQ(bitrate, (QStringList {"h264", "hevc"}));
}

TEST(ProxyRules, AspectLabelsAndValues)
{
    struct Case {
        std::optional<double> aspect;
        const char* label;
        const char* value;
    };
    // No aspect, zero and a negative number all mean the full image, so a senseless stored number
    // reads like an unset one. Real aspects get two decimals, 2.2 becoming "2.20", in the same
    // form as the values that chooseAspect takes and aspectChoice returns.
    for (const Case c : {Case {std::nullopt, "full image", "none"}, Case {2.0, "2.00", "2.00"},
                         Case {2.39, "2.39", "2.39"}, Case {1.33, "1.33", "1.33"}, Case {0.0, "full image", "none"},
                         Case {-1.5, "full image", "none"}, Case {2.2, "2.20", "2.20"}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ProxySettingsModel::aspectLabel(c.aspect), QString::fromUtf8(c.label));
        EXPECT_EQ(ProxySettingsModel::aspectValue(c.aspect), QString::fromUtf8(c.value));
    }
}

TEST(ProxyRules, PreviewCropFollowsTheRendererRuleAtTenTimesTheSize)
{
    struct Case {
        std::optional<double> aspect;
        double scale;
        // An empty rectangle, all four numbers 0, means that there is no crop to draw.
        QRectF crop;
    };
    // A 380 × 213.75 preview (16 : 9 at the aside's width): the rule runs on 3800 × 2137.
    for (const Case c : {Case {std::nullopt, 1.0, {}}, Case {0.0, 1.0, {}},
                         Case {2.39, 1.0, QRectF(0, 27.4, 380, 158.8)},
                         Case {1.33, 1.0, QRectF(47.8, 0, 284.2, 213.6)},
                         Case {1.78, 0.9, QRectF(19, 10.8, 342, 192)},
                         Case {2.39, 3.0, QRectF(0, 27.4, 380, 158.8)}}) {
        // -1 only labels the case without an aspect in a failure message; it takes no part in the
        // check.
        SCOPED_TRACE(c.aspect.value_or(-1));
        tarvo::ProxySettings p;
        p.frameAspect = c.aspect;
        p.frameScale = c.scale;
        // For 2.39, 3800 / 2.39 is 1589.96, which comes down to the even 1588; the offset (2137 -
        // 1588) / 2 = 274.5 comes down to 274. Divided by ten, that is 158.8 high at y 27.4. For
        // 1.78 at 0.9 the width is 3800 * 0.9 = 3420 and the height 1921.3, taken to 1920. A scale
        // of 3.0 gives the same crop as 1.0, so the frame cannot outgrow the picture.
        const QRectF r = ProxySettingsModel::previewCrop(p, 380, 213.75);
        // The tenfold numbers are divided back to tenths, which a double cannot hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(r.x(), c.crop.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.crop.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.crop.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.crop.height(), 1e-9);
    }
}

TEST(ProxyRules, LutRowAndFileTexts)
{
    tarvo::BuiltinLut canon {"canon-clog3", "Canon C-Log3 to Rec.709", "Canon", "c.cube", "Canon Log 3", "Cinema Gamut", ""};
    tarvo::BuiltinLut fuji {"fuji", "Fujifilm F-Log", "Fujifilm", "f.cube", "Fujifilm F-Log2", "F-Gamut", ""};
    EXPECT_EQ(ProxySettingsModel::lutRowTitle(canon), QString::fromUtf8("Canon \u00B7 C-Log3"));
    EXPECT_EQ(ProxySettingsModel::lutRowColour(canon), QString::fromUtf8("Cinema Gamut \u2192 Rec.709"));
    // The entry's name says F-Log but its camera profile says F-Log2, and the title must follow
    // the profile, with the maker not repeated after the dot.
    EXPECT_EQ(ProxySettingsModel::lutRowTitle(fuji), QString::fromUtf8("Fujifilm \u00B7 F-Log2"));
    EXPECT_EQ(ProxySettingsModel::customFileName(std::nullopt), "not chosen");
    // A path that is present but empty counts as not chosen too, so the page does not show a blank
    // file name.
    EXPECT_EQ(ProxySettingsModel::customFileName(QString()), "not chosen");
    EXPECT_EQ(ProxySettingsModel::customFileName(QStringLiteral("/luts/show/day 1.cube")), "day 1.cube");
    EXPECT_EQ(ProxySettingsModel::extraFolderText(std::nullopt), "no folder");
    EXPECT_EQ(ProxySettingsModel::extraFolderText(QStringLiteral("/mnt/proxies")), "/mnt/proxies");
}

// ---- Adaptive columns

namespace {

// A child whose height does not depend on the width it is asked at, so that the expected
// rectangles come from the arrangement alone.
AdaptiveColumns::HeightAt fixed(double h)
{
    return [h](double) { return h; };
}

// A column of text: the narrower, the higher (1000 square units of text, 20 high per line).
AdaptiveColumns::HeightAt wrapping(double area)
{
    return [area](double w) { return std::ceil(area / w) * 20; };
}

} // namespace

TEST(ProxyColumns, SideBySideFromExactlyTheThreshold)
{
    // In order: the width from which the columns stand side by side, the aside's width there, and
    // the gap, which is used between columns and between stacked blocks alike.
    const AdaptiveColumns::Params p {860, 380, 32};
    struct Case {
        double width;
        bool side;
        QRectF main, aside;
    };
    // Side by side, the main column gets what the aside and the gap leave: 860 - 380 - 32 = 448,
    // with the aside at 448 + 32 = 480. Stacked, the aside starts at 400 + 32 = 432 and takes the
    // full width up to 520, so 859 gives it 520 but 500 gives it 500.
    for (const Case& c : {Case {859, false, QRectF(0, 0, 859, 400), QRectF(0, 432, 520, 300)},
                         Case {860, true, QRectF(0, 0, 448, 400), QRectF(480, 0, 380, 300)},
                         Case {861, true, QRectF(0, 0, 449, 400), QRectF(481, 0, 380, 300)},
                         Case {1360 - 2 * 32, true, QRectF(0, 0, 884, 400), QRectF(916, 0, 380, 300)},
                         Case {500, false, QRectF(0, 0, 500, 400), QRectF(0, 432, 500, 300)},
                         Case {520, false, QRectF(0, 0, 520, 400), QRectF(0, 432, 520, 300)}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(AdaptiveColumns::isSideBySide(p, c.width), c.side);
        const auto placed = AdaptiveColumns::place(p, QRectF(0, 0, c.width, 0), {fixed(400), fixed(300)});
        // place returns an optional; reading it empty below would be undefined behaviour, so the
        // test stops here instead.
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->main, c.main);
        EXPECT_EQ(placed->aside, c.aside);
        // measure has to agree with place, or the space reserved would not fit what is put in it:
        // the taller child's 400 side by side, 400 + 32 + 300 = 732 stacked.
        const QSizeF size = AdaptiveColumns::measure(p, c.width, {fixed(400), fixed(300)});
        EXPECT_EQ(size, QSizeF(c.width, c.side ? 400 : 732));
    }
}

TEST(ProxyColumns, PlacesFromTheBoundsOriginAndAsksEachChildAtItsOwnWidth)
{
    const AdaptiveColumns::Params p {860, 380, 32};
    // The main column is 900 - 380 - 32 = 488 wide, so its text needs ceil(10000 / 488) = 21
    // lines; the aside needs 3800 / 380 = 10. Asking either child at the full 900 would give fewer
    // lines and a wrong height.
    const auto side = AdaptiveColumns::place(p, QRectF(10, 20, 900, 0), {wrapping(10000), wrapping(3800)});
    ASSERT_TRUE(side);
    EXPECT_EQ(side->main, QRectF(10, 20, 488, 21 * 20));
    EXPECT_EQ(side->aside, QRectF(10 + 488 + 32, 20, 380, 10 * 20));
    // Stacked at 700, the main text takes 15 lines, 300 high. The aside is asked at its capped
    // 520, not at 700, and needs 8 lines where 700 would give 6.
    const auto stacked = AdaptiveColumns::place(p, QRectF(10, 20, 700, 0), {wrapping(10000), wrapping(3800)});
    ASSERT_TRUE(stacked);
    EXPECT_EQ(stacked->main, QRectF(10, 20, 700, 15 * 20));
    EXPECT_EQ(stacked->aside, QRectF(10, 20 + 300 + 32, 520, 8 * 20));
}

TEST(ProxyColumns, TallerAsideSetsTheHeightAndAnUnspecifiedWidthMeasuresStacked)
{
    const AdaptiveColumns::Params p {860, 380, 32};
    EXPECT_EQ(AdaptiveColumns::measure(p, 900, {fixed(100), fixed(500)}), QSizeF(900, 500));
    const auto placed = AdaptiveColumns::place(p, QRectF(0, 0, 900, 0), {fixed(100), fixed(500)});
    // The shorter child keeps its own height; it is not stretched to the 500 of its neighbour.
    EXPECT_EQ(placed->main.height(), 100);
    EXPECT_FALSE(AdaptiveColumns::isSideBySide(p, std::nullopt));
    // Without a width the answer is 860 wide, the threshold itself, yet the height is the stacked
    // 100 + 32 + 500 = 632, not the 500 that a given width of 860 would measure.
    EXPECT_EQ(AdaptiveColumns::measure(p, std::nullopt, {fixed(100), fixed(500)}), QSizeF(860, 632));
}

TEST(ProxyColumns, AnyOtherNumberOfChildrenPlacesNothing)
{
    // The arrangement is defined for exactly two children. With none, one or three, measure gives
    // a zero size and place gives no value, so callers have to check before they use the result.
    const AdaptiveColumns::Params p {860, 380, 32};
    EXPECT_EQ(AdaptiveColumns::measure(p, 900, {fixed(100)}), QSizeF(0, 0));
    EXPECT_FALSE(AdaptiveColumns::place(p, QRectF(0, 0, 900, 0), {fixed(100)}));
    EXPECT_FALSE(AdaptiveColumns::place(p, QRectF(0, 0, 900, 0), {fixed(1), fixed(2), fixed(3)}));
    EXPECT_EQ(AdaptiveColumns::measure(p, 900, {}), QSizeF(0, 0));
}

// ---- The model over the real application model

namespace {

class ProxyModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Filled before the model is made, because the services take the catalogue's address. The
        // order of these entries is the order the menus and rows are expected in further down.
        luts = tarvo::LutCatalog(std::nullopt, {
            {"arri-logc3", "ARRI LogC3 to Rec.709", "ARRI", "a.cube", "ARRI LogC3", "ARRI Wide Gamut 3", ""},
            {"canon-clog3", "Canon C-Log3 to Rec.709", "Canon", "c.cube", "Canon Log 3", "Cinema Gamut", ""},
            {"sony-slog3", "Sony S-Log3 to Rec.709", "Sony", "s.cube", "Sony S-Log3", "S-Gamut3.Cine", ""},
        });
        model = std::make_unique<AppModel>(quietServices(tmp.path(), storage, pickers, &luts), false);
        // Borrowed from the model, so it is valid only as long as the model is.
        form = model->proxyForm();
    }
    tarvo::AppSettings stored() const
    {
        // Decodes what was really written to the storage, so a check through this fails when a
        // change reached the model but was not saved.
        return tarvo::SettingsStore::decode(storage->stored, luts);
    }

    // Members are destroyed in reverse order, so the model goes before the catalogue it was given
    // by address and before the temporary folder. Keep `model` declared after both.
    tarvotest::TempDir tmp;
    // Shared with the services, so that a test can count the writes and read the stored text while
    // the model uses the same object.
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    ProxySettingsModel* form = nullptr;
};

} // namespace

TEST_F(ProxyModel, EachControlSavesAtOnce)
{
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool(const tarvo::ProxySettings&)> saved;
    };
    // The cases run in order on one model and build on each other: the bitrate goes from 10 to 11
    // and back to 10, the scale to 0.99 and back to 1.0 before "full image" checks it, and "no
    // fallback" clears what "fallback" set. Moving or removing one can break those after it.
    const std::vector<Case> cases {
        {"enabled", [&] { form->setEnabled(true); }, [](const auto& p) { return p.enabled; }},
        {"codec", [&] { form->setCodec("prores422HQ"); }, [](const auto& p) { return p.codec == tarvo::ProxyCodec::prores422HQ; }},
        {"height", [&] { form->setHeight(720); }, [](const auto& p) { return p.height == 720; }},
        {"bitrate up", [&] { form->raiseBitrate(); }, [](const auto& p) { return p.bitrateMbps == 11; }},
        {"bitrate down", [&] { form->lowerBitrate(); }, [](const auto& p) { return p.bitrateMbps == 10; }},
        {"audio", [&] { form->setAudio(false); }, [](const auto& p) { return !p.audio; }},
        {"camera proxies", [&] { form->setSkipCameraProxies(false); }, [](const auto& p) { return !p.skipCameraProxies; }},
        {"lighter", [&] { form->setSkipLighterSources(false); }, [](const auto& p) { return !p.skipLighterSources; }},
        {"all destinations", [&] { form->setCopyToAllDestinations(false); }, [](const auto& p) { return !p.copyToAllDestinations; }},
        {"clip name", [&] { form->setBurnFilename(false); }, [](const auto& p) { return !p.burnFilename; }},
        {"timecode", [&] { form->setBurnTimecode(false); }, [](const auto& p) { return !p.burnTimecode; }},
        {"aspect", [&] { form->chooseAspect("2.00"); }, [](const auto& p) { return p.frameAspect == 2.0; }},
        {"smaller", [&] { form->shrinkFrame(); }, [](const auto& p) { return p.frameScale == 0.99; }},
        {"larger", [&] { form->growFrame(); }, [](const auto& p) { return p.frameScale == 1.0; }},
        {"full image", [&] { form->chooseAspect("none"); }, [](const auto& p) { return !p.frameAspect && p.frameScale == 1.0; }},
        {"fixed LUT", [&] { form->chooseLut("sony-slog3"); },
         [](const auto& p) { return p.lutMode == tarvo::LutMode::builtin && p.lutBuiltin == QString("sony-slog3"); }},
        {"fallback", [&] { form->chooseFallback("canon-clog3"); }, [](const auto& p) { return p.lutFallback == QString("canon-clog3"); }},
        {"no fallback", [&] { form->chooseFallback("none"); }, [](const auto& p) { return !p.lutFallback.has_value(); }},
        {"no LUT", [&] { form->chooseLut("none"); }, [](const auto& p) { return p.lutMode == tarvo::LutMode::off; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = storage->writes;
        c.act();
        // At least one more write is asked for, not exactly one.
        EXPECT_GT(storage->writes, before);
        // Has to hold before stored() decodes the text in the next check.
        ASSERT_TRUE(storage->stored);
        // The same condition is tried on the decoded storage and then on the live settings, so
        // neither can run ahead of the other.
        EXPECT_TRUE(c.saved(stored().proxy));
        EXPECT_TRUE(c.saved(model->settings().proxy));
    }
}

TEST_F(ProxyModel, BitrateShowsOnlyForH264AndH265AndKeepsTheStoredValue)
{
    form->lowerBitrate();
    form->lowerBitrate();
    EXPECT_EQ(form->bitrateText(), "8 Mb/s");
    // Walks through every codec, the ProRes ones included, without touching the bitrate; the 8 set
    // above must still be there when hevc is chosen afterwards.
    for (const tarvo::ProxyCodec c : tarvo::ProxyCodec::allCases()) {
        form->setCodec(c.rawValue());
        EXPECT_EQ(form->showsBitrate(), !c.isProRes()) << c.rawValue().toStdString();
    }
    form->setCodec("hevc");
    EXPECT_EQ(form->bitrate(), 8);
    EXPECT_EQ(form->bitrateHint(), QString::fromUtf8("\u2248 60 MB / minute"));
}

TEST_F(ProxyModel, StepsUpAndDownReturnExactlyThroughTheSavedSettings)
{
    form->chooseAspect("2.39");
    for (int i = 0; i < 30; ++i) form->shrinkFrame();
    EXPECT_EQ(form->frameScaleText(), "70 %");
    for (int i = 0; i < 30; ++i) form->growFrame();
    // An exact comparison after the value has been written and decoded again, so the stored form
    // must not lose digits either.
    EXPECT_EQ(stored().proxy.frameScale, 1.0);
    // Ten more presses than the 50 that reach the floor; the surplus must change nothing.
    for (int i = 0; i < 60; ++i) form->shrinkFrame();
    EXPECT_EQ(stored().proxy.frameScale, 0.5);
    EXPECT_FALSE(form->canShrinkFrame());
    EXPECT_EQ(form->frameScaleText(), "50 %");
    // 40 presses go from 10 to 50 and 20 push against the cap. The 48 down then land exactly on 2,
    // and 8 up return to 10; a surplus press that was counted anywhere would shift these results.
    for (int i = 0; i < 60; ++i) form->raiseBitrate();
    EXPECT_EQ(stored().proxy.bitrateMbps, 50);
    for (int i = 0; i < 48; ++i) form->lowerBitrate();
    EXPECT_EQ(stored().proxy.bitrateMbps, 2);
    for (int i = 0; i < 8; ++i) form->raiseBitrate();
    EXPECT_EQ(stored().proxy.bitrateMbps, 10);
}

TEST_F(ProxyModel, FullImageKeepsTheScaleForTheNextAspect)
{
    form->chooseAspect("1.78");
    for (int i = 0; i < 10; ++i) form->shrinkFrame();
    // Choosing the full image clears the aspect but leaves the 0.9 in the settings, which is why
    // the aspect chosen next starts at 90 %.
    form->chooseAspect("none");
    EXPECT_FALSE(form->hasFrameLines());
    EXPECT_EQ(form->frameScale(), 0.9);
    form->chooseAspect("2.00");
    EXPECT_EQ(model->settings().proxy.frameAspect, 2.0);
    EXPECT_EQ(form->aspectChoice(), "2.00");
    EXPECT_EQ(form->frameScaleText(), "90 %");
    // A value that is not offered is not stored.
    form->chooseAspect("1.50");
    EXPECT_EQ(model->settings().proxy.frameAspect, 2.0);
}

TEST_F(ProxyModel, LutBlockFollowsTheMode)
{
    EXPECT_EQ(form->lutMode(), "auto");
    EXPECT_EQ(form->lutChoice(), "auto");
    EXPECT_EQ(form->fallbackChoice(), "none");
    QStringList labels;
    for (const QVariant& v : form->lutItems()) labels << v.toMap().value("label").toString();
    // The catalogue's entries stand between the fixed ones: automatic first, then no LUT and the
    // custom file at the end.
    EXPECT_EQ(labels, (QStringList {"By camera (automatic)", "ARRI LogC3 to Rec.709", "Canon C-Log3 to Rec.709",
                                    "Sony S-Log3 to Rec.709", "No LUT (log)", "Custom .cube\u2026"}));
    QStringList fallback;
    for (const QVariant& v : form->fallbackItems()) fallback << v.toMap().value("value").toString();
    // The fallback menu offers no automatic or custom entry, only "none" and the catalogue.
    EXPECT_EQ(fallback, (QStringList {"none", "arri-logc3", "canon-clog3", "sony-slog3"}));
    // Reads the rows afresh at each call, so the same helper shows the mark moving as the mode
    // changes.
    auto inUse = [&] {
        QStringList out;
        for (const QVariant& v : form->lutRows())
            if (v.toMap().value("inUse").toBool()) out << v.toMap().value("id").toString();
        return out;
    };
    EXPECT_TRUE(inUse().isEmpty());
    QList<bool> last;
    for (const QVariant& v : form->lutRows()) last << v.toMap().value("last").toBool();
    // Only the final row carries the flag, whatever the mode.
    EXPECT_EQ(last, (QList<bool> {false, false, true}));

    form->chooseLut("canon-clog3");
    EXPECT_EQ(form->lutMode(), "builtin");
    EXPECT_EQ(inUse(), QStringList {"canon-clog3"});
    form->chooseLut("none");
    // The menu's value is "none" while the mode it sets reads "off"; the two words are not
    // interchangeable.
    EXPECT_EQ(form->lutMode(), "off");
    EXPECT_TRUE(inUse().isEmpty());

    // A stored id the catalogue no longer holds: still the choice shown (never the automatic one,
    // since the proxies get no LUT at all), with what that means; no row marked.
    tarvo::AppSettings s = model->settings();
    s.proxy.lutMode = tarvo::LutMode::builtin;
    s.proxy.lutBuiltin = QStringLiteral("gone");
    // Set on the model directly, since the menu has no entry for an id outside the catalogue.
    model->setSettings(s);
    EXPECT_EQ(form->lutChoice(), "gone");
    EXPECT_EQ(form->lutMissing(), QStringLiteral("gone is no longer installed \u2014 proxies get no LUT"));
    EXPECT_EQ(form->lutMode(), "builtin");
    EXPECT_TRUE(inUse().isEmpty());
}

TEST_F(ProxyModel, CustomFileFromThePickerAndACancelThatChangesNothing)
{
    form->chooseLut("sony-slog3");
    // The link and the button: a cancelled panel changes nothing.
    const int before = storage->writes;
    // No file has been queued, which the scripted picker answers as a cancelled panel.
    form->pickLutFile();
    EXPECT_EQ(storage->writes, before);
    EXPECT_EQ(form->lutChoice(), "sony-slog3");
    // value(0) gives an empty string when no panel was opened, so that case fails the comparison
    // instead of stopping the program.
    EXPECT_EQ(pickers->titles.value(0), "Choose a LUT (.cube)");
    pickers->files.push_back(QStringLiteral("/show/luts/day look.cube"));
    form->pickLutFile();
    // Picking a file also switches the mode, here away from the built-in LUT chosen at the start.
    EXPECT_EQ(form->lutMode(), "custom");
    EXPECT_EQ(form->customFileName(), "day look.cube");
    EXPECT_EQ(form->customFileTip(), "/show/luts/day look.cube");
    // The full path is what gets saved; the bare file name is only for display.
    EXPECT_EQ(stored().proxy.lutPath, QString("/show/luts/day look.cube"));
}

TEST_F(ProxyModel, ExtraFolderChosenClearedAndACancelledPanel)
{
    EXPECT_FALSE(form->hasExtraFolder());
    EXPECT_EQ(form->extraFolderText(), "no folder");
    EXPECT_EQ(form->extraFolderTip(), "");
    // The folder queue is still empty, so this first panel counts as cancelled and leaves no
    // folder set.
    form->chooseExtraFolder();
    EXPECT_EQ(pickers->titles.value(0), "Choose a folder for proxies");
    EXPECT_FALSE(form->hasExtraFolder());
    pickers->folders.push_back(QStringLiteral("/mnt/edit/proxies"));
    form->chooseExtraFolder();
    EXPECT_EQ(stored().proxy.extraFolder, QString("/mnt/edit/proxies"));
    EXPECT_EQ(form->extraFolderText(), "/mnt/edit/proxies");
    form->chooseExtraFolder();  // cancelled
    // The queued folder was used up by the panel before, and a cancel must keep the saved folder
    // rather than clear it. Only clearExtraFolder removes it.
    EXPECT_EQ(stored().proxy.extraFolder, QString("/mnt/edit/proxies"));
    form->clearExtraFolder();
    EXPECT_FALSE(stored().proxy.extraFolder.has_value());
}
