/*
 * Checks the path from a camera card to the facts a proxy render needs. ClipInfo's form checks run
 * first, then FFProbe::parse on JSON held in the test, then ClipDetector and ProxyRenderer::probe
 * on small clips made by ffmpeg. The last tests cover ProxyRenderer's reasons for refusing a clip
 * and its handling of LUT files. The parser tests need no tools, while those on the RealClips
 * fixture are skipped where ffmpeg is missing. ProxyRenderer owns a temporary folder for its LUT
 * copies, which lasts as long as the object.
 */
#include "media/ClipDetector.h"
#include "media/ClipInfo.h"
#include "media/FFProbe.h"
#include "media/ProxyRenderer.h"
#include "media/ToolProcess.h"

#include "copy/Scanner.h"
#include "foundation/Errors.h"
#include "foundation/Json.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <cmath>

using namespace tarvo;

namespace {

ClipInfo parseJson(const char* json) { return FFProbe::parse(QByteArray(json)); }

// Only these two paths are set, so a renderer built from them has no RAW decoders configured.
ExternalTools systemTools()
{
    ExternalTools t;
    t.ffmpeg = "/usr/bin/ffmpeg";
    t.ffprobe = "/usr/bin/ffprobe";
    return t;
}

} // namespace

// ---- What metadata may carry into command lines and filter graphs ---------------------------

TEST(MetadataForms, OnlyExpectedRateTimecodeAndNameFormsPass)
{
    // The check is about form, not meaning: "0/0" passes although it is no usable rate.
    // FFProbe::parse has to discard it later, as VideoStreamFieldsAndFallbacks shows.
    for (const char* ok : {"25", "25/1", "24000/1001", "23.976", "0/0"})
        EXPECT_TRUE(ClipInfo::isRateText(ok)) << ok;
    // The whole text must match. Outer blanks, half a fraction, a sign, an exponent, a second dot
    // or slash and trailing filter text each fail.
    for (const char* bad : {"", "25 ", " 25", "25/", "/1", "-25", "1e3", "25,drawtext=text=x", "25';rm", "2.5.1", "25/1/1"})
        EXPECT_FALSE(ClipInfo::isRateText(bad)) << bad;
    EXPECT_EQ(ClipInfo::checkedTimecode(QString("10:00:00:00")), QString("10:00:00:00"));
    // A semicolon before the frame number is accepted and kept as written.
    EXPECT_EQ(ClipInfo::checkedTimecode(QString("01:02:03;04")), QString("01:02:03;04"));
    // There is no trimming here, unlike checkedName: one trailing blank is enough to lose the
    // timecode. Each field needs two digits, so "1:00:00:00" fails too.
    for (const char* bad : {"10:00:00:00\\,x", "10:00:00", "1:00:00:00", "10:00:00:00 ", "aa:bb:cc:dd"})
        EXPECT_EQ(ClipInfo::checkedTimecode(QString(bad)), std::nullopt) << bad;
    // Names are trimmed first and judged afterwards. A line break, the right-to-left override
    // U+202E, 300 characters or nothing but blanks gives no name at all, not a shortened or
    // repaired one.
    EXPECT_EQ(ClipInfo::checkedName(QString("  A001  ")), QString("A001"));
    EXPECT_EQ(ClipInfo::checkedName(QString("A001\nx")), std::nullopt);
    EXPECT_EQ(ClipInfo::checkedName(QString("A\u202E001")), std::nullopt);
    EXPECT_EQ(ClipInfo::checkedName(QString(300, 'a')), std::nullopt);
    EXPECT_EQ(ClipInfo::checkedName(QString("   ")), std::nullopt);
}

// ---- Reading ffprobe's JSON -----------------------------------------------------------------

TEST(FFProbeParse, TopLevelFailuresAndEmptyDocument)
{
    // The exception's fields are compared, so it is caught by hand; FAIL() covers the case where
    // nothing is thrown. Status 0 marks output that could not be used, as opposed to a failing
    // exit code.
    try {
        parseJson("[1]");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.tool, "ffprobe");
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.message, "unreadable output");
    }
    // Text that is not JSON raises Json::DecodeError, while valid JSON with an array at the top
    // raises ToolError. Callers meet both.
    EXPECT_THROW(parseJson("{not json"), Json::DecodeError);
    const ClipInfo i = parseJson("{}");
    // One expression covers all these optionals: a single set field makes it true and fails the
    // test.
    EXPECT_FALSE(i.codec || i.width || i.frameRate || i.timecode || i.videoBitrate || i.recorded);
    EXPECT_EQ(i.audioChannels, 0);
}

TEST(FFProbeParse, VideoStreamFieldsAndFallbacks)
{
    // The first stream is an embedded cover picture (attached_pic), so the second must supply the
    // video fields. Taking the first video stream blindly would give codec mjpeg and width 600.
    const ClipInfo i = parseJson(R"({"streams":[
        {"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},
        {"codec_type":"video","codec_name":"prores","profile":"HQ","width":1920,"height":0,
         "avg_frame_rate":"0/0","r_frame_rate":"25/1","nb_frames":"250","duration":"10.0",
         "color_range":"tv","tags":{"timecode":"01:00:00:00"}},
        {"codec_type":"audio","channels":2,"bit_rate":"1536000"},
        {"codec_type":"audio","channels":4,"bit_rate":"1536000"},
        {"codec_type":"audio"}],
      "format":{"duration":"10.04","bit_rate":"60000000"}})");
    EXPECT_EQ(i.codec, QString("prores HQ"));
    EXPECT_EQ(i.width, 1920);
    // A zero dimension counts as not stated, and it does not take the valid width down with it.
    EXPECT_EQ(i.height, std::nullopt);
    // The average rate "0/0" carries no value, so r_frame_rate is used instead.
    EXPECT_EQ(i.frameRate, QString("25/1"));
    EXPECT_EQ(i.frames, 250);
    // The container's 10.04 wins over the stream's 10.0.
    EXPECT_DOUBLE_EQ(*i.duration, 10.04);
    EXPECT_EQ(i.timecode, QString("01:00:00:00"));
    EXPECT_EQ(i.colorRange, QString("tv"));
    // A stream without a channel count still takes its place in the list, as 0, so the sum below
    // is 2 + 4 + 0 = 6.
    EXPECT_EQ(i.audioStreams, (QList<int>{2, 4, 0}));
    EXPECT_EQ(i.audioChannels, 6);
    // The video stream states no bitrate, so it is derived from the container's: 60000000 − 2 ×
    // 1536000 = 56928000. The third audio stream states no rate and subtracts nothing.
    EXPECT_EQ(i.videoBitrate, 60000000 - 2 * 1536000);

    // A video stream whose codec is "unknown" contributes nothing, not even the width it states.
    const ClipInfo unknown = parseJson(R"({"streams":[{"codec_type":"video","codec_name":"unknown","width":1920,"height":1080}],
        "format":{"bit_rate":"1000","tags":{}}, "x":1})");
    EXPECT_EQ(unknown.width, std::nullopt);
    // Subtracting audio from the total would give 800 − 900 = −100, so the bitrate must stay unset
    // instead of turning negative.
    const ClipInfo heavyAudio = parseJson(R"({"streams":[{"codec_type":"audio","bit_rate":"900"}],"format":{"bit_rate":"800"}})");
    EXPECT_EQ(heavyAudio.videoBitrate, std::nullopt);
}

TEST(FFProbeParse, RatesAndTimecodesOfAnotherFormAreNotTaken)
{
    // A crafted file could put filter-graph syntax where a rate or timecode belongs.
    const ClipInfo i = parseJson(R"({"streams":[
        {"codec_type":"video","codec_name":"h264","avg_frame_rate":"25,drawbox","r_frame_rate":"30000/1001",
         "tags":{"timecode":"10:00:00:00:text='x'"}},
        {"codec_type":"data","tags":{"timecode":"02:00:00:00"}}],
      "format":{"tags":{"timecode":"x","reel_name":"A\nB","tape_name":"A001","com.apple.quicktime.make":"Canon",
                        "com.apple.quicktime.model":"Canon EOS C70"}}})");
    // "25,drawbox" fails the rate form and is passed over like a missing value. The search goes on
    // to r_frame_rate and does not cut the text down to 25.
    EXPECT_EQ(i.frameRate, QString("30000/1001"));
    // The timecodes of the video stream and the container both fail the form check, which leaves
    // the data stream's.
    EXPECT_EQ(i.timecode, QString("02:00:00:00"));
    // reel_name holds a line break, so the next tag that passes is taken.
    EXPECT_EQ(i.reel, QString("A001"));
    // The model already begins with the maker, so the maker is not put in front a second time.
    EXPECT_EQ(i.camera, QString("Canon EOS C70"));
}

TEST(FFProbeParse, CameraReelAndRecordingDate)
{
    EXPECT_EQ(FFProbe::camera(QString("SONY"), QString("ILME-FX6V")), QString("SONY ILME-FX6V"));
    EXPECT_EQ(FFProbe::camera(QString("  "), QString("ALEXA 35")), QString("ALEXA 35"));
    EXPECT_EQ(FFProbe::camera(std::nullopt, std::nullopt), std::nullopt);
    // Tag names match in any letter case, and a blank value does not end the search.
    EXPECT_EQ(FFProbe::reel(QJsonObject{{"Reel_Name", "   "}, {"tape_name", "A001"}}), QString("A001"));
    // QJsonObject keeps its keys sorted, with "REEL" ahead of "tape_name". The result therefore
    // shows that the order of preference among tags decides, not the order in the object.
    EXPECT_EQ(FFProbe::reel(QJsonObject{{"REEL", "B002"}, {"tape_name", "A001"}}), QString("A001"));

    // 1904-01-01 is the zero point of QuickTime time, which is what a file with an unset clock
    // carries. It is rejected, and the stream's date is used, without its fraction of a second.
    const ClipInfo i = parseJson(R"({"streams":[{"codec_type":"video","tags":{"creation_time":"2024-05-01T10:11:12.123456Z"}}],
        "format":{"tags":{"creation_time":"1904-01-01T00:00:00.000000Z","product_name":"HERO","company_name":"Go"}}})");
    EXPECT_EQ(i.recorded, QDateTime(QDate(2024, 5, 1), QTime(10, 11, 12), QTimeZone::utc()));
    // product_name stands alone here; company_name is not joined to it.
    EXPECT_EQ(i.camera, QString("HERO"));
    // Outer blanks are dropped, a blank may stand in place of the T, and a time without a zone is
    // read as UTC.
    EXPECT_EQ(FFProbe::recordedDate(" 2023-02-03 04:05:06 "),
              QDateTime(QDate(2023, 2, 3), QTime(4, 5, 6), QTimeZone::utc()));
    // The offset is applied: 04:05:06 at +02:00 is 02:05:06 UTC.
    EXPECT_EQ(FFProbe::recordedDate("2023-02-03T04:05:06+02:00"),
              QDateTime(QDate(2023, 2, 3), QTime(2, 5, 6), QTimeZone::utc()));
    EXPECT_EQ(FFProbe::recordedDate("yesterday"), std::nullopt);
}

// ---- Real clips made by ffmpeg, in the folder layouts cameras write ---------------------------

class RealClips : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests below may assume
    // that both tools exist.
    void SetUp() override
    {
        if (!mediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    }
    // GoogleTest builds a new fixture object for each test, so no test sees another's card.
    tarvotest::TempDir card;
};

TEST_F(RealClips, DetectedAndProbedIntoTheFields)
{
    const QStringList tc{"-timecode", "10:00:00:00"};
    ASSERT_TRUE(mediatest::makeClip(card.file("XDROOT/Clip/C0001.MP4"), tc));
    ASSERT_TRUE(mediatest::makeClip(card.file("XDROOT/Sub/C0001S03.MP4"), {}));
    // The capture rate (50p) differs from the playback rate (25p) on purpose, so that the probe
    // shows which one it reads. Only C0001 has such a sidecar.
    tarvotest::writeFile(card.file("XDROOT/Clip/C0001M01.XML"),
                         R"(<?xml version="1.0"?><NonRealTimeMeta><VideoFormat><VideoFrame captureFps="50p" formatFps="25p"/></VideoFormat></NonRealTimeMeta>)");
    ASSERT_TRUE(mediatest::makeClip(card.file("A001R1AB/A001C001_240501_R1AB.mov"),
                                    {"-timecode", "01:00:00:00"}, 1.0, "24000/1001"));
    ASSERT_TRUE(mediatest::makeClip(card.file("CONTENTS/CLIPS001/AA0001.MXF"), tc));
    ASSERT_TRUE(mediatest::makeClip(card.file("DCIM/100MEDIA/DJI_0001.MP4"), {}));
    // A subtitle file beside the clip must not turn into a clip of its own.
    tarvotest::writeFile(card.file("DCIM/100MEDIA/DJI_0001.SRT"), "1\n");

    // Seven files go onto the card and five clips come out; the XML and the SRT are not clips.
    const QList<Clip> clips = ClipDetector::detect(Scanner::scan(card.path()).files);
    QStringList paths;
    for (const Clip& c : clips) paths << c.path;
    // Clips come back sorted by path. The indices below and the rows of expected depend on this
    // order.
    EXPECT_EQ(paths, (QStringList{"A001R1AB/A001C001_240501_R1AB.mov", "CONTENTS/CLIPS001/AA0001.MXF",
                                  "DCIM/100MEDIA/DJI_0001.MP4", "XDROOT/Clip/C0001.MP4", "XDROOT/Sub/C0001S03.MP4"}));
    // This has to be an ASSERT: the lines below index clips[4] and expected[k], which has five
    // rows.
    ASSERT_EQ(clips.size(), 5);
    EXPECT_TRUE(clips[4].isCameraProxy);
    EXPECT_FALSE(clips[3].isCameraProxy);

    ProxyRenderer renderer(ProxySettings(), systemTools());
    struct Expect {
        QString codecStart, rate, timecode, capture;
        int64_t frames;
    };
    // One row per clip, in the sorted order above. Unset optionals are compared through
    // value_or(QString()), and Qt treats a null string as equal to an empty one.
    const Expect expected[] = {
        {"h264", "24000/1001", "01:00:00:00", "", 24},
        {"mpeg2video", "25/1", "10:00:00:00", "", 25},
        {"h264", "25/1", "", "", 25},
        {"h264", "25/1", "10:00:00:00", "50", 25},
        {"h264", "25/1", "", "", 25},
    };
    for (int k = 0; k < clips.size(); ++k) {
        SCOPED_TRACE(clips[k].path.toStdString());
        const ClipInfo info = renderer.probe(clips[k], card.path());
        EXPECT_TRUE(info.codec && info.codec->startsWith(expected[k].codecStart)) << info.codec.value_or("-").toStdString();
        EXPECT_EQ(info.width, 320);
        EXPECT_EQ(info.height, 180);
        EXPECT_EQ(info.frameRate, expected[k].rate);
        EXPECT_EQ(info.timecode.value_or(QString()), expected[k].timecode);
        EXPECT_EQ(info.captureFrameRate.value_or(QString()), expected[k].capture);
        // Frame counts are compared for the h264 clips only, so the MXF clip may report any count
        // or none.
        if (expected[k].codecStart == "h264") {
            EXPECT_EQ(info.frames, expected[k].frames);
        }
        EXPECT_EQ(info.audioChannels, 1);
        // The next line dereferences the optional, so a missing duration must end the test here.
        ASSERT_TRUE(info.duration);
        EXPECT_NEAR(*info.duration, 1.0, 0.1);
        EXPECT_TRUE(info.videoBitrate && *info.videoBitrate > 0);
        EXPECT_EQ(info.resolutionLabel(), QString("320×180"));
    }
}

TEST_F(RealClips, ADamagedFileGivesFfprobesOwnText)
{
    tarvotest::writeFile(card.file("CLIP/BROKEN.MOV"), tarvotest::randomBytes(64 * 1024, 7));
    // Built by hand because detection is not under test. The path is relative to the card root
    // given to probe, and 65536 matches the 64 × 1024 bytes written.
    const Clip clip{"BROKEN", "CLIP/BROKEN.MOV", ClipFormat::video, {"CLIP/BROKEN.MOV"}, 65536, false};
    ProxyRenderer renderer(ProxySettings(), systemTools());
    try {
        renderer.probe(clip, card.path());
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.tool, "ffprobe");
        // This is ffprobe's own exit code, unlike the 0 for unreadable output and the −1 for a
        // missing tool.
        EXPECT_EQ(e.status, 1);
        // ffprobe's own last lines, e.g. "… moov atom not found | /card/…: Invalid data found …".
        EXPECT_TRUE(e.description().startsWith("ffprobe failed (exit 1): ")) << e.description().toStdString();
        EXPECT_TRUE(e.description().endsWith(card.file("CLIP/BROKEN.MOV")
                                             + ": Invalid data found when processing input"))
            << e.description().toStdString();
    }
}

// ---- Classification before any picture is made ------------------------------------------------

TEST(ProxyRendererClassify, UnsupportedReasons)
{
    // No such file exists; the reason depends on the clip's format and the configured tools, not
    // on its content.
    const auto clip = [](ClipFormat f) { return Clip{"A", "A.x", f, {"A.x"}, 1, false}; };
    {
        ProxyRenderer none{ProxySettings(), ExternalTools()};
        // A missing ffmpeg is reported ahead of any format problem, even for an unknown format.
        for (ClipFormat f : {ClipFormat::video, ClipFormat::braw, ClipFormat::unknown})
            EXPECT_EQ(none.unsupportedReason(clip(f)), QString("ffmpeg not found"));
    }
    // With ffmpeg alone, ordinary video is accepted and each RAW format names the decoder it
    // lacks.
    ExternalTools t;
    t.ffmpeg = "/usr/bin/ffmpeg";
    ProxyRenderer r(ProxySettings(), t);
    EXPECT_EQ(r.unsupportedReason(clip(ClipFormat::video)), std::nullopt);
    EXPECT_EQ(r.unsupportedReason(clip(ClipFormat::unknown)), QString("unknown format"));
    EXPECT_EQ(r.unsupportedReason(clip(ClipFormat::r3d)), QString("RED R3D: install REDCINE-X PRO (REDline)"));
    EXPECT_EQ(r.unsupportedReason(clip(ClipFormat::arriraw)), QString("ARRIRAW: install ARRI Reference Tool (art-cmd)"));
    EXPECT_TRUE(r.unsupportedReason(clip(ClipFormat::canonRaw))->startsWith("Canon Cinema RAW Light: there is no command-line decoder"));
    EXPECT_TRUE(r.unsupportedReason(clip(ClipFormat::braw))->startsWith("Blackmagic RAW: braw-decode or the Blackmagic RAW library is missing"));

    try {
        r.probe(clip(ClipFormat::video), "/nowhere");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description(), "ffprobe failed (exit -1): ffprobe not found");
    }
    try {
        // ffprobe is missing here as well, yet the format is what gets reported, so that check
        // comes before the tool is needed. The tool is "?" because none was chosen.
        r.probe(clip(ClipFormat::unknown), "/nowhere");
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.tool, "?");
        EXPECT_EQ(e.message, "unknown format");
    }
}

TEST(ProxyRendererLuts, BuiltinCopiedOnceCustomOnlyWhenPresentFolderRemoved)
{
    tarvotest::TempDir dir;
    tarvotest::writeFile(dir.file("shipped.cube"), "LUT_3D_SIZE 2\n0 0 0\n");
    // Declared outside the block so that the path can still be checked once the renderer is gone.
    QString folder;
    {
        ProxySettings s;
        s.lutPath = dir.file("missing.cube");
        ProxyRenderer r(s, ExternalTools());
        folder = r.tempDir();
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("tarvo-"));
        EXPECT_FALSE(r.hasCustomLUT());
        // A missing custom file gives no LUT, whereas a missing built-in file throws IOError
        // further down.
        EXPECT_EQ(r.prepareLUT(LutUse{"custom", std::nullopt, "missing.cube", "custom LUT", s.lutPath}), std::nullopt);
        const LutUse builtin{"auto", QString("arri-logc3-awg3"), "LogC3", "r", dir.file("shipped.cube")};
        const auto first = r.prepareLUT(builtin);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, folder + "/lut-arri-logc3-awg3.cube");
        // The source is changed after the first call. The second call must return the same path
        // with the old content, which proves that the copy is made once per renderer.
        tarvotest::writeFile(dir.file("shipped.cube"), "changed");
        EXPECT_EQ(r.prepareLUT(builtin), first);
        EXPECT_EQ(tarvotest::readFile(*first), QByteArray("LUT_3D_SIZE 2\n0 0 0\n"));
        EXPECT_EQ(r.prepareLUT(std::nullopt), std::nullopt);
        EXPECT_THROW(r.prepareLUT(LutUse{"auto", QString("gone"), "Gone", "r", dir.file("gone.cube")}), IOError);

        ClipInfo pc;
        pc.colorRange = "pc";
        FrameSource limited, full;
        full.fullRange = true;
        // For a built-in LUT, either sign of full range is enough: "pc" from the probe or
        // fullRange on the frame source. A custom LUT is never pre-mapped, even with both.
        EXPECT_TRUE(ProxyRenderer::needsPreMap(builtin, limited, pc));
        EXPECT_TRUE(ProxyRenderer::needsPreMap(builtin, full, ClipInfo()));
        EXPECT_FALSE(ProxyRenderer::needsPreMap(builtin, limited, ClipInfo()));
        EXPECT_FALSE(ProxyRenderer::needsPreMap(LutUse{"custom", std::nullopt, "a", "b", QString("/a.cube")}, full, pc));

        EXPECT_EQ(r.lookFor(builtin, ClipInfo()).targetColorSpace, QString("AWG3/D65/LogC3"));
        EXPECT_TRUE(r.lookFor(builtin, ClipInfo()).lutApplied);
        EXPECT_EQ(r.lookFor(LutUse{"auto", QString("red-log3g10-rwg"), "", "", QString("/x")}, ClipInfo()).targetColorSpace, std::nullopt);
        // A custom LUT has no id, so its colour space is recognised from the file name.
        EXPECT_EQ(r.lookFor(LutUse{"custom", std::nullopt, "", "", QString("/l/ARRI_LogC4-to-Rec709.cube")}, ClipInfo()).targetColorSpace,
                  QString("AWG4/D65/LogC4"));
        EXPECT_FALSE(r.lookFor(LutUse::off("off in settings"), ClipInfo()).lutApplied);
    }
    // The block's end destroyed the renderer, and its folder with the copied LUT must go with it.
    EXPECT_FALSE(QFileInfo::exists(folder));

    ProxySettings s;
    s.lutPath = dir.file("shipped.cube");
    ProxyRenderer r(s, ExternalTools());
    EXPECT_TRUE(r.hasCustomLUT());
    // A custom LUT is copied under the fixed name look.cube, while built-in copies carry their id
    // in the name.
    EXPECT_EQ(r.prepareLUT(LutUse{"custom", std::nullopt, "shipped.cube", "custom LUT", s.lutPath}),
              r.tempDir() + "/look.cube");
}
