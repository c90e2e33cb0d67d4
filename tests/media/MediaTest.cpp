/*
 * Checks the parts of the media code that work on plain values: grouping file lists into clips,
 * reading and writing JSON records, labels and frame rates, and the choice of LUT mode. No
 * external tool runs, and the paths are invented names that need not exist. The record tests
 * mostly write with toJson(), read back with fromJson() and compare, which also shows which fields
 * are left out of the JSON. Missing required keys and wrong types must end in RecordDecodeError.
 */
#include "copy/Scanner.h"
#include "media/LutChoice.h"
#include "media/Clip.h"
#include "media/ClipContent.h"
#include "media/ClipDetector.h"
#include "media/ClipInfo.h"
#include "foundation/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// The default size is above zero because an empty .mov is not taken as a clip.
SourceFile file(const QString& path, int64_t size = 100) { return SourceFile(path, size, 0, 0); }

// Text that does not parse, or is no object, gives an empty object here, so a typo in a test reads
// like "{}".
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

QStringList paths(const QList<Clip>& clips)
{
    QStringList out;
    for (const Clip& c : clips) out.append(c.path);
    return out;
}

} // namespace

TEST(ClipDetectorTest, GroupsR3dSegmentsAndArrirawFramesAndSkipsNonClips)
{
    // The segments and frames are listed out of order to show that detect() sorts them.
    const QList<SourceFile> files{
        file("A001_C002_0101AB.RDC/A001_C002_0101AB_002.R3D", 20),
        file("A001_C002_0101AB.RDC/A001_C002_0101AB_001.R3D", 10),
        file("A001_C002_0101AB.RDC/A001_C002_0101AB_003.R3D", 30),
        file("OTHER/A001_C002_0101AB_001.R3D", 5),
        file("A_0001C001/f0002.ari", 3),
        file("A_0001C001/f0001.ari", 4),
        file("notes.xml"), file("sound.WAV"), file("still.jpg"), file("C0001.THM"),
    };
    const QList<Clip> clips = ClipDetector::detect(files);
    ASSERT_EQ(clips.size(), 3);
    const Clip& red = clips[0];
    EXPECT_EQ(red.name, "A001_C002_0101AB");
    // The path is that of the first segment after sorting, not of the first file listed; the bytes
    // add up to 20 + 10 + 30 = 60.
    EXPECT_EQ(red.path, "A001_C002_0101AB.RDC/A001_C002_0101AB_001.R3D");
    EXPECT_EQ(red.format, ClipFormat::r3d);
    EXPECT_EQ(red.segments,
              (QStringList{"A001_C002_0101AB.RDC/A001_C002_0101AB_001.R3D",
                           "A001_C002_0101AB.RDC/A001_C002_0101AB_002.R3D",
                           "A001_C002_0101AB.RDC/A001_C002_0101AB_003.R3D"}));
    EXPECT_EQ(red.bytes, 60);
    EXPECT_EQ(clips[1].name, "A_0001C001");
    // A frame sequence is addressed by its folder, whereas an R3D clip is addressed by a file.
    EXPECT_EQ(clips[1].path, "A_0001C001");
    EXPECT_EQ(clips[1].format, ClipFormat::arriraw);
    EXPECT_EQ(clips[1].segments, (QStringList{"A_0001C001/f0001.ari", "A_0001C001/f0002.ari"}));
    EXPECT_EQ(clips[1].bytes, 7);
    // The base name equals that of the first clip, but segments are grouped within one folder.
    EXPECT_EQ(clips[2].path, "OTHER/A001_C002_0101AB_001.R3D");

    EXPECT_TRUE(ClipDetector::detect(QList<SourceFile>{}).isEmpty());

    // Frames at the top form one clip without name or path; an R3D file without a segment
    // suffix is grouped under its whole base name, with the segments of that name beside it.
    const QList<Clip> top = ClipDetector::detect(QList<SourceFile>{
        file("f0002.ari", 1), file("f0001.ari", 1), file("R/B002.R3D", 4), file("R/B002_001.R3D", 2),
        file("R/B002_01.R3D", 8), file("R/B002_002.r3d", 3)});
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0].name, "");
    EXPECT_EQ(top[0].path, "");
    EXPECT_EQ(top[0].segments, (QStringList{"f0001.ari", "f0002.ari"}));
    // The lower-case .r3d belongs to the group as well, giving 4 + 2 + 3 = 9 bytes.
    EXPECT_EQ(top[1].segments, (QStringList{"R/B002.R3D", "R/B002_001.R3D", "R/B002_002.r3d"}));
    EXPECT_EQ(top[1].bytes, 9);
    // Two digits do not make a segment suffix, so this file keeps its whole name and stands alone.
    EXPECT_EQ(top[2].name, "B002_01");
}

TEST(ClipDetectorTest, SizesReservedFoldersCameraProxiesAndNaturalOrder)
{
    // Thirteen files give ten clips. The empty .mov goes, while the empty .braw stays with 0
    // bytes; _PROXY and _REPORT are skipped at the top but not below DAY1.
    const QList<Clip> clips = ClipDetector::detect(QList<SourceFile>{
        file("clip11.mov"), file("CLIP10.mov"), file("CLIP9.mov"),
        file("CLIP.MOV"), file("empty.mov", 0), file("empty.braw", 0), file("x.crm", 7),
        file("_PROXY/A001.mov"), file("_REPORT/x.mov"), file("DAY1/_PROXY/A001.mov"),
        file("XDROOT/Sub/C0001S03.MP4"), file("CLIPS/proxy/A.mov"), file("PROXY.mov"),
    });
    // Sorting ignores case and compares digits as numbers, so 9 comes before 10 and 11.
    EXPECT_EQ(paths(clips),
              (QStringList{"CLIP.MOV", "CLIP9.mov", "CLIP10.mov", "clip11.mov", "CLIPS/proxy/A.mov",
                           "DAY1/_PROXY/A001.mov", "empty.braw", "PROXY.mov", "x.crm",
                           "XDROOT/Sub/C0001S03.MP4"}));
    for (const Clip& c : clips) {
        // A folder called "proxy" marks a camera proxy, and so does the S03 file in Sub;
        // DAY1/_PROXY and a file named PROXY.mov do not.
        const bool proxy = c.path == "CLIPS/proxy/A.mov" || c.path == "XDROOT/Sub/C0001S03.MP4";
        EXPECT_EQ(c.isCameraProxy, proxy) << c.path.toStdString();
    }
    EXPECT_EQ(clips[0].name, "CLIP");
    EXPECT_EQ(clips[0].format, ClipFormat::video);
    EXPECT_EQ(clips[6].bytes, 0);
    EXPECT_EQ(clips[6].format, ClipFormat::braw);
    EXPECT_EQ(clips[8].format, ClipFormat::canonRaw);
}

TEST(ClipTest, JsonNeedsEverySixKeysAndAKnownFormat)
{
    // The size is 2^53 + 1, which a double cannot hold, so it survives only if JSON carries it as
    // an integer.
    Clip c{"A001", "DCIM/A001.mov", ClipFormat::canonRaw, {"DCIM/A001.mov"}, 9007199254740993LL, true};
    const Clip back = Clip::fromJson(c.toJson());
    EXPECT_EQ(back.toJson(), c.toJson());
    EXPECT_EQ(back.bytes, 9007199254740993LL);

    QJsonObject noProxyFlag = c.toJson();
    // A missing flag is an error and is not read as false.
    noProxyFlag.remove("isCameraProxy");
    EXPECT_THROW(Clip::fromJson(noProxyFlag), RecordDecodeError);
    QJsonObject prores = c.toJson();
    prores.insert("format", "prores");
    EXPECT_THROW(Clip::fromJson(prores), RecordDecodeError);
    EXPECT_EQ(label(ClipFormat::braw), "Blackmagic RAW");
    EXPECT_EQ(clipFormatFromRaw("Video"), std::nullopt);
}

TEST(ClipInfoTest, ReadsLenientlyButRefusesWrongTypes)
{
    const ClipInfo only = ClipInfo::fromJson(obj(R"({"codec":"h264 High","unknown":1})"));
    EXPECT_EQ(only.codec, "h264 High");
    EXPECT_EQ(only.audioChannels, 0);
    EXPECT_FALSE(only.width || only.frameRate || only.recorded);
    // Leniency covers absent and unknown keys; a number given as text is still refused.
    EXPECT_THROW(ClipInfo::fromJson(obj(R"({"width":"1920"})")), RecordDecodeError);

    ClipInfo info;
    // The stream list and the video bit rate do not survive the round trip, but the channel total
    // does.
    info.audioStreams = {2, 2};
    info.audioChannels = 4;
    info.videoBitrate = 50000000;
    // This is midnight UTC on 2000-01-01, the earliest time that is accepted. One second earlier,
    // below, is dropped without an exception.
    info.recorded = QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC);
    const ClipInfo back = ClipInfo::fromJson(info.toJson());
    EXPECT_TRUE(back.audioStreams.isEmpty());
    EXPECT_FALSE(back.videoBitrate);
    EXPECT_EQ(back.audioChannels, 4);
    EXPECT_EQ(back.recorded, info.recorded);   // exactly 2000-01-01 passes

    EXPECT_FALSE(ClipInfo::fromJson(obj(R"({"recorded":"1999-12-31T23:59:59Z"})")).recorded);
    // Computed from the current time, so the date stays in the future whenever the test runs.
    const QString future = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate);
    EXPECT_FALSE(ClipInfo::fromJson(QJsonObject{{"recorded", future}}).recorded);
}

TEST(ClipInfoTest, Labels)
{
    // A zero denominator, a second slash or no value gives an empty label. Whole rates have no
    // decimals and others have three: 24000/1001 becomes 23.976.
    struct Case { std::optional<QString> rate; QString label; };
    for (const Case& c : {Case{"0/0", ""}, Case{"", ""}, Case{"25/0", ""}, Case{"1/2/3", ""},
                          Case{std::nullopt, ""}, Case{"59.94", "59.940"}, Case{"25/1", "25"},
                          Case{"24000/1001", "23.976"}, Case{"30000/1001", "29.970"}})
        EXPECT_EQ(ClipInfo::label(c.rate), c.label) << c.rate.value_or("-").toStdString();

    ClipInfo i;
    i.captureFrameRate = "100";
    i.frameRate = "25";
    EXPECT_EQ(i.fpsSummary(), QString::fromUtf8("100 fps · playback 25"));
    EXPECT_TRUE(i.captureDiffers());
    // A difference of 0.0005 counts as equal, so a single rate is shown, and without the "fps"
    // that a lone capture rate gets below.
    i.captureFrameRate = "25.0005";
    EXPECT_EQ(i.fpsSummary(), "25");
    i.frameRate.reset();
    i.captureFrameRate = "48";
    EXPECT_EQ(i.fpsSummary(), "48 fps");
    EXPECT_EQ(ClipInfo().fpsSummary(), "");

    i.width = 1920;
    EXPECT_EQ(i.resolutionLabel(), "");
    i.height = 1080;
    EXPECT_EQ(i.resolutionLabel(), QString::fromUtf8("1920×1080"));
    EXPECT_EQ(i.durationLabel(), "");
    // Seconds are rounded before they are split: 59.5 becomes 60 and carries into the minutes.
    // 3725 is 3600 + 2·60 + 5, and hours run on past 24.
    for (auto [secs, text] : {std::pair{0.0, "0:00:00"}, {3725.4, "1:02:05"}, {59.5, "0:01:00"},
                              {90000.0, "25:00:00"}}) {
        i.duration = secs;
        EXPECT_EQ(i.durationLabel(), text);
    }
}

TEST(ClipInfoTest, RateNormalisation)
{
    EXPECT_EQ(ClipInfo::normalizeRate(QString(" 25/1\t")), "25");
    EXPECT_EQ(ClipInfo::normalizeRate(QString("24000/1001")), "24000/1001");
    // A bare 23976 is read as thousandths, 23.976, and then snapped to the exact fraction.
    EXPECT_EQ(ClipInfo::normalizeRate(QString("23976")), "24000/1001");
    EXPECT_EQ(ClipInfo::normalizeRate(QString("0")), std::nullopt);
    EXPECT_EQ(ClipInfo::normalizeRate(QString("2000000")), std::nullopt);
    EXPECT_EQ(ClipInfo::normalizeRate(QString("29.97/1")), "30000/1001");
    EXPECT_EQ(RawBackends::rational(23.98), "24000/1001");
    EXPECT_EQ(RawBackends::rational(30.0), "30");
    // 23.98 lies 0.004 from 24000/1001 and snaps to it; 119.9 lies 0.02 from 120000/1001 and stays
    // a decimal.
    EXPECT_EQ(RawBackends::rational(119.9), "119.900");
    EXPECT_EQ(RawBackends::rational(12.5), "12.500");
    EXPECT_EQ(RawBackends::rational(0.0), "0");
}

TEST(ClipContentTest, JsonAndTexts)
{
    EXPECT_THROW(ClipContent::fromJson(obj(R"({"kind":"decode"})")), RecordDecodeError);
    EXPECT_THROW(ClipContent::fromJson(obj(R"({"state":"warn","frame":"12"})")), RecordDecodeError);

    ClipContent c(ClipContent::warn);
    c.kind = "end";
    c.frame = 98;
    c.timecode = "#98";
    c.message = "decoded 98 of 100 frames";
    c.framesDecoded = 98;
    c.framesExpected = 100;
    c.jpeg = QByteArray("\xff\xd8jpeg");
    EXPECT_FALSE(c.toJson().contains("jpeg"));
    const ClipContent back = ClipContent::fromJson(c.toJson());
    // c still has its picture and back has none, so equality does not look at jpeg; that needs the
    // separate check.
    EXPECT_EQ(back, c);
    EXPECT_FALSE(back.jpeg);
    EXPECT_TRUE(back.isWarn());
    EXPECT_EQ(ClipContent::kindText(std::nullopt), "content defect");
    EXPECT_EQ(ClipContent::kindText(QString("other")), "content defect");
    EXPECT_EQ(ClipContent::kindText(QString("end")), "clip ends early");
}

TEST(LutUseTest, JsonDropsTheFileAndNeedsTheTexts)
{
    LutUse u{"auto", "arri-logc4-awg4", "ARRI LogC4", "ARRIRAW (LogC4)", "/luts/a.cube"};
    EXPECT_TRUE(u.isBuiltin());
    const LutUse back = LutUse::fromJson(u.toJson());
    EXPECT_EQ(back.file, std::nullopt);
    // The expected value loses its file first, because toJson() does not write it.
    LutUse expected = u;
    expected.file.reset();
    EXPECT_EQ(back, expected);
    // The reason is missing here, and it is required even when no LUT is used.
    EXPECT_THROW(LutUse::fromJson(obj(R"({"source":"none","name":"no LUT"})")), RecordDecodeError);

    const LutUse off = LutUse::off(LutUse::offInSettings());
    EXPECT_EQ(off.toJson(), obj(R"({"source":"none","name":"no LUT","reason":"off in settings"})"));
    EXPECT_TRUE(LutUse::isOffInSettings(off.reason));
    // The Czech wording counts as the same reason, so records that carry it are recognised too.
    EXPECT_TRUE(LutUse::isOffInSettings(QString::fromUtf8("vypnuto v nastavení")));
    EXPECT_FALSE(LutUse::isOffInSettings("camera not recognised"));
}

TEST(LutUseTest, EffectiveModeFollowsTheChosenModeThenThePath)
{
    struct Case { const char* json; LutMode mode; };
    // A known lutMode wins over any path. An unknown one, such as "sepia", is ignored and the path
    // decides. An empty path counts as none, but a single space is not trimmed and means custom.
    for (const Case& c : {Case{R"({})", LutMode::auto_},
                          Case{R"({"lutPath":""})", LutMode::auto_},
                          Case{R"({"lutPath":" "})", LutMode::custom},
                          Case{R"({"lutPath":"/luts/show.cube"})", LutMode::custom},
                          Case{R"({"lutMode":"none","lutPath":"/luts/show.cube"})", LutMode::off},
                          Case{R"({"lutMode":"builtin","lutPath":"/luts/show.cube"})", LutMode::builtin},
                          Case{R"({"lutMode":"auto","lutPath":"/luts/show.cube"})", LutMode::auto_},
                          Case{R"({"lutMode":"sepia","lutPath":"/luts/show.cube"})", LutMode::custom}}) {
        const ProxySettings settings = ProxySettings::fromJson(obj(c.json));
        EXPECT_EQ(LutResolver::effectiveMode(settings).rawValue(), c.mode.rawValue()) << c.json;
    }
}
