/*
 * Checks how the camera raw backends turn a clip into something ffmpeg can read, mostly with shell
 * scripts standing in for the vendor tools. A backend's probe runs its tool to fill a ClipInfo,
 * and source then uses that info with the settings and look to build a FrameSource, which is
 * either a feeder process piping raw frames or an intermediate movie in a fresh work folder. The
 * scripts record their arguments in a file that the next run overwrites, so a test has to read it
 * right after the call it checks. Small status or mode files switch the scripts between success
 * and failure and keep their effect until rewritten.
 */
#include "media/ARRIRAWBackend.h"
#include "media/BRAWBackend.h"
#include "media/BrawLibrary.h"
#include "media/CanonRawBackend.h"
#include "media/ProxyRenderer.h"
#include "media/R3DBackend.h"
#include "media/RawBackends.h"

#include "foundation/IO.h"
#include "foundation/Json.h"

#include "MediaFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

using namespace tarvo;
using mediatest::script;

namespace {

// Reads back what a fake tool wrote with one argument per line. Only the final newline is removed,
// so an empty last argument survives: "a\n\n" gives "a" and "". An argument that itself contains a
// newline would be split in two.
QStringList recordedArgs(const QString& file)
{
    QString text = QString::fromUtf8(tarvotest::readFile(file));
    if (text.endsWith('\n')) text.chop(1);
    return text.split('\n');
}

// Rethrows an explained failure and returns the note of a RawDecoderError (or "" for another).
QString noteOf(const std::exception_ptr& e)
{
    // The pointer must hold an exception, because rethrowing a null exception_ptr is undefined.
    try {
        std::rethrow_exception(e);
    } catch (const RawDecoderError& r) {
        return r.note;
    } catch (...) {
        return QString();
    }
}

} // namespace

// ---- Registry and shared operations ---------------------------------------------------------

TEST(RawBackendsShared, RegistryFreshFoldersAndNewestFile)
{
    const auto& all = RawBackends::all();
    // Stops the test on a wrong count, since the lines below index the list directly. The order of
    // the backends is part of what is checked.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->format(), ClipFormat::braw);
    EXPECT_EQ(all[1]->format(), ClipFormat::r3d);
    EXPECT_EQ(all[2]->format(), ClipFormat::arriraw);
    EXPECT_EQ(all[3]->format(), ClipFormat::canonRaw);
    ExternalTools everything;
    everything.brawDecoder = everything.redline = everything.artCmd = everything.ffmpeg = "/bin/true";
    // The Canon backend stays unavailable even with these four tools set, and its probe throws a
    // ToolError carrying the same text as missingHint.
    EXPECT_FALSE(all[3]->isAvailable(everything));
    EXPECT_TRUE(all[1]->isAvailable(everything));
    EXPECT_TRUE(all[2]->isAvailable(everything));
    try {
        all[3]->probe("/x.crm", everything);
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.tool, "Canon RAW");
        EXPECT_EQ(e.message, all[3]->missingHint());
    }

    tarvotest::TempDir dir;
    // The parent folder "work" does not exist yet and is created on the way. The second call with
    // the same prefix must give another folder, so two renders do not share intermediates.
    const QString a = RawBackends::freshDir(dir.path() + "/work", "r3d");
    const QString b = RawBackends::freshDir(dir.path() + "/work", "r3d");
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).fileName().contains(QRegularExpression("^r3d-[0-9A-F]{6}$")));
    EXPECT_TRUE(QDir(a).isEmpty());
    tarvotest::writeFile(dir.file("plainfile"), "x");
    // The parent is a regular file, so no folder can be made below it and the failure surfaces as
    // IOError.
    EXPECT_THROW(RawBackends::freshDir(dir.path() + "/plainfile/x", "ari"), IOError);

    tarvotest::writeFile(dir.file("n/A.MOV"), "a");
    tarvotest::writeFile(dir.file("n/B.mov"), "b");
    tarvotest::writeFile(dir.file("n/C.mxf"), "c");
    {
        // Moves A.MOV 100 s into the past, since files written in quick succession may carry the
        // same time. The file has to be open for setFileTime, and the inner scope closes it before
        // the search.
        QFile f(dir.file("n/A.MOV"));
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-100), QFileDevice::FileModificationTime);
    }
    // C.mxf was written last but has another extension, so it does not compete.
    EXPECT_EQ(RawBackends::newestFile(dir.file("n"), "mov"), dir.file("n/B.mov"));
    EXPECT_EQ(RawBackends::newestFile(dir.file("n"), "r3d"), std::nullopt);
    // A folder that does not exist counts as having no match and does not throw.
    EXPECT_EQ(RawBackends::newestFile(dir.file("missing"), "mov"), std::nullopt);
}

TEST(RawBackendsShared, BrawLibraryIsAFileInTheFirstFolderThatHasOne)
{
    tarvotest::TempDir dir;
    QDir().mkpath(dir.file("one/libBlackmagicRawAPI.so")); // a folder of that name does not count
    tarvotest::writeFile(dir.file("three/libBlackmagicRawAPI.so"), "elf");
    EXPECT_EQ(BrawLibrary::find({dir.file("one"), dir.file("two"), dir.file("three")}),
              dir.file("three/libBlackmagicRawAPI.so"));
    EXPECT_EQ(BrawLibrary::find({dir.file("one")}), std::nullopt);
    // A folder passed in by the caller is searched before the others.
    EXPECT_EQ(BrawLibrary::searchDirs("/d").first(), "/d");
}

// ---- Blackmagic RAW ---------------------------------------------------------------------------

TEST(BRAWBackendRules, ScaleStartFrameLastLineAndClipInfo)
{
    // Picks the smallest decode scale that still has at least the wanted number of lines: 2160 / 2
    // = 1080 gives half, and 2160 / 8 = 270 still covers 180. Half of 1079 falls just short of
    // 540, so the full size is kept.
    EXPECT_EQ(BRAWBackend::scale(2160, 1080), "half");
    EXPECT_EQ(BRAWBackend::scale(4320, 1080), "quarter");
    EXPECT_EQ(BRAWBackend::scale(2160, 180), "eighth");
    EXPECT_EQ(BRAWBackend::scale(1080, 1080), "full");
    EXPECT_EQ(BRAWBackend::scale(1079, 540), "full");

    // Time times rate, rounded and held inside the clip: 2.0 * 24 = 48, while 10.0 * 24 = 240
    // stops at the last index, 99. Without a rate the middle frame is taken, 100 / 2 = 50, and an
    // empty clip gives 0.
    EXPECT_EQ(BRAWBackend::startFrame(2.0, 24, 100), 48);
    EXPECT_EQ(BRAWBackend::startFrame(10.0, 24, 100), 99);
    EXPECT_EQ(BRAWBackend::startFrame(-1.0, 24, 100), 0);
    EXPECT_EQ(BRAWBackend::startFrame(2.0, 0, 100), 50);
    EXPECT_EQ(BRAWBackend::startFrame(2.0, 24, 0), 0);
    EXPECT_EQ(BRAWBackend::startFrame(1.02, 24, 100), 24);
    // 1.0625 * 24 = 25.5 goes up to 26, whereas 24.48 in the line above goes down to 24.
    EXPECT_EQ(BRAWBackend::startFrame(1.0625, 24, 100), 26);

    // Takes the last line that is not blank, trims it and removes the program's own name, so the
    // text can be placed inside a note.
    EXPECT_EQ(BRAWBackend::lastLine("frame 12\n  braw-decode: decode failed \n\n"), "decode failed");
    EXPECT_EQ(BRAWBackend::lastLine(""), "");

    // Here width and height are the size at the decode scale, and sourceWidth and sourceHeight are
    // the recorded size. The clip info must report the recorded one, so 4096 and not 512.
    const auto info = BRAWBackend::Info::fromJson(R"({"width":512,"height":270,"sourceWidth":4096,"sourceHeight":2160,
        "fps":23.976,"frames":240,"timecode":"","camera":"URSA","sensorRate":48})");
    const ClipInfo c = BRAWBackend::clipInfo(info);
    EXPECT_EQ(c.codec, QString("Blackmagic RAW"));
    EXPECT_EQ(c.width, 4096);
    // The decimal 23.976 is turned into the exact NTSC fraction, while the duration below is
    // worked out from the decimal: 240 / 23.976 is about 10.01 s.
    EXPECT_EQ(c.frameRate, QString("24000/1001"));
    EXPECT_NEAR(*c.duration, 240 / 23.976, 1e-9);
    EXPECT_EQ(c.captureFrameRate, QString("48"));
    // An empty timecode is treated as not known, and so is a gamma key that is absent from the
    // JSON.
    EXPECT_EQ(c.timecode, std::nullopt);
    EXPECT_EQ(c.gamma, std::nullopt);
    auto low = info;
    low.sensorRate = 1.5;
    EXPECT_EQ(BRAWBackend::clipInfo(low).captureFrameRate, std::nullopt);
    // The camera key is required, unlike gamma and sensorRate; the next check shows that a number
    // given as text is refused as well.
    EXPECT_THROW(BRAWBackend::Info::fromJson(R"({"width":1,"height":1,"sourceWidth":1,"sourceHeight":1,"fps":25,"frames":1,"timecode":""})"),
                 Json::DecodeError);
    EXPECT_THROW(BRAWBackend::Info::fromJson(R"({"width":"1","height":1,"sourceWidth":1,"sourceHeight":1,"fps":25,"frames":1,"timecode":"","camera":""})"),
                 Json::DecodeError);
}

// Sets up a fake braw-decode that answers --info with JSON and otherwise writes zero-filled
// frames, at 6 bytes per pixel for the size that belongs to --scale. It writes three frames, or
// one when --start follows the scale, so it depends on the argument order the backend uses. A
// non-zero number in the status file makes it print two error lines and exit with that number.
class FakeBrawDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The decoder lives in its own folder with the library; the tool folder holds a link.
        const QString real = dir.file("bmd");
        tarvotest::writeFile(real + "/libBlackmagicRawAPI.so", "elf");
        decoder = script(real, "braw-decode", QString(R"(
printf '%s\n' "$@" > '%1'
status=$(cat '%2' 2>/dev/null || echo 0)
if [ "$status" != 0 ]; then echo "frame 12" >&2; echo "braw-decode: decode failed" >&2; exit $status; fi
prev=""; for a in "$@"; do [ "$prev" = "--scale" ] && s="$a"; prev="$a"; done
case "$s" in full) w=4096; h=2160;; half) w=2048; h=1080;; quarter) w=1024; h=540;; eighth) w=512; h=270;; esac
if [ "$1" = "--info" ]; then
  printf '{"width":%d,"height":%d,"sourceWidth":4096,"sourceHeight":2160,"fps":25,"frames":3,"timecode":"01:00:00:00","camera":"Pocket 6K","gamma":"Blackmagic Design Film","colorScienceGen":5}\n' $w $h
  exit 0
fi
count=3; [ "$3" = "--start" ] && count=1
head -c $((w * h * 6 * count)) /dev/zero
)").arg(dir.file("args"), dir.file("status")));
        QDir().mkpath(dir.file("bin"));
        // The tool path is a link in another folder than the library, so the backend has to follow
        // the link to find the library.
        QFile::link(decoder, dir.file("bin/braw-decode"));
        tools.brawDecoder = dir.file("bin/braw-decode");
    }
    // The status holds for later runs too, until failWith is called again; 0 brings back success.
    void failWith(int status) { tarvotest::writeFile(dir.file("status"), QByteArray::number(status)); }

    tarvotest::TempDir dir;
    QString decoder;
    ExternalTools tools;
    BRAWBackend backend;
};

TEST_F(FakeBrawDecode, ProbeAndFramesDriveTheDecoderAsAgreed)
{
    ASSERT_TRUE(backend.isAvailable(tools)); // library found beside the linked program
    const ClipInfo info = backend.probe("/card/A001.braw", tools);
    // The probe asks for the smallest scale, which costs nothing here because the recorded size is
    // reported separately from the scaled one.
    EXPECT_EQ(recordedArgs(dir.file("args")), (QStringList{"--info", "--scale", "eighth", "/card/A001.braw"}));
    EXPECT_EQ(info.height, 2160);
    EXPECT_EQ(info.frameRate, QString("25"));
    EXPECT_EQ(info.timecode, QString("01:00:00:00"));

    ProxySettings settings;
    settings.height = 540;
    const FrameSource src = backend.source("/card/A001.braw", info, settings, RawLook(), tools, dir.path(),
                                           std::nullopt, {});
    // source runs --info again at the scale it chose, to learn the exact frame size. For 540 lines
    // that is quarter, 2160 / 4 = 540.
    EXPECT_EQ(recordedArgs(dir.file("args")), (QStringList{"--info", "--scale", "quarter", "/card/A001.braw"}));
    // Raw video has no header, so pixel format, size and rate must be given before the input, and
    // they must match what the feeder writes. The "-" reads the frames from standard input.
    EXPECT_EQ(src.inputArgs, (QStringList{"-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "1024x540", "-r", "25", "-i", "-"}));
    EXPECT_TRUE(src.fullRange);
    // The pipe carries pictures only, and nothing is written to disk, so there is no audio to take
    // from it and nothing to clean up.
    EXPECT_FALSE(src.audioFromInput);
    EXPECT_TRUE(src.cleanup.isEmpty());
    ASSERT_TRUE(src.feeder);
    EXPECT_EQ(src.feeder->arguments(), (QStringList{"--scale", "quarter", "/card/A001.braw"}));

    // The feeder's frames are exactly what ffmpeg is told to expect.
    src.feeder->captureStdout();
    src.feeder->launch();
    src.feeder->waitFinished();
    const QByteArray frames = src.feeder->output();
    // Three frames of 1024 x 540 pixels with three 16-bit channels, 6 bytes per pixel, make
    // 9,953,280 bytes.
    EXPECT_EQ(frames.size(), 1024 * 540 * 6 * 3);
    if (mediatest::haveFfmpeg()) {
        QStringList args{"-hide_banner", "-nostats"};
        args += src.inputArgs;
        args << "-f" << "null" << "-";
        const auto r = tarvotest::run("ffmpeg", args, {}, frames);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // ffmpeg pads its frame counter to five places, hence the spaces. A wrong size or pixel
        // format would change the number of frames it counts.
        EXPECT_TRUE(r.err.contains("frame=    3")) << r.err.toStdString();
    }

    // One frame for a thumbnail: the 180-line scale and the frame at 0.1 s.
    const FrameSource one = backend.source("/card/A001.braw", info, settings, RawLook(), tools, dir.path(), 0.1, {});
    // 0.1 s at 25 fps is frame 2.5, and the last index of a 3-frame clip is 2, so the start is 2
    // whichever way the half is rounded.
    EXPECT_EQ(one.feeder->arguments(), (QStringList{"--scale", "eighth", "--start", "2", "--count", "1", "/card/A001.braw"}));
    EXPECT_EQ(one.inputArgs[5], "512x270");
}

// Checks that only a plain number or a fraction is passed on as the rate. Text with anything
// appended is dropped as a whole and 25 is used, so extra words in the metadata cannot end up
// among ffmpeg's options. Index 7 of the input arguments is the value after -r.
TEST_F(FakeBrawDecode, RatesOfAnotherFormNeverReachFfmpeg)
{
    ClipInfo info;
    info.frameRate = "25 -vf drawtext=text=x";
    const FrameSource src = backend.source("/c.braw", info, ProxySettings(), RawLook(), tools, dir.path(), std::nullopt, {});
    EXPECT_EQ(src.inputArgs[7], "25");
    info.frameRate = "24000/1001";
    EXPECT_EQ(backend.source("/c.braw", info, ProxySettings(), RawLook(), tools, dir.path(), std::nullopt, {}).inputArgs[7],
              "24000/1001");
}

TEST_F(FakeBrawDecode, KnownStatusesAreExplained)
{
    // The notes name the library by its real folder, not by the folder of the link.
    const QString lib = dir.file("bmd/libBlackmagicRawAPI.so");
    struct Case {
        int status;
        QString note;
    };
    const Case cases[] = {
        {3, "Blackmagic RAW: cannot use the library " + lib + " — install the current Blackmagic RAW Player"},
        {4, "Blackmagic RAW: cannot open the clip — it is damaged, or the library " + lib
                + " is older than the camera (install the current Blackmagic RAW Player)"},
        {5, "Blackmagic RAW: could not decode a frame of the clip (decode failed)"},
    };
    // The fake prints the same error lines for these statuses, so the differing notes come from
    // the exit number alone. Only status 5 quotes the decoder's last line.
    for (const Case& c : cases) {
        failWith(c.status);
        try {
            backend.probe("/card/A.braw", tools);
            FAIL();
        } catch (const RawDecoderError& e) {
            EXPECT_EQ(e.description(), c.note);
            EXPECT_EQ(e.decoderError.status, c.status);
        }
    }
    // Status 2 is not in the table above and still has to surface as a ToolError.
    failWith(2);
    EXPECT_THROW(backend.probe("/card/A.braw", tools), ToolError);

    // Without a library found, the bare name; a feeder failure is explained the same way.
    const BRAWBackend noLibrary([](const QString&) { return std::optional<QString>(); });
    EXPECT_EQ(noteOf(noLibrary.explain(ToolError("braw-decode", 3, ""), tools)),
              "Blackmagic RAW: cannot use the library libBlackmagicRawAPI.so — install the current Blackmagic RAW Player");
    // With no decoder output to quote, the brackets stay empty.
    EXPECT_EQ(noteOf(backend.explain(ToolError("braw-decode", 5, ""), tools)),
              "Blackmagic RAW: could not decode a frame of the clip ()");
    failWith(0);
    // A feeder runs only after source has returned, so its failure cannot be thrown from there.
    // The FrameSource carries explainFeederError for whoever runs the feeder.
    const FrameSource src = backend.source("/c.braw", ClipInfo(), ProxySettings(), RawLook(), tools, dir.path(), std::nullopt, {});
    EXPECT_EQ(noteOf(src.explainFeederError(ToolError("braw-decode", 4, ""))).left(41), "Blackmagic RAW: cannot open the clip — it");
    // The decoder program is set, but without its library the backend does not count as available.
    EXPECT_FALSE(noLibrary.isAvailable(tools));
}

// Checks that the user-facing note does not swallow the technical cause. The caller gets a
// RawDecoderError, while the log callback, set before the probe, receives one line with the exit
// number and both error lines joined by " | ".
TEST_F(FakeBrawDecode, RendererLogsTheDecoderFailureBehindTheNote)
{
    tools.ffmpeg = "/usr/bin/ffmpeg";
    failWith(4);
    ProxyRenderer renderer(ProxySettings(), tools);
    QStringList lines;
    renderer.log = [&](const QString& l) { lines << l; };
    const Clip clip{"A001", "A001.braw", ClipFormat::braw, {"A001.braw"}, 1, false};
    EXPECT_THROW(renderer.probe(clip, "/card"), RawDecoderError);
    EXPECT_EQ(lines, (QStringList{"braw-decode failed (exit 4): frame 12 | braw-decode: decode failed"}));
}

// ---- RED R3D ------------------------------------------------------------------------------

TEST(R3DBackendRules, MetadataTable)
{
    // Project FPS gives the playback rate and Record FPS the capture rate, with a trailing unit
    // ignored. Abs TC wins over the later Timecode line, and a line without a colon is skipped.
    const ClipInfo i = R3DBackend::parseMeta("Frame Width: 8192\nFrame Height: 4320\nRecord FPS: 23.976\n"
                                             "Project FPS: 23.976 fps\nTotal Frames: 240\nAbs TC: 01:00:00:00\n"
                                             "Camera Model: V-RAPTOR\nno colon here\nTimecode: 02:00:00:00\n");
    EXPECT_EQ(i.codec, QString("REDCODE RAW"));
    EXPECT_EQ(i.width, 8192);
    EXPECT_EQ(i.height, 4320);
    EXPECT_EQ(i.captureFrameRate, QString("24000/1001"));
    EXPECT_EQ(i.frameRate, QString("24000/1001"));
    EXPECT_EQ(i.frames, 240);
    EXPECT_NEAR(*i.duration, 240 / 23.976, 1e-9);
    EXPECT_EQ(i.timecode, QString("01:00:00:00"));
    EXPECT_EQ(i.camera, QString("V-RAPTOR"));

    // Thousands commas and units are removed from numbers, so "4,096 px" reads as 4096.
    EXPECT_EQ(R3DBackend::parseMeta("Image Width: 4,096 px").width, 4096);
    EXPECT_EQ(R3DBackend::parseMeta("  FPS : 25").frameRate, QString("25"));
    const ClipInfo sensor = R3DBackend::parseMeta("Sensor FPS: 50\nTotal Frames: 100");
    EXPECT_EQ(sensor.captureFrameRate, QString("50"));
    // When only a sensor rate is given, it also serves as the playback rate.
    EXPECT_EQ(sensor.frameRate, QString("50"));
    // An empty timecode does not block the search; the edge timecode is used instead. Keys match
    // in lower case too.
    EXPECT_EQ(R3DBackend::parseMeta("FPS: 25\ntimecode:\nEdge TC: 03:00:00:00").timecode, QString("03:00:00:00"));
    // A frame count without any rate is not reported.
    EXPECT_EQ(R3DBackend::parseMeta("Total Frames: 240").frames, std::nullopt);
    // A timecode followed by other text is refused as a whole, not shortened to its valid
    // beginning.
    EXPECT_EQ(R3DBackend::parseMeta("FPS: 25\nAbs TC: 01:00:00:00;rm -rf").timecode, std::nullopt);

    // The wanted height comes first here, the reverse of BRAWBackend::scale. A quarter of 4320
    // gives "4", a half of 2160 gives "3" and the full size gives "1".
    EXPECT_EQ(R3DBackend::resolution(1080, 4320), "4");
    EXPECT_EQ(R3DBackend::resolution(1080, 2160), "3");
    EXPECT_EQ(R3DBackend::resolution(1080, 1080), "1");
    // Without a known source height the answers are those for a 4320-line source: 2160 is half of
    // it, 1080 a quarter.
    EXPECT_EQ(R3DBackend::resolution(2160, std::nullopt), "3");
    EXPECT_EQ(R3DBackend::resolution(1080, std::nullopt), "4");
    EXPECT_EQ(R3DBackend::resolution(4320, std::nullopt), "1");
}

// Runs the backend against a fake REDline that prints metadata when its third argument is
// --printMeta and otherwise writes two movies into the output folder. It covers the exact command,
// the choice and removal of the intermediate, and four ways to fail: a thumbnail request, no
// output, a hang and an error exit.
TEST(R3DBackendRules, FakeREDlineProbeRenderAndFailures)
{
    tarvotest::TempDir dir;
    const QString redline = script(dir.path(), "REDline", QString(R"(
printf '%s\n' "$@" > '%1'
if [ "$3" = "--printMeta" ]; then printf 'Frame Width: 6144\nFrame Height: 3240\nProject FPS: 25\n'; exit 0; fi
mode=$(cat '%2' 2>/dev/null)
[ "$mode" = fail ] && { echo "cannot decode" >&2; exit 7; }
[ "$mode" = none ] && exit 0
touch -d '2020-01-01' "$4/older.mov"
echo movie > "$4/intermediate.mov"
)").arg(dir.file("args"), dir.file("mode")));
    ExternalTools tools;
    tools.redline = redline;
    const R3DBackend backend;
    const ClipInfo info = backend.probe("/card/A.RDC/A_001.R3D", tools);
    EXPECT_EQ(recordedArgs(dir.file("args")), (QStringList{"--i", "/card/A.RDC/A_001.R3D", "--printMeta", "1"}));
    EXPECT_EQ(info.height, 3240);

    const QString temp = dir.file("render");
    RawLook look;
    look.lutApplied = true;
    const FrameSource src = backend.source("/card/A.RDC/A_001.R3D", info, ProxySettings(), look, tools, temp, std::nullopt, {});
    const QStringList args = recordedArgs(dir.file("args"));
    // Checked with ASSERT because the work folder is taken from index 3 next. Its name is partly
    // random, so the expected command has to be built from the recorded one.
    ASSERT_EQ(args.size(), 19);
    const QString work = args[3];
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith("r3d-"));
    // The resolution is "3" because half of 3240 is 1620 and still covers the default 1080 lines,
    // while a quarter, 810, would not.
    EXPECT_EQ(args, (QStringList{"--i", "/card/A.RDC/A_001.R3D", "--outDir", work, "--o", "intermediate", "--format", "201",
                                 "--PRcodec", "2", "--res", "3", "--useMeta", "--colorSciVersion", "3", "--colorSpace", "25",
                                 "--gammaCurve", "34"}));
    EXPECT_EQ(src.inputArgs, (QStringList{"-i", work + "/intermediate.mov"})); // the newer of the two movies
    EXPECT_TRUE(src.audioFromInput);
    EXPECT_EQ(src.cleanup, QStringList{work});
    // The work folder stays until removeIntermediates is called, since ffmpeg reads the movie from
    // it after source has returned.
    src.removeIntermediates();
    EXPECT_FALSE(QFileInfo::exists(work));

    try {
        // A single frame at a given time is refused for this format; the error says that the
        // thumbnail is to come from the proxy.
        backend.source("/c.R3D", info, ProxySettings(), RawLook(), tools, temp, 1.0, {});
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description(), "REDline failed (exit -1): thumbnail from proxy");
    }
    // The tool exits with 0 but leaves no movie. That still has to be an error, reported with
    // status -1 because the tool gave no failing status of its own.
    tarvotest::writeFile(dir.file("mode"), "none");
    try {
        backend.source("/c.R3D", info, ProxySettings(), RawLook(), tools, temp, std::nullopt, {});
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.status, -1);
        EXPECT_TRUE(e.message.startsWith("no output in " + temp + "/r3d-"));
    }
    // A metadata print that hangs is stopped and reported.
    ExternalTools hanging;
    // exec replaces the shell with sleep, so stopping the process stops the sleep itself and
    // leaves no child behind.
    hanging.redline = script(dir.path(), "hung/REDline", "exec sleep 1000");
    try {
        // The limit is 0.3 s to keep the test short; the message shows whole seconds, hence "0 s".
        R3DBackend(0.3).probe("/c.R3D", hanging);
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description(), "REDline failed (exit -1): no response within 0 s — stopped");
    }
    tarvotest::writeFile(dir.file("mode"), "fail");
    try {
        backend.source("/c.R3D", info, ProxySettings(), RawLook(), tools, temp, std::nullopt, {});
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description(), "REDline failed (exit 7): cannot decode");
    }
}

// ---- ARRIRAW ------------------------------------------------------------------------------

TEST(ARRIRAWBackendRules, MetadataParse)
{
    // Text that is not a JSON object would become an empty object here, so a typo in a sample
    // shows up as unset fields and not as a parse error.
    const auto parse = [](const char* json) {
        return ARRIRAWBackend::parse(QJsonDocument::fromJson(json).object());
    };
    // The keys sit at different depths, and the samples further down move them again, so the
    // parser has to find them by name wherever they are nested. Timecode and sensor rate come from
    // the first frame entry that has them.
    const ClipInfo i = parse(R"({"clipBasedMetadata":{"cameraModel":"ALEXA 35","clipDuration":240,
        "sceneColorEncodingTransferCurve":"LogC4","anamorphicSqueezeFactor":1300,
        "nativePictureEssenceDescriptor":{"file":{"sampleRate":"25/1"}},
        "storedSize":{"width":4608,"height":3164},"nativeSoundEssenceDescriptorList":{"blockAlign":6}},
        "frameBasedMetadata":{"frames":[{"timecode":"01:00:00:00","sensorSampleRate":"50/1"},{"timecode":"01:00:00:01"}]}})");
    EXPECT_EQ(i.codec, QString("ARRIRAW"));
    EXPECT_EQ(i.camera, QString("ALEXA 35"));
    EXPECT_EQ(i.frames, 240);
    EXPECT_EQ(i.frameRate, QString("25"));
    EXPECT_EQ(i.captureFrameRate, QString("50"));
    EXPECT_EQ(i.timecode, QString("01:00:00:00"));
    EXPECT_EQ(i.width, 4608);
    EXPECT_EQ(i.logEncoding, QString("LogC4"));
    // A squeeze is given either in thousandths or as a factor: 1300 and 1.3 both mean 1.3. The
    // values 1000 and 1.0 mean no squeeze and leave the field unset.
    EXPECT_DOUBLE_EQ(*i.squeeze, 1.3);
    // A block of 6 bytes at three bytes per channel gives 2 channels.
    EXPECT_EQ(i.audioChannels, 2);

    // A clipDuration of 1 is not taken as the frame count.
    EXPECT_EQ(parse(R"({"a":{"clipDuration":1,"nativePictureEssenceDescriptor":{"file":{"sampleRate":"24000/1001"}}}})").frames, std::nullopt);
    EXPECT_EQ(parse(R"({"nativePictureEssenceDescriptor":{"file":{"sampleRate":"24000/1001"}}})").frameRate, QString("24000/1001"));
    // The picture sample rate must be text holding a number or fraction, so a bare 25 is ignored.
    // The sensor rate further down does accept a bare number.
    EXPECT_EQ(parse(R"({"nativePictureEssenceDescriptor":{"file":{"sampleRate":25}}})").frameRate, std::nullopt);
    EXPECT_EQ(parse(R"({"nativePictureEssenceDescriptor":{"file":{"sampleRate":"25[x];"}}})").frameRate, std::nullopt);
    EXPECT_EQ(parse(R"({"squeeze":1.0})").squeeze, std::nullopt);
    EXPECT_EQ(parse(R"({"squeeze":1000})").squeeze, std::nullopt);
    EXPECT_DOUBLE_EQ(*parse(R"({"squeeze":1.3})").squeeze, 1.3);
    EXPECT_EQ(parse(R"({"sensorSampleRate":25})").captureFrameRate, QString("25"));
    EXPECT_EQ(parse(R"({"displayRect":{"width":3840}})").width, 3840);
}

// Covers the choice of colour space, the art-cmd command line with and without a crop, and the
// shortening of the tool's log. A LUT file name that mentions LogC4 or LogC3 decides the colour
// space; without a LUT the clip's log encoding or camera does, and with nothing known it is LogC3.
TEST(ARRIRAWBackendRules, ColorSpaceArgsAndLogTail)
{
    ClipInfo none;
    EXPECT_EQ(ARRIRAWBackend::colorSpace(QString("/l/ARRI_LogC4-to-Rec709.cube"), none), "AWG4/D65/LogC4");
    EXPECT_EQ(ARRIRAWBackend::colorSpace(QString("/l/K1S1_LogC3_Rec709.cube"), none), "AWG3/D65/LogC3");
    ClipInfo c4;
    c4.logEncoding = "LogC4";
    EXPECT_EQ(ARRIRAWBackend::colorSpace(std::nullopt, c4), "AWG4/D65/LogC4");
    ClipInfo a35, lf;
    a35.camera = "ALEXA 35";
    lf.camera = "ALEXA Mini LF";
    EXPECT_EQ(ARRIRAWBackend::colorSpace(std::nullopt, a35), "AWG4/D65/LogC4");
    EXPECT_EQ(ARRIRAWBackend::colorSpace(std::nullopt, lf), "AWG3/D65/LogC3");
    EXPECT_EQ(ARRIRAWBackend::colorSpace(std::nullopt, none), "AWG3/D65/LogC3");

    const QStringList fixed{"process", "--input", "in", "--video-codec", "prores422lt", "--deflip", "--output", "out"};
    ClipInfo clip;
    clip.width = 4448;
    clip.height = 3096;
    ProxySettings s;
    auto a = ARRIRAWBackend::args("in", "out", clip, s, RawLook(), "p.json");
    // With no LUT applied the look stored in the clip is kept. With one, the next case asks for a
    // log colour space instead.
    EXPECT_EQ(a.arguments, (fixed + QStringList{"--output-height", "1080", "--embedded-look"}));
    EXPECT_FALSE(a.parameters);
    EXPECT_FALSE(a.cropped);

    clip.squeeze = 2.0;
    a = ARRIRAWBackend::args("in", "out", clip, s, RawLook{true, std::nullopt}, "p.json");
    // The squeeze of 2.0 adds --desqueeze. The clip names neither encoding nor camera, so the
    // colour space falls back to LogC3.
    EXPECT_EQ(a.arguments, (fixed + QStringList{"--desqueeze", "--output-height", "1080", "--target-colorspace", "AWG3/D65/LogC3"}));

    // A frame-line crop that gives (100, 50, 3000, 1688) on the desqueezed 6000 x 1788 picture.
    clip.width = 3000;
    clip.height = 1788;
    s.frameAspect = 3000.0 / 1688.0;
    s.frameScale = 1.0;
    // The crop is worked out on the desqueezed picture, 3000 * 2.0 = 6000 wide. At scale 1.0 the
    // height limits, because 6000 / 1788 is wider than the wanted aspect.
    const auto rect = s.frameCrop(6000, 1788);
    ASSERT_TRUE(rect);
    a = ARRIRAWBackend::args("in", "out", clip, s, RawLook(), "p.json");
    EXPECT_TRUE(a.cropped);
    // A crop goes through the parameter file, which also carries the output size, so --desqueeze
    // and --output-height are no longer on the command line.
    EXPECT_EQ(a.arguments, (fixed + QStringList{"--parameters", "p.json", "--embedded-look"}));
    const QJsonObject p = QJsonDocument::fromJson(*a.parameters).object();
    const QJsonObject crop = p["inputCrop"].toObject(), out = p["outputScaling"].toObject();
    // The overrides count stored pixels, which are still squeezed, so horizontal values are
    // divided by 2.0 and the lowest bit is cleared to make them even. The height is not squeezed
    // and stays as it is.
    EXPECT_EQ(crop["displayXOffsetOverride"].toInt(), (int(rect->x / 2.0)) & ~1);
    EXPECT_EQ(crop["displayWidthOverride"].toInt(), (int(rect->w / 2.0)) & ~1);
    EXPECT_EQ(crop["displayHeightOverride"].toInt(), rect->h);
    EXPECT_EQ(out["targetHeight"].toInt(), 1080);
    const int w = crop["displayWidthOverride"].toInt();
    // The target width undoes the squeeze and scales to 1080 lines; halving, rounding and doubling
    // gives the nearest even number.
    EXPECT_EQ(out["targetWidth"].toInt(), 2 * int(std::round(2.0 * w * 1080 / rect->h / 2)));

    // The time stamp and program tag are removed, and the error line is returned without the info
    // line before it.
    EXPECT_EQ(ARRIRAWBackend::logTail("[2024-05-01 10:00:00.000] [art] [info] start\n"
                                      "[2024-05-01 10:00:01.000] [art] [error] cannot open clip\n\n"),
              "[error] cannot open clip");
    // Without an error line the last three lines are joined, so "a" is dropped. Windows line ends
    // are accepted.
    EXPECT_EQ(ARRIRAWBackend::logTail("a\r\nb\nc\nd"), "b | c | d");
    EXPECT_EQ(ARRIRAWBackend::logTail(""), "");
}

// Checks both ways to count frames. A folder is counted by its .ari files, so notes.txt adds
// nothing to the 24. For a single file the length comes from ffprobe and is multiplied by the
// given rate, 2.0 s * 25 = 50; without a rate or without ffprobe there is no count.
TEST(ARRIRAWBackendRules, FrameCountFromFolderOrFfprobe)
{
    tarvotest::TempDir dir;
    for (int i = 0; i < 24; ++i) tarvotest::writeFile(dir.file(QString("A_0001C001/f%1.ari").arg(i)), "x");
    tarvotest::writeFile(dir.file("A_0001C001/notes.txt"), "x");
    EXPECT_EQ(ARRIRAWBackend::frameCount(dir.file("A_0001C001"), 24, ExternalTools()), 24);
    EXPECT_EQ(ARRIRAWBackend::frameCount(dir.file("empty.mxf"), 24, ExternalTools()), std::nullopt);
    if (!mediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ASSERT_TRUE(mediatest::makeClip(dir.file("C.mxf"), {}, 2.0));
    ExternalTools tools;
    tools.ffprobe = "/usr/bin/ffprobe";
    EXPECT_EQ(ARRIRAWBackend::frameCount(dir.file("C.mxf"), 25, tools), 50);
    EXPECT_EQ(ARRIRAWBackend::frameCount(dir.file("C.mxf"), std::nullopt, tools), std::nullopt);
}

// Runs the ARRIRAW backend against a fake art-cmd that also records its working folder. It follows
// one clip through the metadata export and the conversion, then uses the mode file to provoke
// failures, and finally lets the renderer retry an MXF clip as ARRIRAW. The fake writes its log to
// standard output, so the error texts expected below show that this stream is read.
TEST(ARRIRAWBackendRules, FakeArtCmdExportProcessAndReclassify)
{
    tarvotest::TempDir dir;
    const QString artCmd = script(dir.path(), "art-cmd", QString(R"(
printf '%s\n' "$@" > '%1'
pwd > '%2'
out=""; prev=""
for a in "$@"; do [ "$prev" = "--output" ] && out="$a"; prev="$a"; done
mode=$(cat '%3' 2>/dev/null)
if [ "$1" = export ]; then
  [ "$mode" = array ] && { echo '[1]' > "$out"; exit 0; }
  echo '{"cameraModel":"ALEXA Mini LF","clipDuration":48,"storedSize":{"width":4448,"height":3096},"nativePictureEssenceDescriptor":{"file":{"sampleRate":"24/1"}}}' > "$out"
  exit 0
fi
echo "[2024-05-01 10:00:00.000] [art] [info] processing"
[ "$mode" = fail ] && { echo "[2024-05-01 10:00:01.000] [art] [error] cannot open clip"; exit 2; }
[ "$mode" = none ] && exit 0
echo mxf > "$out"
)").arg(dir.file("args"), dir.file("cwd"), dir.file("mode")));
    ExternalTools tools;
    tools.artCmd = artCmd;
    tools.ffmpeg = "/usr/bin/ffmpeg";
    const ARRIRAWBackend backend;

    const ClipInfo info = backend.probe("/card/A_0001C001", tools);
    const QStringList exportArgs = recordedArgs(dir.file("args"));
    // Stops here on a wrong count, since index 4 is used next to get the export's random file
    // name.
    ASSERT_EQ(exportArgs.size(), 11);
    EXPECT_TRUE(exportArgs[4].startsWith(QDir::tempPath() + "/art-meta-") && exportArgs[4].endsWith(".json"));
    EXPECT_EQ(exportArgs, (QStringList{"export", "--input", "/card/A_0001C001", "--output", exportArgs[4], "--skip-audio",
                                       "--skip-look", "--start", "0", "--duration", "1"}));
    EXPECT_FALSE(QFileInfo::exists(exportArgs[4])); // the export is deleted after reading
    // The working folder is the temporary folder for the export and the work folder for the
    // conversion, so neither runs in the folder the application was started from.
    EXPECT_EQ(tarvotest::readFile(dir.file("cwd")).trimmed(), QDir::tempPath().toUtf8());
    EXPECT_EQ(info.frames, 48);
    // 48 frames at 24 fps make 2.0 s.
    EXPECT_DOUBLE_EQ(*info.duration, 2.0);
    EXPECT_EQ(info.frameRate, QString("24"));

    const QString temp = dir.file("render");
    const FrameSource src = backend.source("/card/A_0001C001", info, ProxySettings(), RawLook(), tools, temp, std::nullopt, {});
    const QStringList args = recordedArgs(dir.file("args"));
    // Index 7 is the value after --output; its folder is the fresh work folder.
    const QString work = QFileInfo(args[7]).path();
    EXPECT_TRUE(QFileInfo(work).fileName().startsWith("ari-"));
    EXPECT_EQ(args, (QStringList{"process", "--input", "/card/A_0001C001", "--video-codec", "prores422lt", "--deflip", "--output",
                                 work + "/intermediate.mxf", "--output-height", "1080", "--embedded-look"}));
    EXPECT_EQ(tarvotest::readFile(dir.file("cwd")).trimmed(), work.toUtf8());
    EXPECT_EQ(src.inputArgs, (QStringList{"-i", work + "/intermediate.mxf"}));
    EXPECT_TRUE(src.audioFromInput);
    EXPECT_FALSE(src.alreadyCropped);

    // Sets the fake's mode, runs a conversion and compares the whole error text. The mode stays
    // set after the call, so later steps have to write it again.
    const auto fails = [&](const char* mode, const QString& description) {
        tarvotest::writeFile(dir.file("mode"), mode);
        try {
            backend.source("/card/A_0001C001", info, ProxySettings(), RawLook(), tools, temp, std::nullopt, {});
            ADD_FAILURE() << mode;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.description(), description);
        }
    };
    fails("fail", "art-cmd failed (exit 2): [error] cannot open clip");
    // Exit 0 is not enough: the output file must exist. The end of the log is added to the message
    // because it may hold the only clue.
    fails("none", "art-cmd failed (exit 0): no output file: [info] processing");
    EXPECT_THROW(backend.source("/c", info, ProxySettings(), RawLook(), tools, temp, 2.0, {}), ToolError);

    // An MXF file that ffmpeg could not read is tried as ARRIRAW; a .mov never is.
    tarvotest::writeFile(dir.file("mode"), "");
    ProxyRenderer renderer(ProxySettings(), tools);
    const Clip mxf{"A", "CLIPS/A.MXF", ClipFormat::video, {"CLIPS/A.MXF"}, 1, false};
    // The result pairs the clip, now marked as ARRIRAW but with its path unchanged, with the info
    // from the new probe. This saves the caller a second probe.
    const auto again = renderer.reclassifyUndecodableMXF(mxf, "/card");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first.format, ClipFormat::arriraw);
    EXPECT_EQ(again->first.path, "CLIPS/A.MXF");
    EXPECT_EQ(again->second.width, 4448);
    Clip mov = mxf;
    mov.path = "CLIPS/A.mov";
    EXPECT_FALSE(renderer.reclassifyUndecodableMXF(mov, "/card"));
    tarvotest::writeFile(dir.file("mode"), "array");
    // The export succeeds but holds a JSON array instead of an object, so the clip is not
    // reclassified and nothing is thrown. The direct probe below reports the same case as
    // unreadable metadata.
    EXPECT_FALSE(renderer.reclassifyUndecodableMXF(mxf, "/card"));
    try {
        backend.probe("/card/A_0001C001", tools);
        FAIL();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description(), "art-cmd failed (exit -1): unreadable metadata");
    }
}
