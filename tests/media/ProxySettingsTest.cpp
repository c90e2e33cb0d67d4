/*
 * Pins down the proxy settings record, its codec and LUT mode values and the text helper
 * trimmingSpaces against fixed expected results. Settings go from JSON through
 * ProxySettings::fromJson and back through toJson, while codecs turn a bit rate or channel counts
 * into ffmpeg arguments, which one test hands to a real ffmpeg. The frame-line tests change one
 * settings object step by step, so an expectation depends on the aspect and scale set in the lines
 * before it.
 */
#include "media/ProxySettings.h"

#include "foundation/Json.h"

#include "support/TestSupport.h"

#include <limits>

using namespace tarvo;

TEST(ProxySettingsJson, EmptyObjectIsTheDefaultRecord)
{
    const ProxySettings s = ProxySettings::fromJson(QJsonObject{});
    EXPECT_EQ(s, ProxySettings());
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.height, 1080);
    EXPECT_EQ(s.codec, ProxyCodec::h264);
    EXPECT_EQ(s.bitrateMbps, 10);
    EXPECT_FALSE(s.lutPath || s.lutMode || s.lutBuiltin || s.lutFallback || s.extraFolder || s.frameAspect);
    EXPECT_TRUE(s.burnFilename && s.burnTimecode && s.audio && s.skipCameraProxies && s.skipLighterSources
                && s.copyToAllDestinations);
    EXPECT_EQ(s.frameScale, 1.0);
}

TEST(ProxySettingsJson, TolerantCodecAndModeStrictEverythingElse)
{
    // The parse result is dereferenced unchecked, so the texts given here must be valid JSON
    // objects; only their field values may be wrong.
    const auto read = [](const char* json) { return ProxySettings::fromJson(*Json::parseObject(json)); };
    EXPECT_EQ(read(R"({"codec":"av1"})").codec, ProxyCodec::h264);
    EXPECT_EQ(read(R"({"codec":"HEVC"})").codec, ProxyCodec::h264);
    EXPECT_EQ(read(R"({"codec":3})").codec, ProxyCodec::h264);
    EXPECT_EQ(read(R"({"codec":"prores422HQ"})").codec, ProxyCodec::prores422HQ);
    EXPECT_FALSE(read(R"({"lutMode":"off"})").lutMode);
    EXPECT_FALSE(read(R"({"lutMode":true})").lutMode);
    // The stored text for LutMode::off is "none". The word "off" is therefore an unknown mode and
    // leaves the field unset, as checked above.
    EXPECT_EQ(read(R"({"lutMode":"none"})").lutMode, LutMode(LutMode::off));
    // A whole number written as 720.0 is accepted for an integer field, an integer for the aspect,
    // and null does not throw.
    EXPECT_EQ(read(R"({"height":720.0,"frameAspect":2,"enabled":null})").height, 720);

    for (const char* bad : {R"({"height":"1080"})", R"({"height":1080.5})", R"({"enabled":1})",
                            R"({"frameAspect":"2.39"})", R"({"lutPath":5})", R"({"frameScale":true})",
                            R"({"extraFolder":[]})"})
        EXPECT_THROW(read(bad), Json::DecodeError) << bad;
    EXPECT_THROW(ProxySettings::fromJson(QJsonArray{}), Json::DecodeError);
    EXPECT_EQ(read(R"({"somethingNew":"x"})"), ProxySettings());
}

TEST(ProxySettingsJson, UnsetOptionalsAreLeftOutAndTheRecordRoundTrips)
{
    ProxySettings s;
    QJsonObject o = s.toJson();
    // The 17 fields less the six unset optionals leave 11 keys.
    EXPECT_EQ(o.size(), 11);
    for (const char* key : {"lutPath", "lutMode", "lutBuiltin", "lutFallback", "extraFolder", "frameAspect"})
        EXPECT_FALSE(o.contains(key)) << key;
    EXPECT_EQ(ProxySettings::fromJson(o), s);

    s.enabled = true;
    s.height = 720;
    s.codec = ProxyCodec::proresLT;
    s.lutPath = "";
    s.lutMode = LutMode::off;
    s.lutBuiltin = "arri-logc3-awg3";
    s.extraFolder = "/media/x";
    s.frameAspect = 2.39;
    s.frameScale = 0.9;
    o = s.toJson();
    // Five of the six optionals are now set, so 11 + 5 = 16; lutFallback is still left out.
    EXPECT_EQ(o.size(), 16);
    EXPECT_EQ(o.value("lutPath"), QJsonValue("")); // an empty text is still a value
    EXPECT_EQ(o.value("lutMode"), QJsonValue("none"));
    EXPECT_EQ(o.value("codec"), QJsonValue("proresLT"));
    // Goes through compact text and the parser, so 2.39 and 0.9 must survive being printed and
    // read again exactly.
    EXPECT_EQ(ProxySettings::fromJson(*Json::parseObject(Json::compact(o))), s);
    EXPECT_EQ(ProxySettings::fieldNames().size(), 17);
}

TEST(ProxyCodecFacts, NamesAndLabels)
{
    const QStringList raw{"h264", "hevc", "proresProxy", "proresLT", "prores422", "prores422HQ"};
    const QStringList labels{"H.264", "H.265 / HEVC", "ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ"};
    ASSERT_EQ(ProxyCodec::allCases().size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const ProxyCodec c = ProxyCodec::allCases()[i];
        EXPECT_EQ(c.rawValue(), raw[i]);
        EXPECT_EQ(c.id(), raw[i]);
        EXPECT_EQ(c.label(), labels[i]);
        EXPECT_EQ(ProxyCodec::fromRawValue(raw[i]), c);
        // The two non-ProRes codecs come first and have no profile. The rest count from 0 in list
        // order, so proresProxy at index 2 gives 0 and prores422HQ at index 5 gives 3; reordering
        // allCases breaks this.
        EXPECT_EQ(c.proresProfile(), i < 2 ? std::nullopt : std::optional<int>(i - 2));
    }
    EXPECT_FALSE(ProxyCodec::fromRawValue("H264"));
    const QStringList modes{"auto", "builtin", "custom", "none"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(LutMode::allCases()[i].rawValue(), modes[i]);
        EXPECT_EQ(LutMode::fromRawValue(modes[i]), LutMode::allCases()[i]);
    }
    EXPECT_FALSE(LutMode::fromRawValue("Auto"));
}

TEST(ProxyCodecFacts, EncoderArguments)
{
    EXPECT_EQ(ProxyCodec(ProxyCodec::hevc).encoderArgs(10),
              QStringList({"-c:v", "libx265", "-preset", "veryfast", "-tag:v", "hvc1", "-b:v", "10M", "-maxrate",
                           "15M", "-bufsize", "15M"}));
    // Peak rate and buffer are 1.5 times the bit rate, cut to a whole number: 5 gives 7.5 and so
    // 7M, while 10 gives 15M.
    EXPECT_EQ(ProxyCodec(ProxyCodec::h264).encoderArgs(5),
              QStringList({"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v", "5M", "-maxrate",
                           "7M", "-bufsize", "7M"}));
    // ProRes takes its quality from the profile, so the requested rate leaves no trace in the
    // arguments.
    for (int64_t rate : {2, 10, 50})
        EXPECT_EQ(ProxyCodec(ProxyCodec::prores422HQ).encoderArgs(rate),
                  QStringList({"-c:v", "prores_ks", "-profile:v", "3", "-vendor", "apl0"}));
    EXPECT_EQ(ProxyCodec(ProxyCodec::proresProxy).encoderArgs(10)[3], "0");
}

TEST(ProxyCodecFacts, ThisFfmpegEncodesWithTheArguments)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    tarvotest::TempDir dir;
    for (const ProxyCodec c : ProxyCodec::allCases()) {
        QStringList args{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=64x64:d=0.2",
                         "-f", "lavfi", "-i", "sine=d=0.2:r=48000", "-map", "0:v", "-map", "1:a",
                         "-vf", c.isProRes() ? "format=yuv422p10le" : "format=yuv420p"};
        // The sine source is mono, hence the single channel count of 1. The raw codec name keeps
        // the output files apart.
        args << c.encoderArgs(10) << c.audioArgs({1}) << dir.file(c.rawValue() + ".mov");
        const auto r = tarvotest::run("ffmpeg", args);
        EXPECT_EQ(r.exitCode, 0) << c.rawValue().toStdString() << ": " << r.err.toStdString();
    }
}

TEST(ProxyCodecFacts, AudioArguments)
{
    const ProxyCodec h264 = ProxyCodec::h264;
    EXPECT_EQ(h264.audioArgs({2, 6}), QStringList({"-c:a", "aac", "-b:a:0", "128k", "-b:a:1", "384k"}));
    EXPECT_EQ(h264.audioArgs({}), QStringList({"-c:a", "aac", "-b:a", "192k"}));
    // The rate is 64k per channel, held between 128k and 512k: 3 channels give 192k, 0 and 1 are
    // raised to 128k, and 16 is lowered from 1024k to 512k.
    EXPECT_EQ(ProxyCodec(ProxyCodec::hevc).audioArgs({0, 1, 3, 8, 16}),
              QStringList({"-c:a", "aac", "-b:a:0", "128k", "-b:a:1", "128k", "-b:a:2", "192k", "-b:a:3", "512k",
                           "-b:a:4", "512k"}));
    EXPECT_EQ(ProxyCodec(ProxyCodec::proresLT).audioArgs({2, 6}), QStringList({"-c:a", "pcm_s16le"}));
    EXPECT_EQ(ProxyCodec(ProxyCodec::proresLT).audioArgs({}), QStringList({"-c:a", "pcm_s16le"}));
}

TEST(ProxyFrameLines, CropRectangle)
{
    ProxySettings s;
    EXPECT_FALSE(s.frameCrop(1920, 1080));
    s.frameAspect = 2.39;
    s.frameScale = 0.9;
    // The width limits here: 3840 * 0.9 = 3456, and 3456 / 2.39 is about 1446. Centring gives x =
    // 192 and a y of about 357, which becomes the even 356.
    EXPECT_EQ(s.frameCrop(3840, 2160), (ProxySettings::Rect{192, 356, 3456, 1446}));
    s.frameAspect = 1.78;
    s.frameScale = 1.0;
    // 1920 / 1.78 is about 1078.7, made even as 1078. The one line left above becomes 0, so the
    // rectangle stays on even coordinates.
    EXPECT_EQ(s.frameCrop(1920, 1080), (ProxySettings::Rect{0, 0, 1920, 1078}));
    // A scale below the floor is used as 0.1; taller aspect: the height limits.
    s.frameScale = 0.05;
    const auto tiny = s.frameCrop(1920, 1080);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->w, 192);
    s.frameScale = 1.0;
    s.frameAspect = 1.0;
    EXPECT_EQ(s.frameCrop(1920, 1080), (ProxySettings::Rect{420, 0, 1080, 1080}));

    // NaN compares false with every number, so a plain "aspect <= 0" test would let it through.
    for (double aspect : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        s.frameAspect = aspect;
        EXPECT_FALSE(s.frameCrop(1920, 1080)) << aspect;
    }
    s.frameAspect = 1.85;
    EXPECT_FALSE(s.frameCrop(0, 1080));
    EXPECT_FALSE(s.frameCrop(1920, -2));

    // Odd sizes still give an even rectangle inside the picture.
    s.frameScale = 0.93;
    // The picture is wider than 1.85, so the height limits: 1001 * 0.93 is about 931 lines, which
    // then has to become even.
    const auto odd = s.frameCrop(1999, 1001);
    ASSERT_TRUE(odd);
    for (int64_t v : {odd->x, odd->y, odd->w, odd->h})
        EXPECT_EQ(v % 2, 0);
    EXPECT_LE(odd->x + odd->w, 1999);
    EXPECT_LE(odd->y + odd->h, 1001);
}

TEST(ProxyFrameLines, Label)
{
    ProxySettings s;
    EXPECT_FALSE(s.frameLabel());
    s.frameAspect = 1.85;
    s.frameScale = 1.2;
    // A scale of 1 or more adds no percentage; only a reduced frame is marked with one.
    EXPECT_EQ(s.frameLabel(), QString("1.85"));
    s.frameScale = 0.95;
    EXPECT_EQ(s.frameLabel(), QString("1.85 \u00b7 95 %"));
    s.frameAspect = 2.0;
    s.frameScale = 0.5;
    EXPECT_EQ(s.frameLabel(), QString("2.00 \u00b7 50 %"));
    // A huge aspect from a hand-edited file is still written out in full, never dropped.
    s.frameAspect = 1e300;
    s.frameScale = 1.0;
    const auto huge = s.frameLabel();
    ASSERT_TRUE(huge);
    // 1e300 has 301 digits before the point, and ".00" makes 304 characters.
    EXPECT_EQ(huge->size(), 304);
    EXPECT_TRUE(huge->startsWith("1000000000000000052") && huge->endsWith(".00")) << huge->toStdString();
}

TEST(TrimmingSpaces, SpacesAndTabsNotLineBreaks)
{
    // No-break, em and ideographic spaces count as spaces too; the space between the letters
    // stays.
    EXPECT_EQ(trimmingSpaces(" \t\u00a0\u2003a b\u3000 "), "a b");
    EXPECT_EQ(trimmingSpaces("\na\n"), "\na\n");
    EXPECT_EQ(trimmingSpaces("   "), "");
}
