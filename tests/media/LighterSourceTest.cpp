/*
 * Pins down when a clip needs no proxy because the original is already light enough.
 * LighterSource::note returns the text to show, or nothing when a proxy is still needed. The cases
 * start from one qualifying clip and alter it or the settings. isLighterNote later recognises such
 * a text by its wording, so the two must change together.
 */
#include "media/LighterSource.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(LighterSource, Rule)
{
    Clip clip;
    clip.format = ClipFormat::video;
    ClipInfo info;
    info.codec = "h264";
    info.width = 1920;
    info.height = 1080;
    info.videoBitrate = 8000000;
    const ProxySettings defaults;
    EXPECT_EQ(LighterSource::note(clip, info, defaults, std::nullopt),
              QString("no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)"));
    // The limit is inclusive: 10000000 still gives a note, and one bit per second more does not.
    info.videoBitrate = 10000000;
    EXPECT_TRUE(LighterSource::note(clip, info, defaults, std::nullopt));
    info.videoBitrate = 10000001;
    EXPECT_FALSE(LighterSource::note(clip, info, defaults, std::nullopt));
    info.videoBitrate = 7500000;
    // A LUT choice that is off counts like no choice at all. The rate keeps a decimal only when
    // needed: 7.5 here, 8 above.
    EXPECT_EQ(LighterSource::note(clip, info, defaults, LutUse::off("x")),
              QString("no proxy — the original is lighter (7.5 Mb/s ≤ 10 Mb/s)"));
    EXPECT_FALSE(LighterSource::note(clip, info, defaults, LutUse{"auto", std::nullopt, "L", "r", std::nullopt}));
    // Settings are reset before each change, so each refusal has a single cause.
    ProxySettings s = defaults;
    s.frameAspect = 2.39;
    EXPECT_FALSE(LighterSource::note(clip, info, s, std::nullopt));
    s = defaults;
    s.frameScale = 0.9;
    EXPECT_FALSE(LighterSource::note(clip, info, s, std::nullopt));
    s = defaults;
    s.codec = ProxyCodec::prores422;
    EXPECT_FALSE(LighterSource::note(clip, info, s, std::nullopt));
    ClipInfo wide = info;
    wide.codec = "hevc";
    wide.width = 2048;
    EXPECT_FALSE(LighterSource::note(clip, wide, defaults, std::nullopt));
    ClipInfo small = info;
    small.width = 1280;
    small.height = 720;
    EXPECT_TRUE(LighterSource::note(clip, small, defaults, std::nullopt));
    // An unknown bitrate never counts as light.
    ClipInfo noRate = info;
    noRate.videoBitrate.reset();
    EXPECT_FALSE(LighterSource::note(clip, noRate, defaults, std::nullopt));
    ClipInfo prores = info;
    prores.codec = "prores";
    EXPECT_FALSE(LighterSource::note(clip, prores, defaults, std::nullopt));
    Clip raw = clip;
    raw.format = ClipFormat::braw;
    EXPECT_FALSE(LighterSource::note(raw, info, defaults, std::nullopt));
}

TEST(LighterSource, RecognisesStoredNotes)
{
    // Notes in Czech wording must be recognised as well as the English ones.
    EXPECT_TRUE(LighterSource::isLighterNote("bez proxy — originál je lehčí (8 Mb/s ≤ 10 Mb/s)"));
    EXPECT_TRUE(LighterSource::isLighterNote("no proxy — the original is lighter (8 Mb/s ≤ 10 Mb/s)"));
    EXPECT_FALSE(LighterSource::isLighterNote("ffmpeg failed"));
}
