// The rules of a render that need no ffmpeg: progress lines, the decoding check, filter texts,
// thumbnail positions, burn-in sizes, proxy names and layouts, and the copies that never replace.

#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "support/HeldFolder.h"
#include "platform/PathText.h"

#include "media/ContentCheck.h"
#include "media/FFmpegWatch.h"
#include "media/FilterGraph.h"
#include "media/ProxyCopy.h"
#include "media/ProxyPaths.h"
#include "media/ProxyRenderer.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/Timecode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Only what a test passes is set. Left-out arguments give 25 fps, no timecode and no duration, and
// an empty optional for the rate stands for a clip whose rate is unknown.
ClipInfo infoOf(std::optional<int64_t> frames, std::optional<QString> tc = std::nullopt,
                std::optional<QString> rate = QStringLiteral("25"), std::optional<double> duration = std::nullopt)
{
    ClipInfo info;
    info.frames = frames;
    info.timecode = tc;
    info.frameRate = rate;
    info.duration = duration;
    return info;
}

// The name is the file name less its last extension, so "CLIPS/A001C001.mov" gives "A001C001".
// Only the text of the path is used here; no file has to exist.
Clip clipAt(const QString& path)
{
    return Clip{QFileInfo(path).completeBaseName(), path, ClipFormat::video, {path}, 1, false};
}

} // namespace

// The time of each line is passed in rather than read from a clock, so a stall can be tested
// without waiting.
TEST(ProgressWatch, OnlyHeadwayCounts)
{
    const auto start = Clock::now();
    ProgressWatch watch(start);
    // Zero counters and "progress=continue" may be written while nothing has been rendered yet. If
    // they counted, a render that never got started would look alive.
    EXPECT_FALSE(watch.advanced("frame=0", start));
    EXPECT_FALSE(watch.advanced("out_time_us=0", start));
    EXPECT_FALSE(watch.advanced("progress=continue", start));
    EXPECT_FALSE(watch.state().advancedOnce);

    const auto later = start + std::chrono::seconds(1);
    EXPECT_TRUE(watch.advanced("frame=24", later));
    // The padding around the number is accepted, and 25 is above the 24 seen before. The same 25
    // on the next line is no headway, because only a growing value counts.
    EXPECT_TRUE(watch.advanced("frame= 25 ", later));
    EXPECT_FALSE(watch.advanced("frame=25", later));
    EXPECT_FALSE(watch.advanced("out_time_us=N/A", later));
    // Values that are no usable count are passed over without changing the state: "N/A", a
    // negative time, a fraction, and a frame number of twenty digits, which does not fit in 64
    // bits.
    EXPECT_FALSE(watch.advanced("out_time_us=-9223372036854775807", later));
    EXPECT_FALSE(watch.advanced("frame=12.5", later));
    EXPECT_FALSE(watch.advanced("frame=99999999999999999999", later));
    EXPECT_FALSE(watch.advanced("fps=30.0", later));
    EXPECT_TRUE(watch.state().advancedOnce);
    // The rejected lines carry the same time as the accepted ones, so this pins the time of the
    // advance. That the rejected lines are no headway is shown by their return values.
    EXPECT_EQ(watch.state().lastAdvance, later);

    const auto end = start + std::chrono::seconds(2);
    // The end line counts as headway although no counter grew with it, and it moves the time of
    // the last advance on to the two-second mark.
    EXPECT_TRUE(watch.advanced("progress=end", end));
    EXPECT_EQ(watch.state().lastAdvance, end);

    // The text is readable both as the note and through what(), so a handler that only knows
    // std::exception reports the same words.
    const FFmpegStall stall(FFmpegStall::noteFor(60));
    EXPECT_EQ(stall.note, "ffmpeg stalled (60 s without a new frame)");
    EXPECT_STREQ(stall.what(), "ffmpeg stalled (60 s without a new frame)");
}

TEST(ContentCheck, DefectLinesAreClassified)
{
    // The kind depends on the context in the brackets as well as on the text. The "channel
    // element" line is an audio defect under aac and nothing under h264, and "error while
    // decoding" turns into audio under an aist context. Letter case is ignored, and a line with an
    // empty context name is no defect.
    const struct {
        const char* line;
        std::optional<QString> kind;
    } cases[] = {
        {"[h264 @ 0x55d] error while decoding MB 10 20, bytestream -5", QStringLiteral("decode")},
        {"[aac @ 0x55d] channel element 1.0 is not allocated", QStringLiteral("audio")},
        {"[h264 @ 0x55d] channel element 1.0 is not allocated", std::nullopt},
        {"[aist#0:1/pcm_s24le @ 0x1] error while decoding", QStringLiteral("audio")},
        {"[mov @ 0x1] NON-MONOTONIC DTS in output stream", QStringLiteral("timestamps")},
        {"[hevc @ 0x1] Invalid NAL unit size (1234 > 99).", QStringLiteral("decode")},
        {"[null @ 0x1] Application provided invalid, non monotonically increasing dts", QStringLiteral("timestamps")},
        {"frame=  100 fps=0.0", std::nullopt},
        {"[ @ 0x1] crc mismatch", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentCheck::classify(c.line), c.kind) << c.line;
}

TEST(ContentCheck, VerdictTakesTheFirstDefectOrTheFrameCount)
{
    ContentCheck check;
    // Order matters here: a defect line is placed at the last frame count seen before it. The
    // defect below therefore belongs to frame 250, while the later count of 300 only raises the
    // number of decoded frames.
    check.progress("frame=250");
    check.stderrLine("\t[h264 @ 0x55d] error while decoding MB 10 20, bytestream -5  ");
    check.progress("frame=300");
    // A second defect of another kind must not replace the first: the verdict below still says
    // "decode" at frame 250.
    check.stderrLine("[aac @ 0x1] channel element 1.0 is not allocated");
    ClipContent v = check.verdict(infoOf(300, QStringLiteral("01:00:00:00")));
    EXPECT_EQ(v.state, "warn");
    EXPECT_EQ(v.kind, "decode");
    EXPECT_EQ(v.frame, 250);
    // The message is the defect line with the tab and the spaces around it trimmed off.
    EXPECT_EQ(v.message, "[h264 @ 0x55d] error while decoding MB 10 20, bytestream -5");
    // 250 frames at 25 fps are ten seconds, so the defect lies at 01:00:10:00.
    EXPECT_EQ(v.timecode, Timecode::add("01:00:00:00", 250, 25));
    EXPECT_EQ(v.framesDecoded, 300);
    EXPECT_EQ(ClipContent::kindText(v.kind), "corrupted data");

    // One frame more or less than the expected 100 is tolerated. With 98 decoded the picture ends
    // early and the defect sits at 98, where the frames stop; with 102 the kind is "frames" and
    // the defect sits at 100, the expected end.
    const struct {
        int64_t decoded;
        QString state;
        std::optional<QString> kind;
        std::optional<int64_t> frame;
    } counts[] = {{99, "ok", std::nullopt, std::nullopt},
                  {100, "ok", std::nullopt, std::nullopt},
                  {101, "ok", std::nullopt, std::nullopt},
                  {98, "warn", QStringLiteral("end"), 98},
                  {102, "warn", QStringLiteral("frames"), 100}};
    for (const auto& c : counts) {
        // Without the reset a defect or a frame count from the row before would carry over, since
        // the same check serves every row.
        check.reset();
        check.progress("frame=" + QString::number(c.decoded));
        v = check.verdict(infoOf(100));
        EXPECT_EQ(v.state, c.state) << c.decoded;
        EXPECT_EQ(v.kind, c.kind) << c.decoded;
        EXPECT_EQ(v.frame, c.frame) << c.decoded;
        EXPECT_EQ(v.framesExpected, 100);
    }
    check.reset();
    check.progress("frame=98");
    // Asking for the verdict twice gives the same answer, so reading it does not use up the state.
    // A clip without a timecode gets the frame number as "#98" instead.
    EXPECT_EQ(check.verdict(infoOf(100)).message, "decoded 98 of 100 frames");
    EXPECT_EQ(check.verdict(infoOf(100)).timecode, "#98");

    check.reset();
    // An expected count of zero is treated as unknown: it is left out of the verdict, and decoding
    // nothing is then no defect.
    v = check.verdict(infoOf(0));
    EXPECT_EQ(v.state, "ok");
    EXPECT_EQ(v.framesExpected, std::nullopt);
    EXPECT_EQ(v.framesDecoded, 0);

    // A timecode with a one-digit hour or a rate that is no number cannot be added to, so the
    // position falls back to the plain frame number.
    EXPECT_EQ(ContentCheck::timecodeAt(infoOf(1, QStringLiteral("1:00:00:00")), 50), "#50");
    EXPECT_EQ(ContentCheck::timecodeAt(infoOf(1, QStringLiteral("01:00:00:00"), QStringLiteral("x")), 50), "#50");
    // A missing kind and an unfamiliar one share the general wording, so there is always a text to
    // show.
    EXPECT_EQ(ClipContent::kindText(std::nullopt), "content defect");
    EXPECT_EQ(ClipContent::kindText(QStringLiteral("other")), "content defect");
}

TEST(FilterGraph, LutAndThumbnailTexts)
{
    // The picture is converted to 16-bit RGB before the LUT, so the lookup does not work on
    // coarser values.
    EXPECT_EQ(FilterGraph::lut("/t/lut-a.cube", false), "format=rgb48le,lut3d=file=/t/lut-a.cube:interp=tetrahedral");
    // With the flag set, the levels are stretched before the LUT. Each 16-bit value is scaled to a
    // 10-bit code, then code 64 becomes 0 and code 940, which is 64 plus 876, becomes 65535. Codes
    // beyond either end are clipped.
    EXPECT_EQ(FilterGraph::lut("/t/l.cube", true),
              "format=rgb48le,lutrgb=r='clip((val*1023/65535-64)/876*65535,0,65535)':"
              "g='clip((val*1023/65535-64)/876*65535,0,65535)':b='clip((val*1023/65535-64)/876*65535,0,65535)',"
              "lut3d=file=/t/l.cube:interp=tetrahedral");
    // A width of -2 keeps the aspect ratio and rounds to an even number, which the subsampled
    // pixel format needs. The second scale step only converts the colour matrix and the range.
    EXPECT_EQ(FilterGraph::thumbnail(std::nullopt, false),
              "scale=-2:180:flags=bicubic,scale=out_color_matrix=bt601:out_range=pc,format=yuvj420p");
}

// A path goes into a filter graph escaped twice: for the option parser and for the graph parser.
TEST(FilterGraph, PathsAreEscapedForTheGraph)
{
    // The C++ literals double each backslash once more. A colon gets a backslash for the option
    // parser, which the graph parser's round doubles, so two stand before it. A comma, semicolon
    // or square bracket matters to the graph parser alone and gets one. A quote matters to both
    // and ends up behind three, and a backslash becomes four.
    const struct {
        const char* path;
        const char* escaped;
    } cases[] = {
        {"/tmp/tarvo-1/lut-a.cube", "/tmp/tarvo-1/lut-a.cube"},
        {"/tmp/a:b/l.cube", "/tmp/a\\\\:b/l.cube"},
        {"/tmp/a,b;c/l.cube", "/tmp/a\\,b\\;c/l.cube"},
        {"/tmp/[x]/l.cube", "/tmp/\\[x\\]/l.cube"},
        {"/tmp/it's/l.cube", "/tmp/it\\\\\\'s/l.cube"},
        {"/tmp/a\\b=c/l.cube", "/tmp/a\\\\\\\\b\\\\=c/l.cube"},
    };
    for (const auto& c : cases) EXPECT_EQ(FilterGraph::escapedPath(c.path), c.escaped) << c.path;
    // The LUT text has to run its path through the same escaping; a bare colon would end the file
    // option early.
    EXPECT_EQ(FilterGraph::lut("/t/a:b.cube", false), "format=rgb48le,lut3d=file=/t/a\\\\:b.cube:interp=tetrahedral");
}

// ffmpeg's lines at "-loglevel level+info": the level tag is read and taken off.
TEST(FFmpegLog, LevelsAreReadAndMessagesKeepWarningsAndErrors)
{
    // The level tag stands behind the context here. It is cut out of the middle while the context
    // stays in the text, so the message still names its source.
    auto parts = FFmpegLog::split("[h264 @ 0x55d1] [info] concealing 3 DC, 3 AC, 3 MV errors in P frame");
    EXPECT_EQ(parts.level, "info");
    EXPECT_EQ(parts.context, "h264");
    EXPECT_EQ(parts.text, "[h264 @ 0x55d1] concealing 3 DC, 3 AC, 3 MV errors in P frame");
    // Without a context the level tag comes first, and the reported context stays empty.
    parts = FFmpegLog::split("[warning] /d/A.mov: corrupt decoded frame in stream 0");
    EXPECT_EQ(parts.level, "warning");
    EXPECT_TRUE(parts.context.isEmpty());
    EXPECT_EQ(parts.text, "/d/A.mov: corrupt decoded frame in stream 0");
    parts = FFmpegLog::split("[mov @ 0x1] moov atom not found");
    EXPECT_TRUE(parts.level.isEmpty());
    EXPECT_EQ(parts.context, "mov");
    // Only known level names are taken off. Another word in brackets is part of the message and
    // has to survive.
    EXPECT_EQ(FFmpegLog::split("[label] text").text, "[label] text");

    // Info lines are dropped, while error and fatal lines stay without their level tags. Text that
    // carries no levels at all, as in the next check, is kept whole, so a plain failure text is
    // not lost.
    EXPECT_EQ(FFmpegLog::forMessage("[info] Input #0, mov, from 'a.mov':\n[info]   Duration: 00:00:02.00\n"
                                    "[mov @ 0x1] [error] moov atom not found\n[fatal] a.mov: Invalid data found"),
              "[mov @ 0x1] moov atom not found\na.mov: Invalid data found");
    EXPECT_EQ(FFmpegLog::forMessage("plain error\nsecond"), "plain error\nsecond");
}

// Below the warning level only a decoder's or demuxer's own line counts: stream descriptions
// quote file names and metadata.
TEST(ContentCheck, InfoLinesCountOnlyFromADecoder)
{
    // The rows pair words that sound like damage with where they come from. Concealment counts at
    // info level because h264 reports it, whereas the same words in a file name or a title do not.
    // A warning counts without any context, and a missing reference is no defect even at error
    // level.
    const struct {
        const char* line;
        std::optional<QString> kind;
    } cases[] = {
        {"[h264 @ 0x55] [info] concealing 3498 DC, 3498 AC, 3498 MV errors in P frame", QString("decode")},
        {"[hevc @ 0x55] [error] Could not find ref with POC 7", std::nullopt},
        {"[h264 @ 0x55] [error] error while decoding MB 12 5, bytestream 1234", QString("decode")},
        {"[warning] /d/A.mov: corrupt decoded frame in stream 0", QString("decode")},
        {"[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/d/partial file concealing.mov':", std::nullopt},
        {"[info]     title           : corrupt decoded frame", std::nullopt},
        {"[aac @ 0x77] [error] Reserved bit set.", QString("audio")},
    };
    for (const auto& c : cases) {
        // A fresh check for each row keeps an earlier defect from deciding the verdict of a later
        // one.
        ContentCheck check;
        check.stderrLine(c.line);
        // No expected frame count is given, so a kind in the verdict can only come from the line
        // itself.
        const ClipContent verdict = check.verdict(infoOf(std::nullopt));
        EXPECT_EQ(verdict.kind, c.kind) << c.line;
        if (c.kind) {
            // The assertion stops the test before the message is dereferenced below, which would
            // be undefined on an empty optional.
            ASSERT_TRUE(verdict.message) << c.line;
            EXPECT_FALSE(verdict.message->contains("[info]") || verdict.message->contains("[warning]")
                         || verdict.message->contains("[error]"))
                << verdict.message->toStdString();
        }
        EXPECT_EQ(check.hasDefectLine(), c.kind.has_value()) << c.line;
    }
}

namespace {

// Imitates ffmpeg's timestamp line for a packet entering the decoder. The tick value is the time
// in 1/12800 s, so one frame at 25 fps, 0.04 s, is 512 ticks. The decoding time stays 0
// throughout, so packets can only be told apart by their presentation time.
QString packetLine(double t)
{
    return QStringLiteral("[info] demuxer+ffmpeg -> ist_index:0 type:video pkt_pts:%1 pkt_pts_time:%2 pkt_dts:0 "
                          "pkt_dts_time:0 duration:512 duration_time:0.04 off:0 off_time:0")
        .arg(qint64(t * 12800))
        .arg(t);
}

// Imitates the line for a frame leaving the decoder, on the same time base as packetLine. Each
// placeholder occurs twice and arg() fills both, so the plain and the best-effort timestamps
// agree.
QString frameLine(double t)
{
    return QStringLiteral("[info] decoder -> ist_index:0 type:video frame_pts:%1 frame_pts_time:%2 best_effort_ts:%1 "
                          "best_effort_ts_time:%2 keyframe:0 frame_type:2 time_base:1/12800")
        .arg(qint64(t * 12800))
        .arg(t);
}

} // namespace

// The single-threaded decode that places a defect: the damaged packet or the frame flagged
// corrupt, whichever comes first in the picture.
TEST(DecodeDefectLocator, PlacesTheDefectOnTheDecodersFrame)
{
    {
        SCOPED_TRACE("a frame flagged corrupt");
        // The locator needs the frame rate to turn a time into a frame number: 1.48 s at 25 fps is
        // frame 37.
        DecodeDefectLocator locator(25.0);
        for (int i = 0; i < 40; ++i) {
            EXPECT_FALSE(locator.line(packetLine(i / 25.0)));
            // The warning stands between the packet and its frame, and does not settle the place
            // itself. Only the next frame line carries a time, so that is the line which returns
            // true.
            if (i == 37) EXPECT_FALSE(locator.line("[warning] A.mov: corrupt decoded frame in stream 0"));
            if (i == 37) {
                EXPECT_TRUE(locator.line(frameLine(i / 25.0)));
                break;
            }
            EXPECT_FALSE(locator.line(frameLine(i / 25.0)));
        }
        EXPECT_EQ(locator.frame(), 37);
    }
    {
        SCOPED_TRACE("a damaged packet reported while it is decoded, its frame handed out later");
        DecodeDefectLocator locator(25.0);
        // Packets in decoding order: I0 P4 B2 B1 B3 P8 …; frames come out in presentation order.
        const double packets[] = {0, 4, 2, 1, 3, 8, 6, 5, 7};
        int out = 0;
        bool done = false;
        for (const double p : packets) {
            locator.line(packetLine(p / 25.0));
            // The concealment is reported right after the packet of frame 4. The next frame handed
            // out is 1, so placing the defect on the next frame line, as in the case above, would
            // be wrong here: it has to be the packet's own time, 0.16 s, or frame 4.
            if (p == 4) locator.line("[h264 @ 0x55] [info] concealing 20 DC, 20 AC, 20 MV errors in P frame");
            if (p == 2 || p == 6) continue;
            // Frames are handed out in picture order up to the current packet's number. After
            // packet 0 that is frame 0, and after packet 4 it is 1, 2, 3 and then 4, with the
            // corrupt warning just ahead of frame 4. The loop ends as soon as the locator has its
            // place.
            while (!done && out <= int(p) && out < 8) {
                if (out == 4) locator.line("[warning] A.mov: corrupt decoded frame in stream 0");
                done = locator.line(frameLine(out / 25.0));
                ++out;
            }
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(locator.frame(), 4);
    }
    {
        SCOPED_TRACE("other streams, stream descriptions and a clean decode place nothing");
        DecodeDefectLocator locator(25.0);
        // The quoted file name holds the words of a real defect, and the next line is a packet of
        // an audio stream. Neither may leave anything behind that the clean frames would then be
        // blamed for.
        locator.line("[info] Input #0, mov, from '/d/error while decoding.mov':");
        locator.line("[info] demuxer+ffmpeg -> ist_index:1 type:audio pkt_pts:0 pkt_pts_time:0");
        for (int i = 0; i < 10; ++i) {
            EXPECT_FALSE(locator.line(packetLine(i / 25.0)));
            EXPECT_FALSE(locator.line(frameLine(i / 25.0)));
        }
        EXPECT_FALSE(locator.frame());
    }
}

TEST(Thumbnails, PositionsSeeksAndCaptions)
{
    using P = FramePosition;
    // 250 frames at 25 fps give the first frame, the middle at 5 s or frame 125, and the last at
    // 249 / 25 = 9.96 s. Only the last one has its flag set.
    const ClipInfo ten = infoOf(250, QStringLiteral("10:00:00:00"), QStringLiteral("25"), 10.0);
    const auto positions = ProxyRenderer::framePositions(ten);
    ASSERT_EQ(positions.size(), 3);
    EXPECT_EQ(positions[0], (P{0, 0, false}));
    EXPECT_EQ(positions[1], (P{5.0, 125, false}));
    EXPECT_EQ(positions[2], (P{9.96, 249, true}));
    EXPECT_EQ(ProxyRenderer::seekSeconds(ten, positions[0]), "0.000000");
    // The seek aims half a frame early, 5.0 - 0.02 = 4.98 s, so that rounding cannot skip the
    // wanted frame. The flagged last position starts a full second early, at 8.96 s. Neither goes
    // below zero, as the checks at 0 s and at 0.5 s show.
    EXPECT_EQ(ProxyRenderer::seekSeconds(ten, positions[1]), "4.980000");
    EXPECT_EQ(ProxyRenderer::seekSeconds(ten, positions[2]), "8.960000");
    EXPECT_EQ(ProxyRenderer::positionLabel(ten, positions[1]), Timecode::add("10:00:00:00", 125, 25));
    EXPECT_EQ(ProxyRenderer::positionLabel(infoOf(250), positions[1]), "#125");
    EXPECT_EQ(ProxyRenderer::seekSeconds(ten, P{0.5, 12, true}), "0.000000");

    // Clips of three, two and one frames give as many positions, so no frame is shown twice.
    // Without a rate no time can be turned into a frame, and one position is left.
    EXPECT_EQ(ProxyRenderer::framePositions(infoOf(3, {}, QStringLiteral("25"), 0.12)).size(), 3);
    EXPECT_EQ(ProxyRenderer::framePositions(infoOf(2, {}, QStringLiteral("25"), 0.08)).size(), 2);
    EXPECT_EQ(ProxyRenderer::framePositions(infoOf(1, {}, QStringLiteral("25"), 0.04)).size(), 1);
    EXPECT_EQ(ProxyRenderer::framePositions(infoOf(100, {}, std::nullopt, 4.0)).size(), 1);
    // The frame count is missing here and has to come from the duration: 10.02 s at 29.97 fps is
    // about 300.3, taken as 300 frames, so the last one is 299.
    const auto rounded = ProxyRenderer::framePositions(infoOf(std::nullopt, {}, QStringLiteral("29.97"), 10.02));
    ASSERT_EQ(rounded.size(), 3);
    EXPECT_EQ(rounded[2].frame, 299);
}

TEST(BurnIn, SizesFollowTheHeightAndTheTimecodeRuns)
{
    ProxySettings settings;
    settings.burnFilename = true;
    settings.burnTimecode = true;
    ProxyRenderer renderer(settings, ExternalTools{});
    // The sizes can only be checked with a font, which is looked up through fc-match. Without the
    // tool the rest of the test is skipped, not failed.
    if (!tarvotest::hasTool("fc-match")) GTEST_SKIP() << "fc-match is not installed";
    const Clip clip = clipAt("A/A001C001.mov");
    ClipInfo info = infoOf(10, QStringLiteral("01:00:00;00"), QStringLiteral("30000/1001"));
    // Each row holds the height, the font size and the margin. The margin is two thirds of the
    // font size, rounded down: 32 gives 21 and 16 gives 10. At 360 the size stays at 12, where the
    // proportion of the larger heights would give about 10.
    const struct {
        int64_t h, fs, m;
    } sizes[] = {{1080, 32, 21}, {720, 21, 14}, {540, 16, 10}, {360, 12, 8}};
    for (const auto& s : sizes) {
        const QStringList list = renderer.burnIn(clip, info, s.h);
        ASSERT_EQ(list.size(), 3);
        // The bar is twice the font size high and the text starts one and a half sizes above the
        // bottom edge. At 1080 that is a bar of 64 with the text at 48, which leaves 16 above and
        // below it.
        EXPECT_EQ(list[0], QString("drawbox=x=0:y=ih-%1:w=iw:h=%1:color=black@0.55:t=fill").arg(2 * s.fs));
        EXPECT_TRUE(list[1].contains(QString(":fontsize=%1:y=h-%2:textfile=").arg(s.fs).arg(3 * s.fs / 2)));
        // Expansion is off so that a percent sign in a clip's name is drawn as it is and not read
        // as a drawtext sequence.
        EXPECT_TRUE(list[1].endsWith(QString(":expansion=none:x=%1").arg(s.m)));
        // The colons and the semicolon are escaped because they would otherwise split the filter's
        // options. The semicolon must stay, as it marks drop-frame counting, and the rate stays a
        // fraction so that the running timecode does not drift.
        EXPECT_TRUE(list[2].endsWith(QString(":timecode='01\\:00\\:00\\;00':rate=30000/1001:x=w-tw-%1").arg(s.m)))
            << list[2].toStdString();
    }
    info.timecode.reset();
    // A clip without a timecode counts from zero. Without a frame rate the timecode could not run
    // at all, so the next check finds only the bar and the file name.
    EXPECT_TRUE(renderer.burnIn(clip, info, 360)[2].contains("timecode='00\\:00\\:00\\:00'"));
    info.frameRate.reset();
    EXPECT_EQ(renderer.burnIn(clip, info, 360).size(), 2);

    // No font: the proxy is still made, without the burn-in, and the log is told once.
    struct NoFont : ProxyRenderer::Faults {
        std::optional<QString> burnInFont(const std::optional<QString>&) override { return std::nullopt; }
    } noFont;
    ProxyRenderer bare(settings, ExternalTools{});
    bare.setFaults(&noFont);
    QStringList logged;
    bare.log = [&](const QString& line) { logged << line; };
    EXPECT_TRUE(bare.burnIn(clip, info, 360).isEmpty());
    // The second call, at another height, must add no second log line; the count of one below
    // depends on it.
    EXPECT_TRUE(bare.burnIn(clip, info, 1080).isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "burn-in: no monospace font (fc-match monospace names none) \u2014 proxy rendered without "
                         "burn-in; install a font such as fonts-dejavu-core");
    // The stored reason is the log line without its prefix "burn-in: ", which is nine characters
    // long.
    EXPECT_EQ(bare.burnInMissing(), logged[0].mid(9));
    EXPECT_FALSE(renderer.burnInMissing());
    // With both burn-ins switched off no font is needed, so the missing one is not reported
    // either.
    settings.burnFilename = settings.burnTimecode = false;
    ProxyRenderer off(settings, ExternalTools{});
    off.setFaults(&noFont);
    EXPECT_TRUE(off.burnIn(clip, info, 360).isEmpty());
    EXPECT_FALSE(off.burnInMissing());
}

TEST(ProxyPaths, PickNamesAndLayouts)
{
    // ProxyNames starts with the names already taken and a function that tells how the disks fold
    // letter case. Each pick adds its own name, so the calls below build on one another.
    ProxyNames used({}, [] { return QList<CaseFold>{CaseFold::none}; });
    const Clip c = clipAt("CLIPS/A001C001.mov");
    EXPECT_EQ(ProxyPaths::pick(c, ProxyTree::mirror, used), std::make_pair(QString("_PROXY/CLIPS/A001C001.mov"), QString("A001C001")));
    EXPECT_EQ(ProxyPaths::pick(c, ProxyTree::mirror, used).first, "_PROXY/CLIPS/A001C001_2.mov");
    EXPECT_EQ(ProxyPaths::pick(c, ProxyTree::mirror, used).first, "_PROXY/CLIPS/A001C001_3.mov");
    // The flat layout drops the clip's folder. "A001C001" is still free there, although the same
    // name below CLIPS has been given out three times.
    EXPECT_EQ(ProxyPaths::pick(c, ProxyTree::flat, used).first, "_PROXY/A001C001.mov");
    EXPECT_EQ(ProxyPaths::pick(clipAt("TOP.mov"), ProxyTree::mirror, used).first, "_PROXY/TOP.mov");
    // A taken name is written without the proxy folder and the extension. On a disk that ignores
    // ASCII case the lower-case entry blocks this clip, so it gets "_2".
    ProxyNames earlier({"clips/a001c001"}, [] { return QList<CaseFold>{CaseFold::ascii}; });
    EXPECT_EQ(ProxyPaths::pick(c, ProxyTree::mirror, earlier).second, "A001C001_2");

    TempDir tmp;
    tarvotest::writeFile(tmp.file("card/_PROXY/Sub/X.MOV"), "x");
    tarvotest::writeFile(tmp.file("card/_PROXY/Y.mp4"), "y");
    // A card folder without a proxy folder adds none.
    const QStringList cards{tmp.file("card"), tmp.file("bare")};
    // Names come back relative to the proxy folder and without the extension, their case kept.
    // X.MOV counts in spite of its capitals, while Y.mp4 is no proxy name.
    EXPECT_EQ(ProxyPaths::existing(tarvotest::hereDisks(cards), tarvotest::heldFolders(cards)), QSet<QString>{"Sub/X"});

    using P = ProxyPaths::Placed;
    EXPECT_EQ(ProxyPaths::detect({}), ProxyTree::mirror);
    // One proxy lies flat and one mirrored, and mirror wins. The next check finds the flat layout
    // although the folder is written in lower case, and a clip without a proxy has no say.
    EXPECT_EQ(ProxyPaths::detect({P{"D/A.mov", "_PROXY/A.mov"}, P{"D/B.mov", "_PROXY/D/B.mov"}}), ProxyTree::mirror);
    EXPECT_EQ(ProxyPaths::detect({P{"D/A.mov", "_proxy/A.mov"}, P{"D/C.mov", std::nullopt}}), ProxyTree::flat);
    // A clip at the top of the card has the same proxy path in both layouts. It proves nothing,
    // and the answer stays with the default, mirror.
    EXPECT_EQ(ProxyPaths::detect({P{"A.mov", "_PROXY/A.mov"}}), ProxyTree::mirror);
}

// Two clips whose names differ only as some disks fold letter case: the second proxy is renamed
// (and must be relinked by hand) only when a disk that holds the proxies takes the two names for
// one. The Kelvin sign and k, the long s and s, the micro sign and the Greek mu are one name only
// where names are folded the Unicode way; a and A wherever case is ignored.
TEST(ProxyPaths, RenamesOnlyWhereTheDisksFoldTheNamesTogether)
{
    // Each pair differs in one character only, so whether the second clip is renamed depends on
    // the folding alone.
    const struct {
        const char* what;
        QString first, second;
    } pairs[] = {
        {"k and the Kelvin sign", "CLIPS/K.mov", QString::fromUtf8("CLIPS/\u212A.mov")},
        {"s and the long s", "CLIPS/s.mov", QString::fromUtf8("CLIPS/\u017F.mov")},
        {"the micro sign and the Greek mu", QString::fromUtf8("CLIPS/\u00B5.mov"), QString::fromUtf8("CLIPS/\u03BC.mov")},
        {"a and A", "CLIPS/a.mov", "CLIPS/A.mov"},
    };
    const struct {
        CaseFold fold;
        bool joins[4]; // per pair above
    } folds[] = {
        {CaseFold::none, {false, false, false, false}},
        {CaseFold::ascii, {false, false, false, true}},
        {CaseFold::exfat, {false, false, false, true}},
        {CaseFold::unicode, {true, true, true, true}},
    };
    for (const auto& f : folds) {
        for (size_t p = 0; p < std::size(pairs); ++p) {
            SCOPED_TRACE(std::string(pairs[p].what) + ", fold " + std::to_string(int(f.fold)));
            const bool joins = f.joins[p];
            for (const ProxyTree tree : {ProxyTree::mirror, ProxyTree::flat}) {
                // A disk that keeps case beside the one that folds: the folding one decides.
                int asked = 0;
                // The counter shows how often the disks are asked. The answer mixes a disk that
                // keeps case with the fold under test.
                ProxyNames used({}, [&] {
                    ++asked;
                    return QList<CaseFold>{CaseFold::none, f.fold};
                });
                const Clip first = clipAt(pairs[p].first), second = clipAt(pairs[p].second);
                const QString dir = tree == ProxyTree::mirror ? "_PROXY/CLIPS/" : "_PROXY/";
                EXPECT_EQ(ProxyPaths::pick(first, tree, used).first, dir + first.name + ".mov");
                const auto [path, name] = ProxyPaths::pick(second, tree, used);
                EXPECT_EQ(name, joins ? second.name + "_2" : second.name);
                EXPECT_EQ(path, dir + name + ".mov");
                // The two picks together lead to a single question. The disks are asked only once
                // a clash is possible, and the answer is kept.
                EXPECT_EQ(asked, 1);
                // The names a disk found already count as the names picked in this run.
                ProxyNames onDisk({tree == ProxyTree::mirror ? pairs[p].first.chopped(4) : first.name},
                                  [&] { return QList<CaseFold>{f.fold}; });
                EXPECT_EQ(ProxyPaths::pick(second, tree, onDisk).second, joins ? second.name + "_2" : second.name);
            }
        }
    }
    // Names that no kind of disk takes for one: no disk is asked.
    int asked = 0;
    ProxyNames used({}, [&] {
        ++asked;
        return QList<CaseFold>{CaseFold::unicode};
    });
    ProxyPaths::pick(clipAt("CLIPS/A001.mov"), ProxyTree::mirror, used);
    ProxyPaths::pick(clipAt("CLIPS/A002.mov"), ProxyTree::mirror, used);
    EXPECT_EQ(asked, 0);
    // The same name twice is one name on every disk.
    EXPECT_EQ(ProxyPaths::pick(clipAt("CLIPS/A001.mxf"), ProxyTree::mirror, used).second, "A001_2");
}

TEST(ProxyCopy, NeverOverwritesAndNumbersFreeNames)
{
    TempDir tmp;
    const QString source = tmp.file("proxy.mov");
    // Three bytes over 5 MiB leave an uneven remainder at the end, so a copy that loses its last
    // short piece would be noticed.
    tarvotest::writeFile(source, tarvotest::randomBytes(5 * 1024 * 1024 + 3, 9));
    const QString target = tmp.file("dest/_PROXY/A/proxy.mov");
    const CardFolder here = tarvotest::heldFolder(tmp.path());
    ProxyCopy::copyFile(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(), tarvotest::heldFolder(tarvo::parentFolder(target)), tarvo::lastComponent(target), false);
    EXPECT_EQ(tarvotest::readFile(target), tarvotest::readFile(source));

    tarvotest::writeFile(tmp.file("other.mov"), "other");
    // With the last argument false an existing target stops the copy. The checks below make sure
    // that the old content is intact and that no hidden part file stays behind; the later call
    // with true does replace the file.
    EXPECT_THROW(ProxyCopy::copyFile(tarvotest::hereDisk(), here, "other.mov", tarvotest::hereDisk(), tarvotest::heldFolder(tarvo::parentFolder(target)), tarvo::lastComponent(target), false), FileExists);
    EXPECT_EQ(tarvotest::readFile(target), tarvotest::readFile(source));
    EXPECT_EQ(QDir(tmp.file("dest/_PROXY/A")).entryList(QDir::Files | QDir::Hidden), QStringList{"proxy.mov"});
    ProxyCopy::copyFile(tarvotest::hereDisk(), here, "other.mov", tarvotest::hereDisk(), tarvotest::heldFolder(tarvo::parentFolder(target)), tarvo::lastComponent(target), true);
    EXPECT_EQ(tarvotest::readFile(target), "other");

    // The extra folder: A.B.mov, A.B_2.mov, A.B_3.mov; never over an existing file.
    const QString extra = tmp.file("extra");
    QDir().mkpath(extra);
    QStringList got;
    for (int i = 0; i < 3; ++i) {
        // Three equal calls have to end in three files. Only the last extension is split off, so
        // the number lands between "A.B" and ".mov".
        const auto [path, error] = ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), "2025-03-14", "A001", "CLIPS/A.B.mov", 1000);
        ASSERT_TRUE(path) << error->toStdString();
        got << QDir(extra).relativeFilePath(*path);
    }
    EXPECT_EQ(got, (QStringList{"2025-03-14/A001/CLIPS/A.B.mov", "2025-03-14/A001/CLIPS/A.B_2.mov",
                                "2025-03-14/A001/CLIPS/A.B_3.mov"}));
    // The last argument is the highest number tried. With 2, both A.B.mov and A.B_2.mov are taken,
    // and the failure comes back as text beside an empty path.
    const auto full = ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), "2025-03-14", "A001", "CLIPS/A.B.mov", 2);
    EXPECT_FALSE(full.first);
    EXPECT_EQ(full.second, QString("no free name (A.B.mov \u2026 A.B_2.mov)"));
    // Even a limit of 0 tries the plain name once, which is why the message names the same file as
    // first and last.
    const auto once = ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), "2025-03-14", "A001", "CLIPS/A.B.mov", 0);
    EXPECT_EQ(once.second, QString("no free name (A.B.mov \u2026 A.B.mov)"));
    ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), "d", "c", "README", 5);
    // A name without an extension simply gets its number at the end.
    EXPECT_EQ(ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), "d", "c", "README", 5).first, extra + "/d/c/README_2");
    EXPECT_EQ(ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(tmp.file("nowhere")), "d", "c", "x.mov", 5).second,
              QString("folder is not available"));

    // A link in the extra folder where the card's folder (or its day folder) belongs leads
    // nowhere: the proxy is not copied, the failure says why, and the link's target stays empty.
    for (const QString& linked : {QString("2025-03-15"), QString("2025-03-16/A001")}) {
        SCOPED_TRACE(linked.toStdString());
        // The two link paths are 10 and 15 characters long, so their lengths give each round a
        // target folder of its own.
        const QString elsewhere = tmp.file("elsewhere-" + QString::number(linked.size()));
        QDir().mkpath(elsewhere);
        // Only the folders above the link are made. In the second round that is a real day folder,
        // with the link one level below it.
        QDir().mkpath(QFileInfo(extra + "/" + linked).path());
        ASSERT_TRUE(QFile::link(elsewhere, extra + "/" + linked));
        // The first ten characters are the day in both rounds, whether or not a card folder
        // follows.
        const QString day = linked.left(10);
        const auto refused = ProxyCopy::toExtraFolder(tarvotest::hereDisk(), here, "proxy.mov", tarvotest::hereDisk(extra), day, "A001", "CLIPS/A.B.mov", 5);
        EXPECT_FALSE(refused.first);
        EXPECT_TRUE(refused.second.value_or("").contains("no longer the folder")) << refused.second.value_or("").toStdString();
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(", ").toStdString();
    }
}

// A proxy is copied from one card folder to another: with a link put on its way below the source
// card folder (at the proxy's name, in place of the proxy folder, or of the clip's folder in it),
// the file the link leads to outside the card folder is never read, and the other card folder
// gets nothing, no part file either. Nor does the name that leads there count as a proxy's.
TEST(ProxyCopy, ReadsTheSourceOnlyThroughTheCardFolderHeld)
{
    struct Case {
        const char* what;
        QString linkAt;   // below the source card folder
        QString leadsTo;  // below the folder outside it
    };
    const Case cases[] = {
        {"a link at the proxy's name", "_PROXY/CLIPS/A.mov", "outside/A.mov"},
        {"a link in place of the proxy folder", "_PROXY", "outside"},
        {"a link in place of the clip's folder", "_PROXY/CLIPS", "outside/CLIPS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // A file waits wherever one of the links can lead, so a copy that followed the link would
        // succeed. The exception below therefore comes from the link and not from a missing file.
        tarvotest::writeFile(tmp.file("outside/A.mov"), "not the card's");
        tarvotest::writeFile(tmp.file("outside/CLIPS/A.mov"), "not the card's");
        const QString linkPath = tmp.file("DEST_A/card/" + c.linkAt);
        QDir().mkpath(QFileInfo(linkPath).path());
        ASSERT_TRUE(QFile::link(tmp.file(c.leadsTo), linkPath));
        const CardFolder from = tarvotest::heldFolder(tmp.file("DEST_A/card"));
        const CardFolder into = tarvotest::heldFolder(tmp.file("DEST_B/card"));

        EXPECT_THROW(ProxyCopy::copyFile(tarvotest::hereDisk(), from, "_PROXY/CLIPS/A.mov", tarvotest::hereDisk(), into,
                                         "_PROXY/CLIPS/A.mov", false),
                     IOError);
        EXPECT_FALSE(QFileInfo::exists(tmp.file("DEST_B/card/_PROXY/CLIPS/A.mov")));
        // Hidden files are listed as well, because a part file's name starts with a dot.
        QDirIterator left(tmp.file("DEST_B/card"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        EXPECT_FALSE(left.hasNext()) << left.next().toStdString();
        // The extra folder gets nothing from it either.
        const QString extra = tmp.file("extra");
        QDir().mkpath(extra);
        const auto extraCopy = ProxyCopy::toExtraFolder(tarvotest::hereDisk(), from, "_PROXY/CLIPS/A.mov",
                                                        tarvotest::hereDisk(extra), "d", "c", "A.mov", 2);
        EXPECT_FALSE(extraCopy.first);
        EXPECT_FALSE(QFileInfo::exists(extra + "/d/c/A.mov"));

        // Listed as names taken only where the name itself stands in the card folder.
        const QSet<QString> taken = ProxyPaths::existing({tarvotest::hereDisk()}, {from});
        // In the first case the link itself bears a proxy's name inside the card folder, so that
        // name is taken. In the other two the name could only be reached through a linked folder,
        // which is not entered.
        EXPECT_EQ(taken, c.linkAt.endsWith(".mov") ? QSet<QString>{"CLIPS/A"} : QSet<QString>{});
    }
}

TEST(ProxyArguments, FollowTheClipAndTheSettings)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("card/A/C1.mov"), "x");
    ExternalTools tools;
    // Records its arguments and writes a stand-in proxy to the last one.
    tools.ffmpeg = mediatest::script(tmp.path(), "ffmpeg",
                                     "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nfor last; do :; done\n"
                                     "echo proxy > \"$last\"");
    auto argsOf = [&](const ProxySettings& s, const ClipInfo& info, ContentCheck* content) {
        ProxyRenderer renderer(s, tools);
        const QString out = tmp.file("out/C1.mov");
        QFile::remove(out);
        renderer.render(clipAt("A/C1.mov"), tmp.file("card"), info, std::nullopt, tarvotest::heldFolder(tarvo::parentFolder(out)), tarvo::lastComponent(out), tarvotest::hereDisk(), {}, [] { return false; },
                        std::nullopt, {}, content);
        EXPECT_EQ(tarvotest::readFile(out), "proxy\n");
        return QString::fromUtf8(tarvotest::readFile(tmp.file("args"))).split('\n', Qt::SkipEmptyParts);
    };
    ProxySettings s;
    s.burnFilename = s.burnTimecode = false;
    s.frameAspect = 2.39;
    // A scale of 3.0 shows up as the factor 1.0 in the crop text below: the frame cannot be made
    // larger than the picture.
    s.frameScale = 3.0;
    ClipInfo info = infoOf(25, QStringLiteral("01:00:00;00"), QStringLiteral("30000/1001"), 1.0);
    // An odd height, because 4:2:0 video needs even sizes: the graph has to scale to 574.
    info.height = 575;
    info.reel = QStringLiteral("A001");
    info.audioChannels = 2;
    info.audioStreams = {2};
    ContentCheck check;
    QStringList args = argsOf(s, info, &check);
    // The decoders report concealed errors at the info level: the check reads that far, with the
    // level of each line.
    EXPECT_EQ(args.mid(0, 3), (QStringList{"-hide_banner", "-loglevel", "level+info"}));
    // The value follows its option in the list. If the option were missing, indexOf would give -1
    // and the first argument would be compared, so the check fails without reading outside the
    // list.
    const QString graph = args[args.indexOf("-vf") + 1];
    EXPECT_TRUE(graph.startsWith("crop=w='trunc(min(iw*1.0,ih*1.0*2.39)/2)*2':h='trunc(min(iw*1.0,ih*1.0*2.39)/2.39/2)*2',"
                                 "scale=-2:574:flags=bicubic,setsar=1,"))
        << graph.toStdString();
    EXPECT_TRUE(graph.endsWith("format=yuv420p,setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"));
    EXPECT_EQ(args[args.indexOf("-timecode") + 1], "01:00:00;00");
    EXPECT_EQ(args[args.indexOf("-metadata:s:v:0") + 1], "reel_name=A001");
    // The question mark makes the audio map optional, so ffmpeg does not fail on a clip without
    // sound.
    EXPECT_TRUE(args.contains("0:a?"));
    // ffmpeg writes the part file the renderer opened, handed to it as its descriptor 3; the part
    // file has taken its name once the render is done.
    EXPECT_EQ(args.last(), "/dev/fd/3");
    EXPECT_FALSE(QFileInfo::exists(tmp.file("out/.C1.mov.part")));

    // One-digit hours: no timecode and no reel; audio off: no audio map; no check: "error".
    info.timecode = QStringLiteral("1:00:00:00");
    s.audio = false;
    s.codec = ProxyCodec::proresLT;
    args = argsOf(s, info, nullptr);
    EXPECT_EQ(args[2], "error");
    EXPECT_FALSE(args.contains("-timecode"));
    EXPECT_FALSE(args.contains("-metadata:s:v:0"));
    EXPECT_FALSE(args.contains("0:a?"));
    EXPECT_TRUE(args[args.indexOf("-vf") + 1].contains("format=yuv422p10le"));
    // Without a known height the proxy is scaled to 1080 lines, and without a frame aspect the
    // crop in front of it is gone.
    info.height.reset();
    s.frameAspect.reset();
    // The index is taken from the run before, so "-vf" has to stand at the same place in both
    // lists. The two runs differ only in the height and the crop, which are part of the filter
    // text.
    EXPECT_TRUE(argsOf(s, info, nullptr)[args.indexOf("-vf") + 1].startsWith("scale=-2:1080:flags=bicubic"));
}
